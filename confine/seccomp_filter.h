#pragma once
// The download helper's seccomp filter (libseccomp): an allow-list. The calls a download makes
// once the helper has confined itself are allowed, some only with the arguments a download gives
// them; the list is confine/download_calls.cpp, in one place. Everything else fails with ENOSYS,
// as on a kernel that lacks the call, so that a newer C library or OpenSSL that tries one falls
// back to what it did before instead of failing; a call that only an attack makes (exec, ptrace,
// reading or writing another process's memory) kills the process (SIGSYS), and so does a call of
// another architecture (x32, i386).

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include <seccomp.h>

#include "link/confinement_report.h"

namespace helper::detail {

// What the filter does with a call that matches a rule.
struct CallAction {
    enum class Kind { Allow, Refuse, Kill };
    Kind kind = Kind::Allow;
    int refusal = 0;  // the errno, for Refuse
};

// One rule of the list: `call` is answered with `action` when one of the alternatives of `when`
// holds (each a conjunction of comparisons of its arguments); always, without any.
struct CallRule {
    const char* call;
    CallAction action;
    std::vector<std::vector<scmp_arg_cmp>> when;
};

// The rules, in confine/download_calls.cpp.
const std::vector<CallRule>& downloadCalls();

// The alternatives a rule's `when` is built of. Arguments count from 0; the comparisons hold on
// the whole 64-bit register, so that a value whose upper half the kernel would drop matches no
// rule that allows it.
using Alternatives = std::vector<std::vector<scmp_arg_cmp>>;
// `argument` is one of `values`.
Alternatives oneOf(unsigned argument, std::initializer_list<std::uint64_t> values);
// `argument` is none of `values` (ascending, the gaps between them small).
Alternatives noneOf(unsigned argument, std::initializer_list<std::uint64_t> values);
// `argument & mask` is `value`.
Alternatives masked(unsigned argument, std::uint64_t mask, std::uint64_t value);
// `argument & mask` is not `value`.
Alternatives notMasked(unsigned argument, std::uint64_t mask, std::uint64_t value);
// `argument` has at least one bit of `bits` set.
Alternatives anyBitOf(unsigned argument, std::uint64_t bits);
// Both hold: every alternative of one with every alternative of the other.
Alternatives both(const Alternatives& one, const Alternatives& other);

// Loads the filter for the calling thread and its later children. Gives the errno the kernel, or a
// tool running the helper, refused seccomp filters with (0: applied), or the step that failed in
// building the filter.
std::variant<int, ConfinementFailure> filterSystemCalls();

}  // namespace helper::detail
