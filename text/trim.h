#pragma once
// Trimming text a person pasted: what a paste carries around an address without anyone seeing it.
// Every Unicode White_Space character and every format character (general category Cf: the
// zero-width space and joiners, the bidi marks and isolates, the byte order mark, the soft hyphen,
// tag characters) counts, by a table of our own kept with the code (Unicode 15), so that the
// program's logic needs no Unicode library.

#include <string_view>

namespace text {

// Whether `codePoint` is White_Space or of general category Cf.
bool isSpaceOrFormat(char32_t codePoint);

// `utf8` without the White_Space and Cf characters at its start and at its end. Characters inside
// stay, and so do bytes that are not well-formed UTF-8.
std::string_view trimSpaceAndFormat(std::string_view utf8);

}  // namespace text
