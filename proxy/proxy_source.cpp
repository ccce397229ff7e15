#include "proxy/proxy_source.h"

#include <unistd.h>

#include <initializer_list>

namespace proxy {

namespace {

// The value of `name` as getenv would read it from `environment`: its first entry decides.
std::optional<std::string_view> valueOf(std::string_view name,
                                        std::span<const char* const> environment)
{
    for (const char* entry : environment) {
        std::string_view text(entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
            return text.substr(name.size() + 1);
    }
    return std::nullopt;
}

// The value of `name` as libcurl reads it: an empty one is none.
std::optional<std::string_view> nonEmptyValueOf(std::string_view name,
                                                std::span<const char* const> environment)
{
    std::optional<std::string_view> value = valueOf(name, environment);
    return value && !value->empty() ? value : std::nullopt;
}

// The value of the first of `names` that holds one in `environment`.
std::optional<std::string_view> firstSet(std::initializer_list<std::string_view> names,
                                         std::span<const char* const> environment)
{
    for (std::string_view name : names)
        if (std::optional<std::string_view> value = nonEmptyValueOf(name, environment))
            return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> proxyVariableLibcurlReads(std::span<const char* const> environment)
{
    for (std::string_view variable : variablesLibcurlReads)
        if (nonEmptyValueOf(variable, environment))
            return variable;
    return std::nullopt;
}

EnvironmentProxy environmentProxyFor(std::string_view scheme,
                                     std::span<const char* const> environment)
{
    // No upper-case HTTP_PROXY: a CGI program's environment takes it from a request's "Proxy:"
    // header.
    std::optional<std::string_view> proxy =
        scheme == "https" ? firstSet({"https_proxy", "HTTPS_PROXY"}, environment)
                          : nonEmptyValueOf("http_proxy", environment);
    if (!proxy)
        proxy = firstSet({"all_proxy", "ALL_PROXY"}, environment);
    const std::optional<std::string_view> noProxy = firstSet({"no_proxy", "NO_PROXY"}, environment);
    return {std::string(proxy.value_or("")), std::string(noProxy.value_or(""))};
}

std::span<const char* const> processEnvironment()
{
    std::size_t count = 0;
    while (environ[count] != nullptr)
        ++count;
    return {environ, count};
}

}  // namespace proxy
