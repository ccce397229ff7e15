#pragma once
// Reference resolution: how one collected reference becomes the address written for it. Works on
// bytes and parses nothing; no file is touched here.

#include <cstddef>
#include <string>
#include <string_view>

// How a reference's line is made, decided from its first bytes alone: the base in front or not,
// and how many leading bytes go.
struct Resolution {
    bool baseInFront = false;
    std::size_t dropped = 0;
};

// The most bytes at the start of a reference that decide its resolution ("/" + "./" + "../").
inline constexpr std::size_t resolutionHeadLength = 6;

// The resolution of a reference whose first bytes are `head`: its first resolutionHeadLength
// bytes, or all of it when it is shorter.
Resolution resolutionOf(std::string_view head);

// `entry` unchanged when it begins with "http"; otherwise at most one leading "/", then "./",
// then "../" removed, and `baseAddress` put in front.
std::string resolveReference(std::string_view entry, std::string_view baseAddress);
