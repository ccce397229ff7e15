#pragma once
// The resource limits of the confined helper, each only ever lowered (a limit the helper inherits
// stays where it is lower): no core file (a page's bytes would be in it), few descriptors, a
// file-size ceiling a little above the page's own bound, with SIGXFSZ ignored so that a write past
// it fails as a write, as in the program; processor time and memory bounded well above what the
// largest page takes (a 1 GiB page decoded from brotli over TLS), so that a helper gone astray
// neither spins nor grows for ever; and the helper is the first the kernel ends when memory runs
// out (oom_score_adj 1000). No limit on processes (it counts all the user's tasks and would break
// the resolver's thread) and none on address space: the memory bound is on data (RLIMIT_DATA)
// above what the helper has mapped when it confines itself, which AddressSanitizer's shadow,
// mapped at the start, already counts.

#include <cstdint>
#include <optional>

#include "link/confinement_report.h"

namespace helper::detail {

// Descriptors the helper may hold: its standard three, the control socket, the page's file,
// libcurl's wake-up and resolver pairs, a connection or a few, a certificate file.
constexpr std::uint64_t descriptorLimit = 64;

// Above the page's bound, so that the helper's own count, which says why, stops a page first.
constexpr std::uint64_t fileSizeHeadroom = 1024 * 1024;

// Seconds of processor time: the largest page takes a few.
constexpr std::uint64_t processorSeconds = 300;

// Private writable memory the helper may map beyond what it has when it confines itself: its
// buffers are fixed (libcurl's, the decoders' windows of at most 16 MiB, an HTTP/2 stream's).
constexpr std::uint64_t dataHeadroom = 1024 * 1024 * 1024;

// Written before Landlock, which closes /proc/self to writing.
std::optional<ConfinementFailure> limitResources(std::optional<std::uint64_t> fileSizeBound);

}  // namespace helper::detail
