#include "confine/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace helper::detail {

namespace {

ConfinementFailure failed(const char* step, int number = errno)
{
    return {ConfinementFailure::Kind::Setup, step, {}, number};
}

// The three capability sets, as the kernel's two 32-bit words each (version 3).
struct CapabilitySets {
    __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3]{};

    bool empty() const
    {
        for (const auto& word : words)
            if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0)
                return false;
        return true;
    }
    bool effective(int capability) const
    {
        return (words[capability / 32].effective & (1U << (capability % 32))) != 0;
    }
};

// The calling thread's sets; the raw call, which glibc does not wrap.
bool readCapabilities(CapabilitySets& sets)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, sets.words) == 0;
}

bool writeCapabilities(const CapabilitySets& sets)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, sets.words) == 0;
}

// The highest capability this kernel knows: its own word for it, or, where /proc does not say,
// the last one the bounding set can be asked about.
int lastCapability()
{
    std::ifstream file("/proc/sys/kernel/cap_last_cap");
    int last = -1;
    if (file >> last && last >= 0)
        return last;
    last = 0;
    while (prctl(PR_CAPBSET_READ, static_cast<unsigned long>(last + 1), 0, 0, 0) >= 0)
        ++last;
    return last;
}

bool anyIdIsRoot()
{
    uid_t users[3];
    gid_t groups[3];
    if (getresuid(&users[0], &users[1], &users[2]) != 0 ||
        getresgid(&groups[0], &groups[1], &groups[2]) != 0)
        return true;  // cannot tell: taken as root, and the steps will say what fails
    for (int i = 0; i < 3; ++i)
        if (users[i] == 0 || groups[i] == 0)
            return true;
    return false;
}

}  // namespace

std::optional<ConfinementFailure> giveUpPrivileges()
{
    CapabilitySets held;
    if (!readCapabilities(held))
        return failed("capget");

    if (held.effective(CAP_SETPCAP)) {
        constexpr unsigned long locked = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED |
                                         SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
                                         SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                                         SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
        if (prctl(PR_SET_SECUREBITS, locked, 0, 0, 0) != 0)
            return failed("prctl(PR_SET_SECUREBITS)");
        for (int capability = 0, last = lastCapability(); capability <= last; ++capability)
            if (prctl(PR_CAPBSET_DROP, static_cast<unsigned long>(capability), 0, 0, 0) != 0)
                return failed("prctl(PR_CAPBSET_DROP)");
    }
    // Kernels before 4.3 have no ambient set: nothing to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failed("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");

    if (anyIdIsRoot()) {
        if (setgroups(0, nullptr) != 0)
            return failed("setgroups");
        if (setresgid(unprivilegedId, unprivilegedId, unprivilegedId) != 0)
            return failed("setresgid");
        if (setresuid(unprivilegedId, unprivilegedId, unprivilegedId) != 0)
            return failed("setresuid");
    }
    if (!writeCapabilities(CapabilitySets{}))
        return failed("capset");

    CapabilitySets left;
    if (!readCapabilities(left))
        return failed("capget");
    if (!left.empty() || anyIdIsRoot())
        return failed("privileges check", EPERM);
    return std::nullopt;
}

}  // namespace helper::detail
