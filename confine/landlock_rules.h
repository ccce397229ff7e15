#pragma once
// Landlock, best effort by the kernel's ABI: the calling thread and its later children may read
// only beneath readablePaths(), write nothing, create, remove, link or rename nothing, execute
// nothing, truncate nothing (ABI 3), use no device's ioctl (ABI 5), bind no TCP port (ABI 4), and
// neither connect to an abstract unix socket nor signal a process outside the sandbox (ABI 6).
// Descriptors opened before keep what they were opened for.

#include <variant>

#include "link/confinement_report.h"

namespace helper::detail {

// Restricts with the rules of the kernel's ABI, or of `abiCap` where that is lower; gives the ABI
// applied (0: the kernel has no Landlock, or `abiCap` is 0) or the step that failed.
std::variant<int, ConfinementFailure> restrictWithLandlock(int abiCap);

}  // namespace helper::detail
