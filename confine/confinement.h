#pragma once
// The confinement the download helper puts itself under before its first transfer, so that a
// flaw in the code that parses a server's bytes (libcurl, OpenSSL, the decoders) can read nothing
// of the user's, write nowhere, start no program and reach no other process. Layered, each layer
// covering what the other lets through, in this order:
//   - limits (process_limits.h): no core file, few descriptors, a file-size ceiling above the
//     page's own bound, processor time and memory bounded, the first to go when memory runs out;
//   - no new privileges; root's ids and every capability given up (privileges.h), then,
//     optionally, a signal when the parent goes (a change of ids clears it);
//   - Landlock, best effort by the kernel's ABI: reading only the resolver's files, the
//     certificate store and the shared libraries, nothing writable, no TCP bind (ABI 4),
//     abstract unix sockets and signals scoped to the helper (ABI 6);
//   - a seccomp allow-list (seccomp_filter.h, download_calls.cpp): the calls a download makes,
//     some only with a download's arguments (TCP/IP sockets, files opened for reading, its own
//     limits, no O_ASYNC), every other call failing with ENOSYS, exec and ptrace killing.
// Where the kernel lacks Landlock the other layers still apply, and seccomp's rules still keep
// the helper from other sockets, from writing and from signalling; where it refuses seccomp
// filters the result says why, and the program decides whether to download so. Every failure is a
// number, never a text of the system's: after confining, nothing locale-dependent runs (the
// program writes the words).
//
// The process is not made undumpable (no PR_SET_DUMPABLE 0), so that strace can follow a helper
// of an ordinary user; both layers keep it from tracing anything itself. A helper that was root
// becomes undumpable with its change of ids, as the kernel does.
//
// Call it in the process's only thread (Landlock binds the calling thread and its later
// children only), after curl_global_init and the multi handle (OpenSSL reads its configuration
// then, and could not afterwards), before the first transfer. Link tovanel_confine.

#include <cstdint>
#include <optional>
#include <variant>

#include "link/confinement_report.h"

namespace helper {

struct ConfinementOptions {
    // Sent to the helper when the thread that started it ends (PR_SET_PDEATHSIG); nothing: none.
    // Whether the parent was already gone before this took effect is the spawner's to check.
    std::optional<int> parentDeathSignal;
    // The largest page the helper may write; the file-size limit is lowered to it plus headroom
    // where it is higher, never raised. Nothing: the limit stays as inherited.
    std::optional<std::uint64_t> fileSizeBound;
};

using ConfinementResult = std::variant<Confinement, ConfinementFailure>;

// Confines the calling process for good. Tests may weaken it through two internal switches that
// nothing else sets (the program hands them to its helper only with --allow-unconfined-download),
// read from the environment here: TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=N
// applies Landlock's rules of ABI N at most (0: no Landlock), TOVANEL_INTERNAL_SANDBOX_SECCOMP=0
// leaves the system-call filter out. A value of another shape is a Setup failure.
ConfinementResult confine(const ConfinementOptions& options);

// Writes from now on under the program's file-size limit of the moment it asked (nothing: none),
// as far as the confinement's ceiling lets it: a helper started ahead of a run inherited the limit
// of the moment it was started. Gives the errno of a refusal.
std::optional<int> followFileSizeLimit(std::optional<std::uint64_t> programsLimit);

}  // namespace helper
