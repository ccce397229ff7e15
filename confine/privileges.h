#pragma once
// Root's power given up for good, before the seccomp filter: a helper started by root (or holding
// any capability) ends with no capability in any set, no way back to one, and no user or group id
// of 0. In this order, each step needing what the one before still leaves:
//   - the securebits locked: root's ids grant nothing (NOROOT), a change of ids neither clears nor
//     keeps capabilities behind the helper's back (NO_SETUID_FIXUP, KEEP_CAPS off), no ambient
//     capability can be raised (needs CAP_SETPCAP);
//   - the bounding set emptied, every capability up to the kernel's last (needs CAP_SETPCAP);
//   - the ambient set cleared;
//   - root left: no supplementary groups, then the group and user ids, real, effective and saved,
//     those of nobody (needs CAP_SETGID and CAP_SETUID, still held);
//   - the effective, permitted and inheritable sets emptied (capset).
// A helper of an ordinary user holds no capability: for it only the last steps apply, and its
// bounding set stays as it was (emptying it needs CAP_SETPCAP, and without any capability to start
// from there is nothing it bounds). Every failure is the helper's failure to confine itself.

#include <optional>

#include "link/confinement_report.h"

namespace helper::detail {

// The ids a helper started by root takes: nobody's, the kernel's overflow ids.
constexpr unsigned unprivilegedId = 65534;

std::optional<ConfinementFailure> giveUpPrivileges();

}  // namespace helper::detail
