#pragma once
// Reference resolution: how one collected reference becomes the address written for it. Works on
// bytes and parses nothing; no file is touched here.

#include <string>
#include <string_view>

// `entry` unchanged when it begins with "http"; otherwise at most one leading "/", then "./",
// then "../" removed, and `baseAddress` put in front.
std::string resolveReference(std::string_view entry, std::string_view baseAddress);
