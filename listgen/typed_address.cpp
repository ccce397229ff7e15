#include "listgen/typed_address.h"

#include "text/trim.h"

#include <algorithm>

namespace {

bool beginsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(a) == lower(b);
           });
}

}  // namespace

TypedAddress checkTypedAddress(std::string_view utf8)
{
    utf8 = text::trimSpaceAndFormat(utf8);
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
