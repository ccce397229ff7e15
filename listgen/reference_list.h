#pragma once
// The references one run collects, and their program-wide count.

#include <cstdint>
#include <string>
#include <vector>

// Entries 0 to entryCount - 1 are the references found, in the order of their closing quotes; the
// entries after them stay empty. A run creates it with referenceListCapacity empty entries.
using ReferenceList = std::vector<std::string>;

inline constexpr int referenceListCapacity = 10001;

// The number of filled entries of the last scan; kept until the next scan resets it.
extern std::int16_t entryCount;
