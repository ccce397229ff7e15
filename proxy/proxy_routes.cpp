#include "proxy/proxy_routes.h"

#include "text/ascii_case.h"
#include "text/userinfo.h"

#include <algorithm>
#include <array>
#include <optional>

namespace proxy {

namespace {

constexpr std::string_view schemeEnd = "://";

struct SchemeTranslation {
    std::string_view libproxy;
    std::string_view curl;
};

constexpr std::array<SchemeTranslation, 7> schemesLibcurlSpeaks{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks5h", "socks5h"},
    {"socks4", "socks4"},
    {"socks4a", "socks4a"},
}};

// A proxy's host part may hold no byte that cannot stand in an address: libcurl would refuse it
// or read it as something else.
bool usableHostPart(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// The CURLOPT_PROXY value for one libproxy entry, or nothing when libcurl cannot go that way.
std::optional<std::string> curlProxyFor(std::string_view entry)
{
    std::size_t end = entry.find(schemeEnd);
    if (end == std::string_view::npos) {
        if (!usableHostPart(entry))
            return std::nullopt;
        return "http://" + std::string(entry);
    }
    std::string_view scheme = entry.substr(0, end);
    std::string_view rest = entry.substr(end + schemeEnd.size());
    if (ascii::equalIgnoringCase(scheme, "direct") && rest.empty())
        return std::string();
    if (!usableHostPart(rest))
        return std::nullopt;
    for (const SchemeTranslation& known : schemesLibcurlSpeaks) {
        if (ascii::equalIgnoringCase(scheme, known.libproxy))
            return std::string(known.curl) + std::string(schemeEnd) + std::string(rest);
    }
    return std::nullopt;
}

}  // namespace

ProxyRoutes routesFromLibproxy(std::span<const std::string> answer)
{
    ProxyRoutes routes;
    for (const std::string& entry : answer) {
        if (std::optional<std::string> curlProxy = curlProxyFor(entry))
            routes.curlProxies.push_back(std::move(*curlProxy));
        else
            routes.leftOut.push_back(text::withoutPassword(entry));
    }
    return routes;
}

}  // namespace proxy
