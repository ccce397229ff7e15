/*
 * Trims first, so that the checks see what would be sent, then lets one chain of tests either set
 * a single refusal or split the address; a refused address still keeps its trimmed text.
 */
#include "listgen/typed_address.h"

#include "text/ascii_case.h"
#include "text/trim.h"

#include <algorithm>

TypedAddress checkTypedAddress(std::string_view utf8)
{
    utf8 = text::trimSpaceAndFormat(utf8);
    TypedAddress address{std::string(utf8), std::nullopt, {}};

    if (utf8.empty()) {
        address.refusal = addressEmpty;
    } else if (!ascii::beginsWithIgnoringCase(utf8, "http://") &&
               !ascii::beginsWithIgnoringCase(utf8, "https://")) {
        address.refusal = addressWithoutScheme;
    } else if (std::any_of(utf8.begin(), utf8.end(), [](char c) {
                   // Where char is signed, a byte such as 0xE3 would be -29 and pass for a control
                   // character without this cast.
                   const auto byte = static_cast<unsigned char>(c);
                   return byte < 0x20 || byte == 0x7F;
               })) {
        // UTF-8 never uses these bytes inside a character, so a byte test finds exactly the
        // control characters.
        address.refusal = addressWithControlCharacter;
    } else {
        address.split = splitAddress(address.text);
    }
    return address;
}
