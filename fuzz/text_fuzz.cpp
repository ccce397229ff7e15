// Fuzzes the conversions that outside bytes go through before a person sees them or a file holds
// them: code page 932 to and from UTF-8 (glibc's iconv) and the readable form of outside text.
// Besides crashes (the sanitizers' job), it holds each result to what its callers rely on: text
// for the window is well-formed UTF-8, a readable text holds no control byte, conversions are
// stable when repeated, and keeping the characters code page 932 lacks as escapes loses none.

#include "text/cp932.h"
#include "text/readable_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "text_fuzz: %s\n", what);
        std::abort();
    }
}

bool wellFormed(std::string_view text)
{
    while (!text.empty()) {
        const utf8::Piece piece = utf8::pieceAt(text);
        if (!piece.wellFormed || piece.length == 0 || piece.length > text.size())
            return false;
        text.remove_prefix(piece.length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as outside text shown to a person.
    const std::string readable = text::readable(input);
    require(wellFormed(readable), "a readable text is not well-formed UTF-8");
    require(std::none_of(readable.begin(), readable.end(),
                         [](char c) {
                             const auto byte = static_cast<unsigned char>(c);
                             return byte < 0x20 || byte == 0x7F;
                         }),
            "a readable text holds a control byte");
    require(text::readable(readable) == readable, "a readable text changes when made readable");
    if (wellFormed(input) && std::none_of(input.begin(), input.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }))
        require(readable == input, "well-formed printable text was changed");

    // The input as code page 932 bytes, for the window.
    const std::string shown = cp932::toUtf8(input);
    require(wellFormed(shown), "code page 932 gives malformed UTF-8");

    // The input as the window's UTF-8, for the program's bytes.
    const std::string bytes = cp932::fromUtf8(input);
    require(cp932::fromUtf8(cp932::toUtf8(bytes)) == bytes,
            "code page 932 bytes do not come back through UTF-8");
    const std::string kept = cp932::fromUtf8KeepingOthersAsUtf8(input);
    require(kept.size() >= bytes.size(), "keeping characters as escapes made the text shorter");
    if (wellFormed(input))
        require(std::count(kept.begin(), kept.end(), '?') ==
                    std::count(input.begin(), input.end(), '?'),
                "a well-formed character was lost to \"?\"");
    return 0;
}
