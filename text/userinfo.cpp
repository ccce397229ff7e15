#include "text/userinfo.h"

namespace text {

namespace {

constexpr std::string_view schemeEnd = "://";

// Where the authority of `address` begins: after its scheme, or at its start without one.
std::size_t authorityStart(std::string_view address)
{
    const std::size_t end = address.find(schemeEnd);
    return end == std::string_view::npos ? 0 : end + schemeEnd.size();
}

}  // namespace

std::string_view credentials(std::string_view address)
{
    const std::size_t start = authorityStart(address);
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at < start)
        return {};
    const std::string_view userinfo = address.substr(start, at + 1 - start);
    return userinfo.find(':') == std::string_view::npos ? std::string_view() : userinfo;
}

std::string withoutPassword(std::string_view address)
{
    const std::string_view secret = credentials(address);
    if (secret.empty())
        return std::string(address);
    const std::size_t start = static_cast<std::size_t>(secret.data() - address.data());
    const std::size_t colon = secret.find(':');
    return std::string(address.substr(0, start + colon + 1)) + "***" +
           std::string(address.substr(start + secret.size() - 1));
}

std::string_view authorityOf(std::string_view address)
{
    const std::string_view rest = address.substr(authorityStart(address));
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::string withoutUserinfo(std::string_view address)
{
    const std::size_t start = authorityStart(address);
    const std::string_view authority = authorityOf(address);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

}  // namespace text
