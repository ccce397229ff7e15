#pragma once
// Case-blind comparison of ASCII letters only, as schemes, names of controls and key words are
// compared: every other byte, code-page-932 and UTF-8 bytes included, must match exactly. Unlike
// std::tolower it does not change with the process's locale, which the toolkit sets from the
// user's environment.

#include <algorithm>
#include <string_view>

namespace ascii {

constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

constexpr bool beginsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool containsIgnoringCase(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char x, char y) { return lower(x) == lower(y); }) != text.end();
}

}  // namespace ascii
