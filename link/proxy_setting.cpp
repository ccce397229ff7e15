/*
 * Masks proxy passwords in a copy of a message, route by route, leaving routes without credentials
 * alone.
 */
#include "link/proxy_setting.h"

#include "text/userinfo.h"

namespace download {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement containing `from` is not
    // matched again. An empty `from` would match at each position without end.
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string withoutProxyPasswords(std::string_view message, const ProxySetting& proxy)
{
    std::string written(message);
    for (const std::string& route : proxy.routes) {
        const std::string_view secret = text::credentials(route);
        if (secret.empty())
            continue;
        // The whole proxy first, then its credentials wherever they stand on their own.
        replaceAll(written, route, text::withoutPassword(route));
        replaceAll(written, secret, text::withoutPassword(secret));
    }
    return written;
}

}  // namespace download
