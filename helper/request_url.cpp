#include "helper/request_url.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace download::engine {

namespace {

// The port as a number, for a comparison that leading zeros cannot upset; 0 when there is none.
unsigned portNumber(std::string_view digits)
{
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// Whether libcurl's reading of the host names the host the list does. An IPv6 address is read as
// an address, since libcurl writes it in its shortest form ("[::0]" as "[::]"); every other host
// must come back exactly as it went.
bool sameHost(const std::string& readBack, const std::string& listed)
{
    if (!listed.starts_with('[') || !readBack.starts_with('['))
        return readBack == listed;
    const auto address = [](const std::string& bracketed, in6_addr& into) {
        return bracketed.size() > 2 && bracketed.ends_with(']') &&
               inet_pton(AF_INET6, bracketed.substr(1, bracketed.size() - 2).c_str(), &into) == 1;
    };
    in6_addr first{}, second{};
    return address(readBack, first) && address(listed, second) &&
           std::memcmp(&first, &second, sizeof first) == 0;
}

// One component of the URL as libcurl read it back; empty when it has none.
std::string readBack(CURLU* url, CURLUPart component)
{
    char* value = nullptr;
    if (curl_url_get(url, component, &value, 0) != CURLUE_OK || value == nullptr)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

RequestUrl requestUrl(const std::string& text, const std::string& host, std::string_view port,
                      std::string& error)
{
    RequestUrl url(curl_url(), &curl_url_cleanup);
    if (!url) {
        error = "cannot build the request's address (out of memory)";
        return url;
    }
    // Set whole: libcurl keeps a whole URL's escapes as written, and lower-cases those of a path
    // or a query set on its own. As is: dot segments go to the server, which resolves them.
    if (const CURLUcode code =
            curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
        code != CURLUE_OK) {
        error = std::string("cannot build the request's address: ") + curl_url_strerror(code);
        url.reset();
        return url;
    }
    // libcurl read the text again: the host and port it will ask must be the ones the list names.
    const std::string readHost = readBack(url.get(), CURLUPART_HOST);
    const std::string readPort = readBack(url.get(), CURLUPART_PORT);
    if (!sameHost(readHost, host) || portNumber(readPort) != portNumber(port)) {
        error = "the request would ask " + readHost + (readPort.empty() ? "" : ":" + readPort) +
                ", not the host the address names";
        url.reset();
    }
    return url;
}

RequestUrl requestUrl(Scheme scheme, const Authority& authority, std::string_view documentPath,
                      std::string& error)
{
    return requestUrl(requestUrlText(scheme, authority, documentPath), authority.host,
                      authority.port, error);
}

}  // namespace download::engine
