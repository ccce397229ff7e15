#include "http/request_url.h"

namespace FB::detail {

namespace {

bool needsEncoding(unsigned char byte)
{
    return byte <= 0x20 || byte >= 0x7F;
}

}  // namespace

std::string requestPath(std::string_view documentPath)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string path;
    path.reserve(documentPath.size() + 1);
    if (documentPath.empty() || documentPath.front() != '/')
        path += '/';
    for (char c : documentPath) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEncoding(byte)) {
            path += '%';
            path += hexDigits[byte >> 4];
            path += hexDigits[byte & 0x0F];
        } else {
            path += c;
        }
    }
    return path;
}

std::string requestUrl(Scheme scheme, std::string_view host, std::string_view documentPath)
{
    std::string url = scheme == Scheme::Https ? "https://" : "http://";
    url += host;
    url += requestPath(documentPath);
    return url;
}

}  // namespace FB::detail
