#pragma once
// libproxy's answer for an address, turned into what libcurl takes. libproxy answers an ordered list of proxies to try in turn; libcurl takes one proxy at a
// time in CURLOPT_PROXY, in its own spelling:
//   direct://              ""  (libcurl 7.88 refuses "direct://" as an unknown scheme)
//   http://h:p             as is: a user name and password stay percent-encoded, since libcurl
//                          decodes them itself
//   https://h:p            as is (TLS to the proxy)
//   socks://, socks5://    socks5h://: libcurl reads socks:// as SOCKS4, while the desktop's
//                          "SOCKS" and a PAC script's SOCKS mean version 5; names are resolved by
//                          the proxy, as browsers do, since behind one the local resolver often
//                          knows no outside name
//   socks4://, socks4a://, socks5h://   as is: the version the setting names
//   h:p (no scheme)        http://h:p, as libcurl reads a proxy written without a scheme; only
//                          libproxy's reading of the environment (HTTP_PROXY) gives these
// Schemes are read in any case and written in lower case. Any other entry (ftp://, a scheme
// libcurl has no proxy for, an address with a space, a control character or no host) is left out:
// it names a way libcurl cannot go, and the entries after it are the setting's own fallbacks, as
// for a proxy that cannot be reached. When that leaves nothing, there is no route: going direct
// would pass by the proxy the settings name, so the caller fails the run instead.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

struct ProxyRoutes {
    // CURLOPT_PROXY values in the order to try them; "" is a direct connection.
    std::vector<std::string> curlProxies;
    // libproxy's entries that were left out, each written without its password
    // (text/userinfo.h).
    std::vector<std::string> leftOut;
};

ProxyRoutes routesFromLibproxy(std::span<const std::string> answer);

}  // namespace proxy
