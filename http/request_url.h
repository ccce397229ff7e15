#pragma once
// Builds the address libcurl is asked to fetch from a host text and a document path as the run gives
// them. The path's bytes that cannot stand in an HTTP request line are percent-encoded, so no typed
// byte can split or rewrite the request; every other byte goes as typed. The host text is not
// touched: libcurl refuses a host it cannot use, before anything is sent.

#include <string>
#include <string_view>

#include "http/fb.h"

namespace FB::detail {

// `documentPath` with a leading "/" when it has none, controls (0x00-0x1F, 0x7F), the space and
// bytes >= 0x80 written as "%XX" (upper-case hex). "%", "?", "#" and the rest stay as they are; so,
// as in a browser, a "#" starts a fragment that is not sent.
std::string requestPath(std::string_view documentPath);

// "http://" or "https://" + host + requestPath(documentPath).
std::string requestUrl(Scheme scheme, std::string_view host, std::string_view documentPath);

}  // namespace FB::detail
