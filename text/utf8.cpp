#include "text/utf8.h"

namespace utf8 {
namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

}  // namespace

Piece pieceAt(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80)
        return {1, true};
    if (inRange(lead, 0xC2, 0xDF))
        length = 2;
    else if (inRange(lead, 0xE0, 0xEF))
        length = 3;
    else if (inRange(lead, 0xF0, 0xF4))
        length = 4;
    else
        return {1, false};
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char secondLow = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char secondHigh = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t taken = 1;
    while (taken < length && taken < text.size() &&
           inRange(byte(taken), taken == 1 ? secondLow : 0x80, taken == 1 ? secondHigh : 0xBF))
        ++taken;
    return {taken, taken == length};
}

char32_t codePointOf(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1)
        return lead;
    // The lead byte keeps 7 - length bits, each byte after it six.
    char32_t value = lead & (0x7F >> character.size());
    for (const char c : character.substr(1))
        value = (value << 6) | (static_cast<unsigned char>(c) & 0x3F);
    return value;
}

}  // namespace utf8
