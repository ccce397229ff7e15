#pragma once
// One HTTP GET with libcurl's easy interface, its body saved into a local file. The body goes to a
// temporary file beside the local file and replaces it only when the transfer completed and the
// final response, after redirects, has a 2xx status. Knows nothing of connection numbers.

#include <string>
#include <string_view>

#include "http/fb.h"
#include "http/fb_internal.h"

namespace FB::detail {

// A failed GET: the reason made safe to show, and the status when a response arrived.
GetResult failure(const std::string& reason, long status = 0);

GetResult download(const std::string& url, std::string_view localFile,
                   const internal::Timeouts& timeouts, void (*progress)());

}  // namespace FB::detail
