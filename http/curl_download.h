#pragma once
// One HTTP GET with libcurl's multi interface, its body written into the descriptor the page's
// sink opens (http/page_sink.h), which the sink puts in the local file's place only when the
// transfer completed and the final response, after redirects, has a 2xx status. The transfer runs
// on the caller's thread in short polls, so the sink's keepGoing runs every few milliseconds, bytes
// or no bytes, and can stop it. Knows nothing of connection numbers or of the file's name.

#include <curl/curl.h>

#include "http/fb.h"
#include "http/transfer_options.h"

namespace FB::detail {

// `url` stays the caller's, and unchanged: libcurl only reads it. The routes of `proxy` are tried in
// turn while the proxies cannot be reached (http/proxy_setting.h), each attempt with a transfer of
// its own into the same, still empty, page file.
GetResult download(CURLU* url, PageSink& page, const DownloadSettings& settings,
                   const ProxySetting& proxy);

}  // namespace FB::detail
