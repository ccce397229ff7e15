#pragma once
// The text of the address a request asks for, written by the program from the components it
// checked: the host the authority reader gave (link/authority.h), and the document path split
// here, at its first "?" (the query) and its first "#" (a fragment, which is not sent). The text
// goes to libcurl's URL API whole (helper/request_url.h), in the download helper or in a test's own
// process, and names the same address to the desktop's proxy settings. No libcurl.

#include <optional>
#include <string>
#include <string_view>

#include "link/authority.h"

namespace download {

// The scheme a request goes over: plain HTTP, or TLS with the certificate checked.
enum class Scheme { Http, Https };

// The path and the query as the request line carries them. The path has a leading "/" when the
// document path has none; in both, controls (0x00-0x1F, 0x7F), the space and bytes >= 0x80 are
// written as "%XX" (upper-case hex), so no typed byte can split or rewrite the request, and every
// other byte goes as typed. A "?" with nothing after it gives an empty query, which libcurl's URL
// API does not send.
struct RequestTarget {
    std::string path;
    std::optional<std::string> query;
};
RequestTarget requestTarget(std::string_view documentPath);

// scheme://[user[:password]@]host[:port] + requestTarget(documentPath), as the request's URL text.
std::string requestUrlText(Scheme scheme, const Authority& authority,
                           std::string_view documentPath);

}  // namespace download
