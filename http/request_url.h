#pragma once
// Builds the address libcurl is asked to fetch from a host text and a document path as the run gives
// them, both UTF-8. The path's bytes that cannot stand in an HTTP request line are percent-encoded,
// so no typed byte can split or rewrite the request, and every non-ASCII character goes as its UTF-8
// bytes percent-encoded; every other byte goes as typed. An international host name is converted to
// its ASCII form here, the same whatever the process locale (libcurl's own conversion depends on
// it); any other host text is not touched: libcurl refuses a host it cannot use, before anything is
// sent.

#include <optional>
#include <string>
#include <string_view>

#include "http/fb.h"

namespace FB::detail {

// `documentPath` with a leading "/" when it has none, controls (0x00-0x1F, 0x7F), the space and
// bytes >= 0x80 written as "%XX" (upper-case hex). "%", "?", "#" and the rest stay as they are; so,
// as in a browser, a "#" starts a fragment that is not sent.
std::string requestPath(std::string_view documentPath);

// `host` with the host name (after any "user@", before any ":port") in its ASCII form when it holds
// non-ASCII characters, by the current international-name rules (the older ones where those refuse
// it). Gives nothing and sets `error` when the name has no ASCII form.
std::optional<std::string> asciiHost(std::string_view host, std::string& error);

// "http://" or "https://" + host + requestPath(documentPath); the host must already be ASCII.
std::string requestUrl(Scheme scheme, std::string_view host, std::string_view documentPath);

}  // namespace FB::detail
