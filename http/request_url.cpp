#include "http/request_url.h"

#include "text/percent.h"

#include <idn2.h>

#include <algorithm>
#include <memory>

namespace FB::detail {

namespace {

bool needsEncoding(unsigned char byte)
{
    return byte <= 0x20 || byte >= 0x7F;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII form of one host name, or its libidn2 error code.
int toAscii(const std::string& name, std::string& ascii)
{
    int code = IDN2_OK;
    for (const int rules : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
        char* converted = nullptr;
        code = idn2_to_ascii_8z(name.c_str(), &converted, rules);
        const std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
        if (code == IDN2_OK) {
            ascii = converted;
            return code;
        }
    }
    return code;
}

}  // namespace

std::string requestPath(std::string_view documentPath)
{
    std::string path;
    path.reserve(documentPath.size() + 1);
    if (documentPath.empty() || documentPath.front() != '/')
        path += '/';
    for (char c : documentPath) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEncoding(byte)) {
            percent::appendEncoded(path, byte);
        } else {
            path += c;
        }
    }
    return path;
}

std::optional<std::string> asciiHost(std::string_view host, std::string& error)
{
    const size_t at = host.rfind('@');
    const size_t nameStart = at == std::string_view::npos ? 0 : at + 1;
    // A bracketed IPv6 address has colons of its own and nothing to convert.
    if (host.substr(nameStart).starts_with('['))
        return std::string(host);
    const size_t nameEnd = std::min(host.find(':', nameStart), host.size());
    const std::string name(host.substr(nameStart, nameEnd - nameStart));
    if (isAscii(name))
        return std::string(host);

    std::string ascii;
    if (const int code = toAscii(name, ascii); code != IDN2_OK) {
        error = "the host name \"" + name + "\" has no ASCII form (" + idn2_strerror(code) + ")";
        return std::nullopt;
    }
    std::string converted(host.substr(0, nameStart));
    converted += ascii;
    converted += host.substr(nameEnd);
    return converted;
}

std::string requestUrl(Scheme scheme, std::string_view host, std::string_view documentPath)
{
    std::string url = scheme == Scheme::Https ? "https://" : "http://";
    url += host;
    url += requestPath(documentPath);
    return url;
}

}  // namespace FB::detail
