#pragma once
// The address as the user typed it, made ready for the split: whitespace around it trimmed, and
// refused, before anything is sent, when it would ask a host nobody named. UTF-8 in and out.

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view addressWithoutScheme =
    "アドレスは http:// または https:// で始めてください";
inline constexpr std::string_view addressWithControlCharacter =
    "アドレスに制御文字が含まれています";

struct TypedAddress {
    std::string text;  // trimmed
    // Why nothing may be sent for it (one of the two texts above), or nothing when it may.
    std::optional<std::string_view> refusal;
};

// Trims space, tab, CR, LF and the ideographic space (U+3000) at both ends, then checks, first
// failure first: the text must begin with "http://" or "https://" in any case, and hold no
// control character (U+0000-U+001F, U+007F).
TypedAddress checkTypedAddress(std::string_view utf8);
