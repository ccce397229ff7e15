// What a download may do: every system call the download helper makes once it has confined
// itself, and why. Found by tracing the helper through every kind of transfer on Debian 12 and 13
// (scripts/helper-calls.py over the helper suites: http, https, HTTP/2, http, https and socks5h
// proxies, names from /etc/hosts and from DNS, IPv6, every coding, redirects and the failures);
// where one release's libraries make a call the other's do not, it is allowed on both and its
// line names the library. Any call not here fails with ENOSYS (confine/seccomp_filter.h).

#include "confine/seccomp_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace helper::detail {

namespace {

constexpr CallAction allowed{CallAction::Kind::Allow, 0};
constexpr CallAction kills{CallAction::Kind::Kill, 0};
constexpr CallAction refused(int number)
{
    return {CallAction::Kind::Refuse, number};
}

#if defined(__s390__)
constexpr unsigned cloneFlags = 1;  // clone(stack, flags, ...)
#else
constexpr unsigned cloneFlags = 0;
#endif

// Every flag that opens a file for anything but reading it.
constexpr std::uint64_t writingFlags = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
// The flags F_SETFL may not set: signals to a process of the caller's choice (F_SETOWN, F_SETSIG)
// go with O_ASYNC; O_DIRECT is no socket's.
constexpr std::uint64_t heldStatusFlags = O_ASYNC | O_DIRECT;
// socketpair()'s type without the flags that come with it.
constexpr std::uint64_t socketType = ~std::uint64_t(SOCK_CLOEXEC | SOCK_NONBLOCK);

}  // namespace

const std::vector<CallRule>& downloadCalls()
{
    const auto self = std::uint64_t(getpid());
    static const std::vector<CallRule> calls = {
        // ---- Memory
        {"brk", allowed, {}},       // the C library's heap
        {"mmap", allowed, {}},      // larger blocks, thread stacks, a name-service module loaded
        {"munmap", allowed, {}},    // their end
        {"mprotect", allowed, {}},  // a thread stack's guard page, a module's relocations
        {"mremap", allowed, {}},    // the C library's realloc of a large block
        {"madvise", allowed, {}},   // a thread stack given back when the resolver's thread ends

        // ---- The resolver's thread (libcurl's threaded resolver, one per name looked up)
        {"clone", allowed, masked(cloneFlags, CLONE_THREAD, CLONE_THREAD)},
        {"clone", refused(EPERM), masked(cloneFlags, CLONE_THREAD, 0)},  // no new process
        // No clone3: its flags are out of the filter's reach (behind a pointer), and the C library
        // falls back to clone when it fails with ENOSYS.
        {"set_robust_list", allowed, {}},  // a thread's start
        {"rseq", allowed, {}},        // a thread's start (the C library's restartable sequences)
        {"futex", allowed, {}},       // waits and wake-ups between the two threads
        {"exit", allowed, {}},        // a thread's end
        {"exit_group", allowed, {}},  // the helper's end

        // ---- Signals: only its own
        {"rt_sigaction", allowed, {}},     // SIGPIPE and SIGXFSZ ignored
        {"rt_sigprocmask", allowed, {}},   // a thread's signals blocked while it starts
        {"rt_sigreturn", allowed, {}},     // the end of a signal handler's run
        {"restart_syscall", allowed, {}},  // a wait taken up again after SIGSTOP and SIGCONT
        // abort() ends the helper by its own SIGABRT; no other process is signalled.
        {"tgkill", allowed, oneOf(0, {self})},
        {"tgkill", refused(EPERM), noneOf(0, {self})},
        {"kill", allowed, oneOf(0, {self})},
        {"kill", refused(EPERM), noneOf(0, {self})},

        // ---- Time, where the vDSO cannot give it
        {"clock_gettime", allowed, {}},  // libcurl's timers, OpenSSL's certificate times
        {"gettimeofday", allowed, {}},   // the same through older interfaces

        // ---- Files: the page's, handed over open; the system's, read only
        {"read", allowed, {}},   // the system's files, the control socket
        {"write", allowed, {}},  // the page, a resolver's wake-up
        {"close", allowed, {}},  // a connection, a file of the system's, a wake-up pair
        {"lseek", allowed, {}},  // the C library's stdio on the resolver's files
        // The resolver's files, the certificates, a name-service module: for reading only.
        {"openat", allowed, masked(2, writingFlags, 0)},
        {"openat", refused(EACCES), anyBitOf(2, writingFlags)},
        {"newfstatat", allowed, {}},  // the resolver checks its files for changes; OpenSSL's store
        {"fstat", allowed, {}},       // the C library 2.41's fstat (Debian 13)
        {"fcntl", allowed, oneOf(1, {F_GETFD, F_SETFD, F_GETFL})},
        {"fcntl", allowed, both(oneOf(1, {F_SETFL}), masked(2, heldStatusFlags, 0))},  // O_NONBLOCK
        // The resolver: how much a name server's answer holds.
        {"ioctl", allowed, oneOf(1, {FIONREAD})},

        // ---- Network: TCP/IP to the page's server, the proxy and the name servers
        {"socket", allowed, oneOf(0, {AF_INET, AF_INET6})},
        // The name service's unix socket, and address sorting's netlink one, fail; names resolve.
        {"socket", refused(EACCES), noneOf(0, {AF_INET, AF_INET6})},
        // libcurl 7.88's wake-up pair for the resolver's thread (Debian 12); never a datagram one,
        // which could send to any socket of the user's by its path.
        {"socketpair", allowed, both(oneOf(0, {AF_UNIX}), masked(1, socketType, SOCK_STREAM))},
        {"socketpair", refused(EACCES), noneOf(0, {AF_UNIX})},
        {"socketpair", refused(EACCES),
         both(oneOf(0, {AF_UNIX}), notMasked(1, socketType, SOCK_STREAM))},
        {"eventfd2", allowed, {}},     // libcurl 8.14's wake-up (Debian 13)
        {"connect", allowed, {}},      // the page's server, the proxy, a name server
        {"getsockname", allowed, {}},  // the resolver's address sorting; libcurl's local address
        {"getpeername", allowed, {}},  // libcurl 7.88's peer address (Debian 12)
        {"getsockopt", allowed, {}},   // SO_ERROR of a connection under way
        {"setsockopt", allowed, {}},   // TCP_NODELAY; IP_RECVERR for a name server
        {"poll", allowed, {}},         // libcurl's multi loop, the resolver's wait
        {"sendto", allowed, {}},       // a request's bytes, a question to a name server
        {"sendmsg", allowed, {}},      // the control socket's messages
        {"sendmmsg", allowed, {}},     // the resolver's A and AAAA questions at once
        {"recvfrom", allowed, {}},     // an answer's bytes, a name server's
        {"recvmsg", allowed, {}},      // the control socket's messages

        // ---- The process itself
        {"getpid", allowed, {}},     // OpenSSL's check for a fork
        {"getppid", allowed, {}},    // the helper's check that the program is still its parent
        {"getrandom", allowed, {}},  // OpenSSL's random numbers
        {"uname", allowed, {}},      // the C library's resolver
        // The program's file-size limit taken up for the run: the helper's own limits only.
        {"prlimit64", allowed, oneOf(0, {0})},
        {"prlimit64", refused(EPERM), noneOf(0, {0})},

        // ---- What only an attack does
        {"execve", kills, {}},
        {"execveat", kills, {}},
        {"ptrace", kills, {}},
        {"process_vm_readv", kills, {}},
        {"process_vm_writev", kills, {}},

        // ---- The same calls as other architectures name them (untraced), held alike
        {"ppoll", allowed, {}},
        {"mmap2", allowed, {}},
        {"_llseek", allowed, {}},
        {"fstat64", allowed, {}},
        {"fstatat64", allowed, {}},
        {"statx", allowed, {}},  // newfstatat where time is 64-bit on a 32-bit architecture
        {"clock_gettime64", allowed, {}},
        {"send", allowed, {}},
        {"recv", allowed, {}},
        {"fcntl64", allowed, oneOf(1, {F_GETFD, F_SETFD, F_GETFL})},
        {"fcntl64", allowed, both(oneOf(1, {F_SETFL}), masked(2, heldStatusFlags, 0))},

#ifdef TOVANEL_CONFINED_UNDER_SANITIZERS
        // ---- The sanitizers' runtime, in their build only
        {"pipe2", allowed, {}},        // UndefinedBehaviorSanitizer tests memory through a pipe
        {"gettid", allowed, {}},       // a report's thread, and abort()'s signal to it
        {"sched_yield", allowed, {}},  // the runtime's spin locks
        {"sigaltstack", allowed, {}},  // the stack of its signal handlers in a new thread
        // The processors it counts for a new thread.
        {"sched_getaffinity", allowed, {}},
        // Whether a report goes to a terminal; /proc/self/maps for a report's stack.
        {"ioctl", allowed, oneOf(1, {TCGETS})},
        {"open", allowed, masked(1, writingFlags, 0)},
#endif
    };
    return calls;
}

}  // namespace helper::detail
