#include "listgen/typed_address.h"

#include <algorithm>

namespace {

constexpr std::string_view ideographicSpace = "\xE3\x80\x80";

bool beginsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(a) == lower(b);
           });
}

// The length of the whitespace at the start (front) or the end of `text`.
std::size_t whitespaceAt(std::string_view text, bool front)
{
    std::size_t length = 0;
    for (;;) {
        const std::string_view rest =
            front ? text.substr(length) : text.substr(0, text.size() - length);
        if (rest.empty())
            return length;
        const char c = front ? rest.front() : rest.back();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++length;
        } else if (front ? rest.starts_with(ideographicSpace) : rest.ends_with(ideographicSpace)) {
            length += ideographicSpace.size();
        } else {
            return length;
        }
    }
}

}  // namespace

TypedAddress checkTypedAddress(std::string_view utf8)
{
    const std::size_t leading = whitespaceAt(utf8, true);
    utf8.remove_prefix(leading);
    utf8.remove_suffix(whitespaceAt(utf8, false));
    TypedAddress address{std::string(utf8), std::nullopt};

    if (!beginsWithIgnoringCase(utf8, "http://") && !beginsWithIgnoringCase(utf8, "https://")) {
        address.refusal = addressWithoutScheme;
    } else if (std::any_of(utf8.begin(), utf8.end(), [](char c) {
                   const auto byte = static_cast<unsigned char>(c);
                   return byte < 0x20 || byte == 0x7F;
               })) {
        // UTF-8 never uses these bytes inside a character, so a byte test finds exactly the
        // control characters.
        address.refusal = addressWithControlCharacter;
    }
    return address;
}
