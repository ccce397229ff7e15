#pragma once
// The resource limits of the confined helper: no core file (a page's bytes would be in it), few
// descriptors, and a file-size ceiling a little above the page's own bound, only ever lowered (a
// limit the helper inherits stays where it is lower), with SIGXFSZ ignored so that a write past it
// fails as a write, as in the program. No limit on processes (it counts all the user's tasks and
// would break the resolver's thread) and none on address space (it breaks AddressSanitizer).

#include <cstdint>
#include <optional>

#include "link/confinement_report.h"

namespace helper::detail {

// Descriptors the helper may hold: its standard three, the control socket, the page's file,
// libcurl's wake-up and resolver pairs, a connection or a few, a certificate file.
constexpr std::uint64_t descriptorLimit = 64;

// Above the page's bound, so that the helper's own count, which says why, stops a page first.
constexpr std::uint64_t fileSizeHeadroom = 1024 * 1024;

std::optional<ConfinementFailure> limitResources(std::optional<std::uint64_t> fileSizeBound);

}  // namespace helper::detail
