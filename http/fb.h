#pragma once
// The HTTP client: fetches one document into a local file. Connections are known by number; each
// keeps its host and scheme until HTTPCLOSE. Blocking, on the caller's thread.

#include <string>
#include <string_view>

namespace FB {

enum class Scheme { Http, Https };

struct GetResult {
    bool ok = false;
    long status = 0;     // the final response's HTTP status, 0 when none arrived
    std::string reason;  // empty on success; otherwise what went wrong, for a person to read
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
