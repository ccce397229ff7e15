#pragma once
// The HTTP client: fetches one document into a local file. Connections are known by number; each
// keeps its host and scheme until HTTPCLOSE. Blocking, on the caller's thread.

#include "files/file_error.h"
#include "files/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>

namespace FB {

enum class Scheme { Http, Https };

// What kind of failure a GET met, for the message a person reads.
enum class FailureKind {
    None,
    BadAddress,
    ConnectionRefused,
    UnknownHost,
    TimedOut,
    CertificateUntrusted,
    CertificateWrongHost,
    TlsFailed,
    CutShort,
    TooManyRedirects,
    AnswerTooLarge,
    HttpStatus,
    SizeLimit,
    Cancelled,
    File,
    Other,
};

struct GetResult {
    bool ok = false;
    long status = 0;  // the final response's HTTP status, 0 when none arrived
    FailureKind kind = FailureKind::None;
    std::string reason;  // empty on success; otherwise the technical detail, for a person to read
    std::optional<files::FileError> fileError;  // kind File: what the file layer reported
    // On success: the file the body went to, open, so the run reads exactly this page.
    files::UniqueFd page;
};

// Opens connection `connection` to `host` (a host text as typed: name, optionally ":port").
// Gives 0, or -1 when the number is already open.
int HTTPOPEN(int connection, std::string_view host, Scheme scheme = Scheme::Http);

// Fetches `documentPath` from the connection's host into `localFile`. The body goes to a temporary
// file beside it, which replaces `localFile` only when the transfer completed and the final
// response (after redirects) has a 2xx status; otherwise `localFile` is left as it was.
// `mode` is reserved and must be 0.
GetResult HTTPGET(int connection, std::string_view documentPath, std::string_view localFile,
                  int mode);

// Ends connection `connection`. Gives 0, or -1 when it was not open.
int HTTPCLOSE(int connection);

// Called now and then while a transfer runs, on the caller's thread, so a window can repaint.
void setProgressCallback(void (*callback)());

}  // namespace FB
