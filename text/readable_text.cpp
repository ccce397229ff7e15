#include "text/readable_text.h"

#include "text/utf8.h"

namespace text {

std::string readable(std::string_view text)
{
    std::string readable;
    readable.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        size_t length = 1;
        if (byte >= 0x20 && byte < 0x7F) {
            readable += text[0];
        } else if (const utf8::Piece piece = utf8::pieceAt(text);
                   byte >= 0x80 && piece.wellFormed) {
            length = piece.length;
            readable.append(text.substr(0, length));
        } else {
            readable += '?';
            length = 1;
        }
        text.remove_prefix(length);
    }
    return readable;
}

}  // namespace text
