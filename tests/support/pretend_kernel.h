#pragma once
// Makes the kernel look, to the calling thread and every process it starts from then on, as if it
// lacked Landlock (its calls give ENOSYS, as on a kernel built or booted without it) or refused
// seccomp filters (seccomp() and prctl(PR_SET_SECCOMP) give EINVAL, as under valgrind or in a
// container that forbids nested filters), through a seccomp filter of its own. A plain BPF
// program, not libseccomp, which would ask the kernel what it supports before the pretence starts
// and keep the answer. Sets PR_SET_NO_NEW_PRIVS, which the filter needs. Link tovanel_testkit.

#include <string_view>

namespace testkit {

// `layer` is "landlock" or "seccomp"; false when it is neither or the filter cannot be loaded.
bool pretendKernelWithout(std::string_view layer);

}  // namespace testkit
