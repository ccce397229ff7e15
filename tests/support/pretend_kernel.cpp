/*
 * Builds a classic BPF program instruction by instruction, the chosen layer's refusals first and a
 * final allow last, then loads it into the calling thread.
 */
#include "tests/support/pretend_kernel.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

bool pretendKernelWithout(std::string_view layer)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const auto refuse = [&program](std::uint32_t call, std::uint32_t error) {
        // Jump counts are relative: a match (0) falls into the errno return below, a mismatch (1)
        // skips it to the next check.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
    };
    if (layer == "landlock") {
        for (const long call :
             {SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self})
            refuse(std::uint32_t(call), ENOSYS);
    } else if (layer == "seccomp") {
        refuse(SYS_seccomp, EINVAL);
        // prctl(PR_SET_SECCOMP, ...): the first argument's lower half.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3));
        // Overwrites the call number in the accumulator, so no further check by call number can
        // follow; calls other than prctl have already jumped 3 ahead, to the final allow.
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL));
    } else {
        return false;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // The order matters: without no_new_privs, an unprivileged thread's filter is refused with
    // EACCES.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace testkit
