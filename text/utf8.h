#pragma once
// UTF-8 well-formedness, byte by byte, for every place that turns outside bytes into text a window
// shows: the Unicode ranges, with overlong forms, surrogates and code points past U+10FFFF
// excluded.

#include <cstddef>
#include <string_view>

namespace utf8 {

struct Piece {
    std::size_t length;  // bytes of the piece, at least 1 for a non-empty text
    bool wellFormed;     // a whole character; otherwise a broken start a decoder replaces by U+FFFD
};

// The piece at the start of `text` (which must not be empty): the whole character when it is
// well formed, otherwise the longest start of one (at least 1 byte), the piece a decoder replaces
// by one U+FFFD.
Piece pieceAt(std::string_view text);

// The code point of `character`, one well-formed character (a well-formed piece).
char32_t codePointOf(std::string_view character);

}  // namespace utf8
