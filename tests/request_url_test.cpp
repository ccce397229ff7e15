// The request's URL as libcurl's URL API reads it back: the host and port the list names, or
// nothing.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/request_url.h"
#include "link/authority.h"

namespace {

// libcurl reads the request's URL text again; what it reads must be the host and port the list
// names, or nothing is sent. The authority reader refuses every form libcurl would read otherwise
// (leading zeros, short IPv4), so the guard is held here to an authority made by hand.
TEST(RequestUrl, LibcurlMustReadTheHostAndPortTheListNames)
{
    const auto authority = [](std::string host, std::string port, std::string user = {},
                              std::optional<std::string> password = {}) {
        download::Authority made;
        made.hasUserinfo = !user.empty() || password;
        made.user = std::move(user);
        made.password = std::move(password);
        made.host = std::move(host);
        made.port = std::move(port);
        return made;
    };
    struct Case {
        download::Authority authority;
        bool built;
    };
    const std::vector<Case> cases = {
        {authority("ExAmple.Test", "0080"), true},  // case kept, the port read as a number
        {authority("[::1]", "8080", "u", "p%41"), true},
        {authority("[0:0::0]", ""), true},          // the same address, which libcurl writes "[::]"
        {authority("127.000.000.001", ""), false},  // libcurl would ask 127.0.0.1
        {authority("a.test", "x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority.text());
        std::string error;
        const download::engine::RequestUrl url = download::engine::requestUrl(
            download::Scheme::Http, c.authority, "/d/%e8?q=%E8", error);
        EXPECT_EQ(static_cast<bool>(url), c.built) << error;
        EXPECT_EQ(error.empty(), c.built) << error;
        if (url) {
            char* text = nullptr;
            ASSERT_EQ(curl_url_get(url.get(), CURLUPART_URL, &text, 0), CURLUE_OK);
            EXPECT_TRUE(std::string_view(text).ends_with("/d/%e8?q=%E8")) << text;
            curl_free(text);
        }
    }
}

}  // namespace
