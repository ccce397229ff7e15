#pragma once
// Where the proxy for a page comes from. libcurl reads a few environment variables itself; when
// any of them holds a value, they stand as they always have and the desktop's settings are not
// asked: a person who sets one (in a shell, a session script, a service's unit) means it, and
// libcurl reads it as before. Otherwise the desktop's settings name the proxy (desktop_proxy.h).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace proxy {

// The proxy variables libcurl 7.88 reads for http and https addresses: http_proxy in lower case
// only (libcurl ignores HTTP_PROXY on purpose, since a CGI program's environment takes it from a
// request's "Proxy:" header), the others in either case.
inline constexpr std::string_view variablesLibcurlReads[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
};

// The first of those that holds a value in `environment` ("NAME=value" entries, as environ holds
// them), or nothing. A variable set to the empty text counts as unset: libcurl takes an empty
// proxy as no proxy and an empty no_proxy as no exception, which is what it does without them.
std::optional<std::string_view> proxyVariableLibcurlReads(std::span<const char* const> environment);

// What libcurl 7.88 finds in `environment` for an address of `scheme` ("http" or "https", in lower
// case), read as it reads it: <scheme>_proxy in lower case, then, for every scheme but http, in
// upper case; without either, all_proxy, then ALL_PROXY; the hosts that go direct from no_proxy,
// else NO_PROXY. The first that holds a value decides: libcurl reads an empty variable as unset.
// Set as CURLOPT_PROXY and CURLOPT_NOPROXY, they send the typed address where libcurl's own
// reading of the environment would.
struct EnvironmentProxy {
    std::string proxy;    // "" a direct connection
    std::string noProxy;  // "" no exception
};
EnvironmentProxy environmentProxyFor(std::string_view scheme,
                                     std::span<const char* const> environment);

// The process's own environment, in the form proxyVariableLibcurlReads takes.
std::span<const char* const> processEnvironment();

}  // namespace proxy
