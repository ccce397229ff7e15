#include "text/trim.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace text {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// White_Space and Cf together, merged and in order, as Unicode 15's data files list them.
constexpr std::array<Range, 27> spaceAndFormat = {{
    {0x0009, 0x000D},   {0x0020, 0x0020},   {0x0085, 0x0085},   {0x00A0, 0x00A0},
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
}};

// The length of the last character of `text`, when it is well formed; 0 otherwise. A UTF-8
// character is at most four bytes, and only its lead byte is not of the form 10xxxxxx.
std::size_t lastCharacterLength(std::string_view text)
{
    for (std::size_t length = 1; length <= std::min<std::size_t>(4, text.size()); ++length) {
        const auto byte = static_cast<unsigned char>(text[text.size() - length]);
        if ((byte & 0xC0) != 0x80) {
            const utf8::Piece piece = utf8::pieceAt(text.substr(text.size() - length));
            return piece.wellFormed && piece.length == length ? length : 0;
        }
    }
    return 0;
}

}  // namespace

bool isSpaceOrFormat(char32_t codePoint)
{
    const auto after =
        std::upper_bound(spaceAndFormat.begin(), spaceAndFormat.end(), codePoint,
                         [](char32_t value, const Range& range) { return value < range.first; });
    return after != spaceAndFormat.begin() && codePoint <= std::prev(after)->last;
}

std::string_view trimSpaceAndFormat(std::string_view utf8)
{
    while (!utf8.empty()) {
        const utf8::Piece piece = utf8::pieceAt(utf8);
        if (!piece.wellFormed || !isSpaceOrFormat(utf8::codePointOf(utf8.substr(0, piece.length))))
            break;
        utf8.remove_prefix(piece.length);
    }
    while (!utf8.empty()) {
        const std::size_t length = lastCharacterLength(utf8);
        if (length == 0 || !isSpaceOrFormat(utf8::codePointOf(utf8.substr(utf8.size() - length))))
            break;
        utf8.remove_suffix(length);
    }
    return utf8;
}

}  // namespace text
