#pragma once
// File names as the system stores them (bytes in the locale's encoding, not always valid UTF-8)
// turned into text a window can show.

#include <string>
#include <string_view>

namespace FE {

// `localName` as UTF-8, decoded the way the toolkit decodes file names.
std::string localNameToUtf8(std::string_view localName);

}  // namespace FE
