#pragma once
// A seccomp deny-list over a default allow (libseccomp). An allow-list would break on the next
// update of the C library or OpenSSL, which may take up any new call; the deny-list names what a
// download never needs and what an attacker would want:
//   - the process is killed (SIGSYS) on execve, execveat, ptrace, process_vm_readv/writev: no
//     transfer makes them, so one is an attack;
//   - EACCES for socket() other than AF_INET and AF_INET6 (the name service's AF_UNIX and address
//     sorting's AF_NETLINK are refused, and names still resolve), socketpair() other than AF_UNIX
//     (libcurl's wake-up and resolver pairs), bind, listen, accept, open and openat with any write,
//     create or truncate flag, creat, truncate, the rename, unlink, mkdir, link, symlink, mknod,
//     chmod, chown, utime, extended-attribute and mount families, open_by_handle_at;
//   - ENOSYS for openat2 (its flags are out of the filter's reach) and clone3 (likewise; the C
//     library falls back to clone);
//   - EPERM for clone without CLONE_THREAD, fork, vfork, unshare, setns, io_uring, bpf,
//     perf_event_open, userfaultfd, the key calls, kcmp, pidfd_getfd, personality, ioctl TIOCSTI
//     and TIOCLINUX (typing into a terminal), and signals to any process but the helper itself.
// A call of another architecture (x32, i386) kills the process.

#include <variant>

#include "link/confinement_report.h"

namespace helper::detail {

// Loads the filter for the calling thread and its later children; gives whether it was applied
// (false: the kernel or a tool running the helper refuses seccomp filters) or the step that failed.
std::variant<bool, ConfinementFailure> filterSystemCalls();

}  // namespace helper::detail
