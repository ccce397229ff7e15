#pragma once
// One HTTP GET with libcurl's multi interface, its body written into the descriptor the page's
// sink opens (link/page_sink.h), which the sink puts in the local file's place only when the
// transfer completed and the final response, after redirects, has a 2xx status. The transfer runs
// on the caller's thread in short polls, so the sink's keepGoing runs every few milliseconds, bytes
// or no bytes, and can stop it. Knows nothing of connection numbers, of the file's name or of the
// process it runs in: the download helper calls it for the program's download, the engine's tests
// in their own process.

#include <curl/curl.h>

#include "link/download_request.h"
#include "link/download_result.h"
#include "link/page_sink.h"

namespace download::engine {

// Starts libcurl once for the process (OpenSSL reads its configuration then); gives why it could
// not. The download helper calls it before it confines itself.
std::optional<std::string> startLibcurl();

// Opens the sink, sets the request's URL (held to its host and port) and runs the transfer in
// `multi`, a multi handle of the caller's with no other transfer in it. The request's proxy
// routes are tried in turn while the proxies cannot be reached (link/proxy_setting.h), each
// attempt with a transfer of its own into the same, still empty, page file.
Result download(const Request& request, PageSink& page, CURLM* multi);

}  // namespace download::engine
