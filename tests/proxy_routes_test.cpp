// The proxy's pure parts: which source applies for an environment and what libcurl finds there,
// libproxy's answer in libcurl's spelling, and proxies, addresses and texts written without their
// secrets.

#include "link/proxy_setting.h"
#include "proxy/proxy_routes.h"
#include "proxy/proxy_source.h"
#include "text/userinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct SourceCase {
    std::vector<const char*> environment;
    std::optional<std::string_view> variable;  // nothing: the desktop's settings are asked
};

TEST(ProxySource, TheEnvironmentStandsWhenAVariableLibcurlReadsHoldsAValue)
{
    const SourceCase cases[] = {
        {{}, std::nullopt},
        {{"PATH=/usr/bin", "HOME=/home/a"}, std::nullopt},
        {{"http_proxy=http://p:3128"}, "http_proxy"},
        {{"https_proxy=http://p:3128"}, "https_proxy"},
        {{"HTTPS_PROXY=http://p:3128"}, "HTTPS_PROXY"},
        {{"all_proxy=socks5h://p:1080"}, "all_proxy"},
        {{"ALL_PROXY=socks5h://p:1080"}, "ALL_PROXY"},
        {{"no_proxy=localhost"}, "no_proxy"},
        {{"NO_PROXY=*"}, "NO_PROXY"},
        // libcurl reads no upper-case HTTP_PROXY, nor the variables of other schemes.
        {{"HTTP_PROXY=http://p:3128"}, std::nullopt},
        {{"ftp_proxy=http://p:3128", "FTP_PROXY=http://p:3128"}, std::nullopt},
        {{"socks_proxy=socks://p:1080"}, std::nullopt},
        // Names are exact: neither a longer name nor another case counts.
        {{"http_proxy_extra=x", "xhttp_proxy=x", "Http_Proxy=x", "No_Proxy=x"}, std::nullopt},
        // An empty value is no proxy and no exception, as without the variable; as getenv reads
        // it, the first entry of a name decides.
        {{"http_proxy=", "no_proxy="}, std::nullopt},
        {{"http_proxy=", "http_proxy=http://p:3128"}, std::nullopt},
        {{"http_proxy=", "all_proxy=http://p:3128"}, "all_proxy"},
        {{"LANG=C", "NO_PROXY=.corp", "https_proxy=http://p:1"}, "https_proxy"},
    };
    for (const SourceCase& c : cases) {
        std::string shown;
        for (const char* entry : c.environment)
            shown += std::string(entry) + " ";
        EXPECT_EQ(proxy::proxyVariableLibcurlReads(c.environment), c.variable) << shown;
    }
}

// libcurl 7.88's own reading, for an http and an https address (lib/url.c, detect_proxy and the
// no_proxy lookup before it).
TEST(ProxySource, TheProxyLibcurlFindsForEachScheme)
{
    struct Case {
        std::vector<const char*> environment;
        std::string forHttp, forHttps, noProxy;
    };
    const Case cases[] = {
        {{}, "", "", ""},
        {{"http_proxy=h:1"}, "h:1", "", ""},
        {{"HTTP_PROXY=h:1"}, "", "", ""},
        {{"https_proxy=s:1", "HTTPS_PROXY=S:2"}, "", "s:1", ""},
        {{"HTTPS_PROXY=S:2"}, "", "S:2", ""},
        {{"all_proxy=a:1", "ALL_PROXY=A:2"}, "a:1", "a:1", ""},
        {{"ALL_PROXY=A:2", "http_proxy=h:1"}, "h:1", "A:2", ""},
        // An empty variable is as good as unset: the next one decides.
        {{"https_proxy=", "ALL_PROXY=A:2"}, "A:2", "A:2", ""},
        {{"http_proxy=", "all_proxy=", "ALL_PROXY=A:2"}, "A:2", "A:2", ""},
        {{"https_proxy=", "HTTPS_PROXY=S:2"}, "", "S:2", ""},
        {{"no_proxy=.corp", "NO_PROXY=*"}, "", "", ".corp"},
        {{"NO_PROXY=*", "http_proxy=h:1"}, "h:1", "", "*"},
        {{"no_proxy=", "NO_PROXY=*"}, "", "", "*"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* entry : c.environment)
            shown += std::string(entry) + " ";
        const proxy::EnvironmentProxy http = proxy::environmentProxyFor("http", c.environment);
        const proxy::EnvironmentProxy https = proxy::environmentProxyFor("https", c.environment);
        EXPECT_EQ(http.proxy, c.forHttp) << shown;
        EXPECT_EQ(https.proxy, c.forHttps) << shown;
        EXPECT_EQ(http.noProxy, c.noProxy) << shown;
        EXPECT_EQ(https.noProxy, c.noProxy) << shown;
    }
}

TEST(ProxySource, ReadsTheProcesssOwnEnvironment)
{
    for (std::string_view variable : proxy::variablesLibcurlReads)
        ASSERT_EQ(::unsetenv(std::string(variable).c_str()), 0);
    EXPECT_EQ(proxy::proxyVariableLibcurlReads(proxy::processEnvironment()), std::nullopt);
    ASSERT_EQ(::setenv("NO_PROXY", "localhost", 1), 0);
    EXPECT_EQ(proxy::proxyVariableLibcurlReads(proxy::processEnvironment()), "NO_PROXY");
    ASSERT_EQ(::unsetenv("NO_PROXY"), 0);
}

struct RoutesCase {
    std::vector<std::string> answer;
    std::vector<std::string> curlProxies;
    std::vector<std::string> leftOut;
};

TEST(ProxyRoutes, LibproxysAnswerInLibcurlsSpellingInItsOwnOrder)
{
    const RoutesCase cases[] = {
        {{"direct://"}, {""}, {}},
        {{"DIRECT://"}, {""}, {}},
        {{"http://127.0.0.1:3128"}, {"http://127.0.0.1:3128"}, {}},
        // A PAC script's "PROXY a:1; DIRECT".
        {{"http://a:1", "direct://"}, {"http://a:1", ""}, {}},
        // GNOME's credentials come percent-encoded (in lower case): libcurl decodes them.
        {{"http://us%20er:p%40ss%3aw%2frd%25@127.0.0.1:3128"},
         {"http://us%20er:p%40ss%3aw%2frd%25@127.0.0.1:3128"},
         {}},
        {{"HTTP://a:1"}, {"http://a:1"}, {}},
        {{"https://a:443"}, {"https://a:443"}, {}},
        // libcurl's socks:// is version 4; the desktop's SOCKS is version 5.
        {{"socks://a:1080", "socks5://u:p@b:1080"},
         {"socks5h://a:1080", "socks5h://u:p@b:1080"},
         {}},
        {{"socks4://a:1", "socks4a://b:2", "socks5h://c:3"},
         {"socks4://a:1", "socks4a://b:2", "socks5h://c:3"},
         {}},
        // An environment variable's proxy written without a scheme is an http proxy.
        {{"proxy.example:8080"}, {"http://proxy.example:8080"}, {}},
        // A way libcurl cannot go is left out; the setting's fallbacks after it stay.
        {{"ftp://a:21", "http://b:1", "direct://"}, {"http://b:1", ""}, {"ftp://a:21"}},
        {{"rtsp://a:554"}, {}, {"rtsp://a:554"}},
        {{"gopher://u:secret@a:70"}, {}, {"gopher://u:***@a:70"}},
        // Nothing libcurl could read as one proxy: no host, a space, a control character.
        {{"http://", "direct://x", "http://a b:1", "http://a:1\n", "a\x7f:1", ""},
         {},
         {"http://", "direct://x", "http://a b:1", "http://a:1\n", "a\x7f:1", ""}},
        {{}, {}, {}},
    };
    for (const RoutesCase& c : cases) {
        std::string shown;
        for (const std::string& entry : c.answer)
            shown += "[" + entry + "]";
        proxy::ProxyRoutes routes = proxy::routesFromLibproxy(c.answer);
        EXPECT_EQ(routes.curlProxies, c.curlProxies) << shown;
        EXPECT_EQ(routes.leftOut, c.leftOut) << shown;
    }
}

TEST(ProxyRoutes, APasswordIsWrittenAsStarsAndNothingElseChanges)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"direct://", "direct://"},
        {"", ""},
        {"http://user@h:1", "http://user@h:1"},
        {"http://user:secret@h:1", "http://user:***@h:1"},
        {"http://us%20er:p%40ss%3aw%2frd%25@127.0.0.1:3128", "http://us%20er:***@127.0.0.1:3128"},
        {"socks5h://u:p@h:1080", "socks5h://u:***@h:1080"},
        {"http://u:@h:1", "http://u:***@h:1"},
        {"http://:secret@h:1", "http://:***@h:1"},
        // However it is cut, no part of a password is left: up to the last "@" is user info.
        {"http://u:pa@ss@h:1", "http://u:***@h:1"},
        {"http://u:pa/ss#x?y@h:1", "http://u:***@h:1"},
        {"http://u:pa:ss@h:1", "http://u:***@h:1"},
        // Without a scheme, as environment variables often write it.
        {"u:secret@h:1", "u:***@h:1"},
        {"h:8080", "h:8080"},
    };
    for (const auto& [proxy, written] : cases)
        EXPECT_EQ(text::withoutPassword(proxy), written) << proxy;
}

TEST(ProxyRoutes, TheAddressAskedAboutKeepsNoUserInformation)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://example.com/a.html", "http://example.com/a.html"},
        {"http://user:pass@example.com:8080/a?b#c", "http://example.com:8080/a?b#c"},
        {"https://user@example.com", "https://example.com"},
        {"http://example.com/path@with?q=a@b", "http://example.com/path@with?q=a@b"},
        {"http://example.com?q=a@b", "http://example.com?q=a@b"},
        {"http://u:p@[::1]:81/", "http://[::1]:81/"},
    };
    for (const auto& [address, asked] : cases)
        EXPECT_EQ(text::withoutUserinfo(address), asked) << address;
}

// libcurl names a proxy it cannot use whole, password and all; every text the download gives
// has each of its proxies' passwords written as stars, wherever they stand.
TEST(ProxyRoutes, ADownloadsTextsHoldNoProxysPassword)
{
    download::ProxySetting setting;
    setting.routes = {"", "http://127.0.0.1:3128", "foo://al:s3cret@p.test:9",
                      "socks5h://u:p%40ss@s.test:1080"};
    const std::pair<std::string, std::string> cases[] = {
        {"Unsupported proxy scheme for 'foo://al:s3cret@p.test:9'",
         "Unsupported proxy scheme for 'foo://al:***@p.test:9'"},
        {"FOO://al:s3cret@p.test:9 and socks5h://u:p%40ss@s.test:1080",
         "FOO://al:***@p.test:9 and socks5h://u:***@s.test:1080"},
        {"user info al:s3cret@ alone", "user info al:***@ alone"},
        {"Could not resolve proxy: p.test", "Could not resolve proxy: p.test"},
        {"", ""},
    };
    for (const auto& [text, written] : cases)
        EXPECT_EQ(download::withoutProxyPasswords(text, setting), written) << text;
    EXPECT_EQ(download::withoutProxyPasswords("al:s3cret@", download::ProxySetting{}),
              "al:s3cret@");
}

}  // namespace
