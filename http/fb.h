#pragma once
// The HTTP client: fetches one document into a local file. Connections are known by number; each
// keeps its host and scheme until HTTPCLOSE. Runs on the caller's thread and returns when the
// transfer is over, calling the hooks handed to that one call every few milliseconds meanwhile, so
// a window can repaint, a user can stop it and a reader can see the body as it arrives.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failures/file_error.h"

namespace FB {

enum class Scheme { Http, Https };

// What went wrong, in the terms a person is told about; the technical detail is GetResult::reason.
enum class FailureKind {
    None,                  // success
    BadAddress,            // the address cannot be fetched: malformed, not http(s)
    BadRedirect,           // a redirect points at an address that cannot be fetched
    ConnectionRefused,     // no server answers on that host and port
    UnknownHost,           // the host name (or the proxy's) does not resolve
    TimedOut,              // no connection in time, or the transfer stalled
    CertificateUntrusted,  // the server's certificate is not signed by a trusted authority
    CertificateWrongHost,  // a trusted certificate, but for another host name
    TlsFailed,             // the TLS handshake failed for another reason
    CutShort,              // the answer broke off before its end, its coded body included
    CodingCorrupt,         // the coded body is not its coding, or other bytes follow its end
    CodingUnsupported,     // a content coding not decoded here, too many, or a zstd window too big
    HeadersTooLarge,       // the answer's headers passed the client's limit
    TooManyRedirects,      // more than 10 redirects
    AnswerTooLarge,        // a header too large to hold, or the client ran out of memory
    HttpStatus,            // the final answer's status is not 2xx; GetResult::status holds it
    SizeLimit,             // the page passed 1 GiB, decoded or as declared
    Cancelled,             // TransferHooks::keepGoing asked to stop
    File,                  // the local file could not be written; GetResult::fileError says why
    NotStored,             // the page came whole but could not take the local file's place
    BodyObserverFailed,    // TransferHooks::bodyObserver failed on the file; fileError says why
    Other,                 // anything else; the reason says what
};

struct GetResult {
    bool ok = false;
    long status = 0;  // the final response's HTTP status, 0 when none arrived
    FailureKind kind = FailureKind::None;
    // Empty on success; otherwise the technical detail for a person, made readable: libcurl's
    // error text, the status line ("HTTP 404 Not Found"), or the file failure.
    std::string reason;
    // With kind File or BodyObserverFailed: what the file step reported.
    std::optional<failures::FileError> fileError;
    // On success after redirects: the address of the page that came, as libcurl followed it (host
    // as the redirect wrote it, path escaped). Empty when the page came without a redirect.
    std::string redirectedAddress;
};

// What the caller of one HTTPGET hears while it runs. The hooks belong to that call alone: nothing
// of them is kept once it returns.
struct TransferHooks {
    // Called on the caller's thread while the transfer runs, at least every 10 ms or so even when
    // no byte arrives. Giving false abandons the transfer at once: HTTPGET fails with kind
    // Cancelled and the local file is left as it was. Empty: the transfer runs to its end.
    std::function<bool()> keepGoing;
    // Sees each piece of the body of the final answer, in order, right after it was written to the
    // new version of the local file, which `pageFd` names (open for reading too, so earlier pieces
    // can be read back). A failure it gives stops the transfer: HTTPGET fails with kind
    // BodyObserverFailed carrying that failure, and the local file is left as it was.
    std::function<std::optional<failures::FileError>(std::string_view piece, int pageFd)>
        bodyObserver;
    // Called once, right before the first piece of the final answer's body reaches bodyObserver,
    // with the address GetResult::redirectedAddress gives at the end, so that a reader of the body
    // knows where the page came from while it arrives.
    std::function<void(const std::string& redirectedAddress)> bodyStarts;
};

// Opens connection `connection` to `host` (a host text as typed, in UTF-8:
// [user[:password]@]host[:port], read as http/authority.h reads it; an international name is sent
// in its ASCII form, and HTTPGET refuses a host text that reader refuses, sending nothing). Gives
// 0, or -1 when the number is already open.
int HTTPOPEN(int connection, std::string_view host, Scheme scheme = Scheme::Http);

// Fetches `documentPath` from the connection's host into `localFile`. The body goes to a temporary
// file beside it, which replaces `localFile` only when the transfer completed and the final
// response (after redirects) has a 2xx status; otherwise `localFile` is left as it was.
// `mode` is reserved and must be 0.
GetResult HTTPGET(int connection, std::string_view documentPath, std::string_view localFile,
                  int mode, const TransferHooks& hooks = {});

// Ends connection `connection`. Gives 0, or -1 when it was not open.
int HTTPCLOSE(int connection);

}  // namespace FB
