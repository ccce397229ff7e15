#pragma once
// The two files a run leaves in the working directory, named once for the whole program.

#include <string_view>

// The downloaded page.
inline constexpr std::string_view pageFileName = "work.html";
// The list of addresses.
inline constexpr std::string_view listFileName = "LIST.TXT";
