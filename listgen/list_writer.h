#pragma once
// The list writer: turns each collected reference into an address and writes the addresses, one
// per line, to LIST.TXT.

#include "listgen/reference_list.h"

#include <optional>
#include <string>
#include <string_view>

// `entry` unchanged when it begins with "http"; otherwise at most one leading "/", then "./",
// then "../" removed, and `baseAddress` put in front. Works on bytes; parses nothing.
std::string resolveReference(std::string_view entry, std::string_view baseAddress);

// Replaces entries 0 to count - 1 by their resolved form and writes each as one line ending in
// "\n" to `listFile` in the working directory. The lines go to a temporary file that is renamed
// over `listFile`, so on failure the earlier file stays whole. Gives the reason on failure.
std::optional<std::string> writeList(ReferenceList& list, int count, std::string_view baseAddress,
                                     const std::string& listFile = "LIST.TXT");
