#pragma once
// Conversion between UTF-8, the toolkit's text, and code page 932, the program's bytes. Used at the
// window boundary (the text of a box becomes code-page-932 bytes), for the list's base address, and
// wherever a byte string must be shown to a person.

#include <string>
#include <string_view>

namespace cp932 {

// Each character with no code-page-932 form becomes one "?"; so does each malformed piece of
// UTF-8 (one "?" for a broken sequence, the way a decoder substitutes one U+FFFD for it).
std::string fromUtf8(std::string_view utf8);

// The same, except that each character with no code-page-932 form stands as its UTF-8 bytes,
// percent-encoded with upper-case hex ("%C3%BC" for "ü"), so no character typed is lost. Malformed
// pieces still become "?".
std::string fromUtf8KeepingOthersAsUtf8(std::string_view utf8);

// Each byte that starts no code-page-932 character becomes U+FFFD.
std::string toUtf8(std::string_view cp932);

}  // namespace cp932
