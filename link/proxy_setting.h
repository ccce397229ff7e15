#pragma once
// The proxy one download goes through, as its caller decided it before the download: the
// desktop's settings for the address, or what libcurl finds in the proxy variables it reads. Plain
// values only, so that a request can be handed whole to a process of its own, whose environment
// holds none of those variables.

#include <string>
#include <string_view>
#include <vector>

namespace download {

struct ProxySetting {
    // CURLOPT_PROXY values in the order to try them, each one when the one before could not be
    // reached or its name could not be resolved; "" is a direct connection. None: direct.
    // Redirects go through the route that reached the typed address.
    std::vector<std::string> routes;
    // CURLOPT_NOPROXY: the hosts that go direct whatever the routes say; "" none. Both are
    // always set, so that the transfer never reads a proxy variable of its own: from the
    // environment's variables, the program reads what libcurl would find there for the typed
    // address (one route and its no_proxy) and hands it on.
    std::string noProxy;
};

// `message` (libcurl's error text, a failure's detail) with the password of every proxy in `proxy`
// written as "***", wherever the proxy or its user information appears in it: libcurl quotes a
// proxy it cannot use whole.
std::string withoutProxyPasswords(std::string_view message, const ProxySetting& proxy);

}  // namespace download
