#pragma once
// The proxy one download goes through, as its caller decided it before the download: the
// desktop's settings for the address, or what libcurl finds in the proxy variables it reads. Plain
// values only, so that a request can be handed whole to a process of its own, whose environment
// holds none of those variables.

#include <string>
#include <string_view>
#include <vector>

namespace FB {

struct ProxySetting {
    // CURLOPT_PROXY values in the order to try them, each one when the one before could not be
    // reached or its name could not be resolved; "" is a direct connection. None: direct.
    // Redirects go through the route that reached the typed address.
    std::vector<std::string> routes;
    // CURLOPT_NOPROXY: the hosts that go direct whatever the routes say; "" none, so that no
    // no_proxy in the environment can override the routes.
    std::string noProxy;
    // The transfer's proxy is left to libcurl, which reads its variables from the process's
    // environment, for each address it goes to, as it always has; `routes` (one) and `noProxy`
    // then say what it finds there for the typed address, and nothing is set.
    bool libcurlReadsEnvironment = false;
};

// `message` (libcurl's error text, a failure's detail) with the password of every proxy in `proxy`
// written as "***", wherever the proxy or its user information appears in it: libcurl quotes a
// proxy it cannot use whole.
std::string withoutProxyPasswords(std::string_view message, const ProxySetting& proxy);

}  // namespace FB
