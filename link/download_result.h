#pragma once
// What one download came to, as plain values that cross from the download helper to the program
// unchanged: the page stored, or a failure with its kind and its detail, or the page's file
// failing with its step and FileError. The program's FB::HTTPGET gives it as FB::GetResult.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "failures/file_error.h"

namespace download {

// What went wrong with a download, in the terms a person is told about; the technical detail is
// DownloadFailure::reason. The page's file failing is a PageFileFailure instead.
enum class FailureKind {
    BadAddress,            // the address cannot be fetched: malformed, not http(s)
    BadRedirect,           // a redirect points at an address that cannot be fetched
    ConnectionRefused,     // no server answers on that host and port
    UnknownHost,           // the host name does not resolve
    TimedOut,              // no connection in time, or the transfer stalled
    CertificateUntrusted,  // the server's certificate is not signed by a trusted authority
    CertificateWrongHost,  // a trusted certificate, but for another host name
    TlsFailed,             // the TLS handshake failed for another reason
    CutShort,              // the answer broke off before its end, its coded body included
    CodingCorrupt,         // the coded body is not its coding, or other bytes follow its end
    CodingUnsupported,     // a content coding not decoded here, too many, or a zstd window too big
    HeadersTooLarge,       // the answer's headers passed the client's limit
    NotHttp,               // the server's reply is not HTTP: HTTP/0.9, a malformed status line
    InvalidAnswer,         // an HTTP answer that contradicts itself: differing Content-Lengths
    TooManyRedirects,      // more than 10 redirects
    AnswerTooLarge,        // a header too large to hold, or the client ran out of memory
    HttpStatus,            // the final answer's status is not 2xx; DownloadFailure::status holds it
    SizeLimit,             // the page passed 1 GiB, decoded or as declared
    Cancelled,             // the sink's keepGoing asked to stop
    // The proxy (link/proxy_setting.h): the last one tried, when none of them could be used.
    ProxyUnknownHost,     // the proxy's host name does not resolve
    ProxyUnreachable,     // the proxy refuses the connection, or takes too long to accept it
    ProxyAuthentication,  // the proxy wants credentials it was not given or refuses them (407)
    // Before any download: the desktop's proxy for the address could not be had.
    ProxyLookupFailed,     // its automatic configuration did not come in time
    ProxySettingUnusable,  // it names no proxy this client can go through, or gave no answer
    HelperNotStarted,      // the download helper could not be started or could not confine itself
    HelperEnded,           // the download helper ended before its result: killed, or broken off
    HelperMisbehaved,      // the download helper said what no helper says, and was ended
    // The download helper cannot put its system-call filter on here (the kernel, or a container,
    // refuses seccomp filters), and nobody accepted a download without it.
    ConfinementMissing,
    Other,  // anything else; the reason says what
};

// The step on the page's local file that failed.
enum class FileStep {
    Write,  // the new version could not be made or written: the page could not be fetched into it
    Read,   // the sink could not read back what had arrived
    Store,  // the page came whole but could not take the local file's place
};

// The final answer came whole with a 2xx status, and the page took the local file's place.
struct PageStored {
    long status = 0;
};

// The download failed for a reason of its own. `reason` is the technical detail for a person,
// made readable: libcurl's error text, the status line ("HTTP 404 Not Found"), ...
struct DownloadFailure {
    FailureKind kind = FailureKind::Other;
    std::string reason;
    long status = 0;  // the final answer's HTTP status, 0 when none arrived
};

// The download failed on the page's file, as the sink reported it.
struct PageFileFailure {
    FileStep step = FileStep::Write;
    failures::FileError error;
    long status = 0;  // the final answer's HTTP status, 0 when none arrived
};

// What one download came to: exactly one of the three.
class Result {
public:
    using Outcome = std::variant<PageStored, DownloadFailure, PageFileFailure>;

    static Result stored(long status);
    // `reason` is made readable (text/readable_text.h) here.
    static Result failed(FailureKind kind, std::string_view reason, long status = 0);
    static Result fileFailed(FileStep step, failures::FileError error, long status = 0);

    bool ok() const { return std::holds_alternative<PageStored>(outcome_); }
    // The final answer's HTTP status, 0 when none arrived.
    long status() const;
    const DownloadFailure* failure() const { return std::get_if<DownloadFailure>(&outcome_); }
    const PageFileFailure* fileFailure() const { return std::get_if<PageFileFailure>(&outcome_); }
    // A failure's technical detail for a person: the reason, or the file's failure as the system
    // tells it (failures::systemDetail), made readable. Empty for a page stored.
    std::string detail() const;
    const Outcome& outcome() const { return outcome_; }

    // What a person should know of how the download ran, whatever it came to, for the report's
    // details: that it ran without the confinement it should have had. Empty for most downloads.
    const std::string& note() const { return note_; }
    void setNote(std::string note) { note_ = std::move(note); }

private:
    explicit Result(Outcome outcome) : outcome_(std::move(outcome)) {}

    Outcome outcome_;
    std::string note_;
};

}  // namespace download
