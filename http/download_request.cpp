#include "http/download_request.h"

#include <initializer_list>

namespace FB::detail {

namespace {

// The value of `name` in `environment`, as getenv finds it; nothing when it is unset or empty.
std::optional<std::string> valueOf(std::span<const char* const> environment, std::string_view name)
{
    for (const char* entry : environment) {
        const std::string_view variable(entry);
        if (variable.size() > name.size() && variable.starts_with(name) &&
            variable[name.size()] == '=') {
            if (variable.size() == name.size() + 1)
                return std::nullopt;
            return std::string(variable.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::string> firstNonEmpty(std::span<const char* const> environment,
                                         std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names)
        if (auto value = valueOf(environment, name))
            return value;
    return std::nullopt;
}

}  // namespace

ProxySetting proxyFromEnvironment(Scheme scheme, std::span<const char* const> environment)
{
    ProxySetting setting;
    // libcurl ignores HTTP_PROXY on purpose: a CGI program's environment takes it from a
    // request's "Proxy:" header.
    setting.proxy = scheme == Scheme::Https
                        ? firstNonEmpty(environment, {"https_proxy", "HTTPS_PROXY"})
                        : firstNonEmpty(environment, {"http_proxy"});
    if (!setting.proxy)
        setting.proxy = firstNonEmpty(environment, {"all_proxy", "ALL_PROXY"});
    setting.noProxy = firstNonEmpty(environment, {"no_proxy", "NO_PROXY"});
    return setting;
}

}  // namespace FB::detail
