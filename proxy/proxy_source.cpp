#include "proxy/proxy_source.h"

#include <unistd.h>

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

}  // namespace

std::optional<std::string_view> proxyVariableLibcurlReads(std::span<const char* const> environment)
{
    for (std::string_view variable : variablesLibcurlReads) {
        std::optional<std::string_view> value = valueOf(variable, environment);
        if (value && !value->empty())
            return variable;
    }
    return std::nullopt;
}

std::span<const char* const> processEnvironment()
{
    std::size_t count = 0;
    while (environ[count] != nullptr)
        ++count;
    return {environ, count};
}

}  // namespace proxy
