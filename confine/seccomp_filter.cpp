#include "confine/seccomp_filter.h"

#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace helper::detail {

namespace {

// Calls newer than some builds of libseccomp 2.5.4, by their number in the table that every
// architecture has shared since Linux 5.1 (alpha, ia64 and mips count elsewhere: there, only the
// names libseccomp knows are filtered).
struct NewerCall {
    const char* name;
    int number;
};
constexpr NewerCall newerCalls[] = {
    {"fchmodat2", 452},
    {"setxattrat", 463},
    {"removexattrat", 466},
    {"open_tree_attr", 467},
};

// The calls that change the file system through a path or a descriptor.
constexpr const char* fileChangingCalls[] = {
    "creat",         "truncate",   "rename",         "renameat",      "renameat2",
    "unlink",        "unlinkat",   "rmdir",          "mkdir",         "mkdirat",
    "link",          "linkat",     "symlink",        "symlinkat",     "mknod",
    "mknodat",       "chmod",      "fchmod",         "fchmodat",      "fchmodat2",
    "chown",         "fchown",     "lchown",         "fchownat",      "utime",
    "utimes",        "futimesat",  "utimensat",      "setxattr",      "lsetxattr",
    "fsetxattr",     "setxattrat", "removexattr",    "lremovexattr",  "fremovexattr",
    "removexattrat", "mount",      "umount",         "umount2",       "pivot_root",
    "chroot",        "fsopen",     "fsconfig",       "fsmount",       "fspick",
    "move_mount",    "open_tree",  "open_tree_attr", "mount_setattr", "open_by_handle_at",
};

// Calls a download never makes that start processes, reach into other ones, or open the kernel's
// larger interfaces.
constexpr const char* forbiddenCalls[] = {
    "fork",
    "vfork",
    "unshare",
    "setns",
    "io_uring_setup",
    "io_uring_enter",
    "io_uring_register",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "keyctl",
    "add_key",
    "request_key",
    "kcmp",
    "pidfd_getfd",
    "personality",
    // Signals to a thread by its number alone, or through a descriptor, may reach any process.
    "tkill",
    "pidfd_send_signal",
};

// The calls that send a signal to the process given as their first argument.
constexpr const char* signallingCalls[] = {"kill", "tgkill", "rt_sigqueueinfo",
                                           "rt_tgsigqueueinfo"};

constexpr const char* killingCalls[] = {
    "execve", "execveat", "ptrace", "process_vm_readv", "process_vm_writev",
};

#if defined(__s390__)
constexpr unsigned cloneFlagsArgument = 1;  // clone(stack, flags, ...)
#else
constexpr unsigned cloneFlagsArgument = 0;
#endif

// The filter as it is built; the first step that failed is kept and reported at load.
class Filter {
public:
    Filter() : context_(seccomp_init(SCMP_ACT_ALLOW))
    {
        if (context_ == nullptr)
            fail("seccomp_init", ENOMEM);
    }
    ~Filter()
    {
        if (context_ != nullptr)
            seccomp_release(context_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void setAttribute(scmp_filter_attr attribute, std::uint32_t value)
    {
        if (!ready())
            return;
        if (const int rc = seccomp_attr_set(context_, attribute, value); rc < 0)
            fail("seccomp_attr_set", -rc);
    }

    // `action` for the call `name` when all of `conditions` hold (always, without any).
    void deny(std::uint32_t action, const char* name,
              std::initializer_list<scmp_arg_cmp> conditions = {})
    {
        if (!ready())
            return;
        const int number = callNumber(name);
        if (number == __NR_SCMP_ERROR) {
            fail(std::string("seccomp_syscall_resolve_name ") + name, EINVAL);
            return;
        }
        // A call this architecture does not have: nothing to deny.
        if (number < 0)
            return;
        const std::vector<scmp_arg_cmp> list(conditions);
        if (const int rc = seccomp_rule_add_array(context_, action, number, unsigned(list.size()),
                                                  list.data());
            rc < 0)
            fail(std::string("seccomp_rule_add ") + name, -rc);
    }

    // `action` for the call `name` whenever its argument `argument` holds none of `allowed`
    // (ascending). libseccomp refuses two comparisons of one argument in a rule, so the values
    // below, between and above the allowed ones are rules of their own; the gaps are small.
    void denyOutside(std::uint32_t action, const char* name, unsigned argument,
                     std::initializer_list<std::uint64_t> allowed)
    {
        std::uint64_t next = 0;  // the lowest value not yet covered
        for (const std::uint64_t value : allowed) {
            if (next == 0 && value > 0)
                deny(action, name, {{argument, SCMP_CMP_LT, value, 0}});
            else
                for (std::uint64_t between = next; between < value; ++between)
                    deny(action, name, {{argument, SCMP_CMP_EQ, between, 0}});
            next = value + 1;
        }
        deny(action, name, {{argument, SCMP_CMP_GT, next - 1, 0}});
    }

    // Loads the filter: true when applied, false when the kernel refuses filters of any kind.
    std::variant<bool, ConfinementFailure> load()
    {
        if (failure_)
            return *failure_;
        const int rc = seccomp_load(context_);
        if (rc == 0)
            return true;
        if (rc == -EINVAL || rc == -ENOSYS)
            return false;
        return ConfinementFailure{ConfinementFailure::Kind::Setup, "seccomp_load", {}, -rc};
    }

private:
    bool ready() const { return !failure_; }

    void fail(std::string step, int number)
    {
        if (!failure_)
            failure_ =
                ConfinementFailure{ConfinementFailure::Kind::Setup, std::move(step), {}, number};
    }

    static int callNumber(const char* name)
    {
        const int number = seccomp_syscall_resolve_name(name);
        if (number != __NR_SCMP_ERROR)
            return number;
#if defined(__NR_pidfd_open) && __NR_pidfd_open == 434
        for (const NewerCall& call : newerCalls)
            if (std::strcmp(call.name, name) == 0)
                return call.number;
#endif
        return __NR_SCMP_ERROR;
    }

    scmp_filter_ctx context_;
    std::optional<ConfinementFailure> failure_;
};

}  // namespace

std::variant<bool, ConfinementFailure> filterSystemCalls()
{
    // Killing the whole process needs API level 3; below it (valgrind reports 1), the thread.
    const std::uint32_t kill =
        seccomp_api_get() >= 3 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_KILL_THREAD;
    const std::uint32_t refused = SCMP_ACT_ERRNO(EACCES);
    const std::uint32_t notPermitted = SCMP_ACT_ERRNO(EPERM);
    const std::uint32_t notImplemented = SCMP_ACT_ERRNO(ENOSYS);

    Filter filter;
    filter.setAttribute(SCMP_FLTATR_ACT_BADARCH, kill);
    // seccomp_load's failure as the kernel's errno, not libseccomp's ECANCELED.
    filter.setAttribute(SCMP_FLTATR_API_SYSRAWRC, 1);

    for (const char* name : killingCalls)
        filter.deny(kill, name);

    filter.denyOutside(refused, "socket", 0, {AF_INET, AF_INET6});
    filter.denyOutside(refused, "socketpair", 0, {AF_UNIX});
    for (const char* name : {"bind", "listen", "accept", "accept4"})
        filter.deny(refused, name);
    // O_WRONLY and O_RDWR are separate bits, so each flag is a rule: any of them refuses the call.
    for (const std::uint64_t flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
        filter.deny(refused, "open", {{1, SCMP_CMP_MASKED_EQ, flag, flag}});
        filter.deny(refused, "openat", {{2, SCMP_CMP_MASKED_EQ, flag, flag}});
    }
    for (const char* name : fileChangingCalls)
        filter.deny(refused, name);

    filter.deny(notImplemented, "openat2");
    filter.deny(notImplemented, "clone3");

    // Threads (the resolver's) are allowed; new processes are not.
    filter.deny(notPermitted, "clone",
                {{cloneFlagsArgument, SCMP_CMP_MASKED_EQ, std::uint64_t(CLONE_THREAD), 0}});
    for (const char* name : forbiddenCalls)
        filter.deny(notPermitted, name);
    // The request is an unsigned int: the upper half of the register does not count.
    for (const std::uint64_t request : {TIOCSTI, TIOCLINUX})
        filter.deny(notPermitted, "ioctl", {{1, SCMP_CMP_MASKED_EQ, 0xffffffffULL, request}});
    const auto self = std::uint64_t(getpid());
    for (const char* name : signallingCalls)
        filter.deny(notPermitted, name, {{0, SCMP_CMP_NE, self, 0}});

    return filter.load();
}

}  // namespace helper::detail
