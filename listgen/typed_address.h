#pragma once
// The address as the user typed it, made ready for the request: what a paste brings around it
// trimmed, refused, before anything is sent, when it would ask a host nobody named, and otherwise
// split. UTF-8 in and out.

#include "listgen/address_split.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view addressEmpty = "アドレスを入力してください";
inline constexpr std::string_view addressWithoutScheme =
    "アドレスは http:// または https:// で始めてください";
inline constexpr std::string_view addressWithControlCharacter =
    "アドレスに制御文字が含まれています";
// The run's refusal of a host the HTTP client's reader refuses (link/authority.h).
inline constexpr std::string_view addressWithBadHost = "アドレスのホスト名が正しくありません";

struct TypedAddress {
    std::string text;  // trimmed
    // Why nothing may be sent for it (one of the texts above), or nothing when it may.
    std::optional<std::string_view> refusal;
    AddressSplit split;  // of `text`; empty when it is refused
};

// Trims every space and invisible format character at both ends (text/trim.h: what a paste
// brings along, a zero-width space or a bidi mark as much as a line break), then checks, first
// failure first: the text must not be empty, must begin with "http://" or "https://" in any case,
// and hold no control character (U+0000-U+001F, U+007F). An address that passes is split.
TypedAddress checkTypedAddress(std::string_view utf8);
