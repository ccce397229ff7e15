#pragma once
// One HTTP GET with libcurl's multi interface, its body saved into a local file. The body goes to a
// temporary file beside the local file and replaces it only when the transfer completed and the
// final response, after redirects, has a 2xx status. The transfer runs on the caller's thread in
// short polls, so the caller's keepGoing hook runs every few milliseconds, bytes or no bytes, and
// can stop it. Knows nothing of connection numbers.

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "http/fb.h"
#include "http/fb_internal.h"

namespace FB::detail {

// A failed GET: the reason made safe to show, and the status when a response arrived.
GetResult failure(FailureKind kind, const std::string& reason, long status = 0);

struct DownloadSettings {
    internal::Timeouts timeouts;
    std::uint64_t pageSizeLimit = internal::defaultPageSizeLimit;
    std::string certificateAuthorityFile;  // empty: the system's
    std::string connectTo;                 // empty: none
};

// `url` stays the caller's, and unchanged: libcurl only reads it.
GetResult download(CURLU* url, std::string_view localFile, const DownloadSettings& settings,
                   const TransferHooks& hooks);

}  // namespace FB::detail
