/*
 * Flattens the values into one run of comma-separated tokens, so that repeated lines and a single
 * listed line are judged alike, then compares the tokens as numbers. The tokens are views into the
 * caller's text, which must outlive the call; only the detail is copied.
 */
#include "helper/declared_length.h"

#include <charconv>
#include <optional>

namespace download::engine {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A value of ASCII digits only, as a number; nothing for anything else, or one too large to hold.
std::optional<std::uint64_t> decimal(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    for (char c : token)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // A number above 64 bits ends here as out of range, so it counts as no number rather than
    // wrapping.
    if (error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

}  // namespace

DeclaredLength readDeclaredLength(const std::vector<std::string_view>& values)
{
    std::vector<std::string_view> tokens;
    for (std::string_view value : values) {
        for (;;) {
            const std::size_t comma = value.find(',');
            // Without a comma the count is npos, which takes the whole rest. An empty value still
            // gives one empty token, and "42," gives "42" and "".
            tokens.push_back(trimmed(value.substr(0, comma)));
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    DeclaredLength declared;
    if (tokens.empty() || (tokens.size() == 1 && !decimal(tokens.front())))
        return declared;

    std::optional<std::uint64_t> length;
    bool agree = true;
    for (std::string_view token : tokens) {
        const std::optional<std::uint64_t> value = decimal(token);
        // Numbers are compared, not spellings: "42, 042" agrees, while "42, 43", "42," and "x, y"
        // do not.
        agree = agree && value && (!length || *length == *value);
        if (value && !length)
            length = value;
    }
    if (agree) {
        declared.kind = DeclaredLength::Kind::One;
        // Set for certain: there is at least one token, and agreement needs each to be a number.
        declared.bytes = *length;
        return declared;
    }
    declared.kind = DeclaredLength::Kind::Contradictory;
    declared.detail = "the answer declares differing lengths: Content-Length ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        declared.detail += i == 0 ? "\"" : ", \"";
        declared.detail += values[i];
        declared.detail += '"';
    }
    return declared;
}

}  // namespace download::engine
