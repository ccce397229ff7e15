#pragma once
// The address libcurl is asked to fetch: the request's URL text (link/request_text.h) handed to
// libcurl's URL API whole, which keeps every escape as written (set one component at a time, it
// lower-cases them) and encodes nothing again (its own encoding would turn a typed "%41" into
// "%2541"); the host and port it reads back are held to the ones the list names.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "link/authority.h"
#include "link/request_text.h"

namespace download::engine {

using RequestUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// `text` as a libcurl URL handle. Gives nothing and sets `error` when libcurl refuses the text, or
// reads another host than `host` or another port than `port` (digits; empty for the scheme's own)
// from it.
RequestUrl requestUrl(const std::string& text, const std::string& host, std::string_view port,
                      std::string& error);

// requestUrlText(scheme, authority, documentPath) as a libcurl URL handle, held to the
// authority's host and port.
RequestUrl requestUrl(Scheme scheme, const Authority& authority, std::string_view documentPath,
                      std::string& error);

}  // namespace download::engine
