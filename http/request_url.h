#pragma once
// The address libcurl is asked to fetch, written by the program from the components it checked
// (http/request_text.h): the host is the one the authority reader gave (http/authority.h), the
// path and query as the document path splits. The text is handed to libcurl's URL API whole, which keeps every escape as written (set one component at a
// time, it lower-cases them) and encodes nothing again (its own encoding would turn a typed "%41"
// into "%2541"); the host and port it reads back are held to the ones the list names.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/authority.h"
#include "http/fb.h"
#include "http/request_text.h"

namespace FB::detail {

using RequestUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// requestUrlText as a libcurl URL handle. Gives nothing and sets `error` when libcurl refuses the
// text, or reads another host or port from it than `authority` holds.
RequestUrl requestUrl(Scheme scheme, const Authority& authority, std::string_view documentPath,
                      std::string& error);

}  // namespace FB::detail
