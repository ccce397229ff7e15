#include "confine/seccomp_filter.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace helper::detail {

Alternatives oneOf(unsigned argument, std::initializer_list<std::uint64_t> values)
{
    Alternatives alternatives;
    for (const std::uint64_t value : values)
        alternatives.push_back({{argument, SCMP_CMP_EQ, value, 0}});
    return alternatives;
}

// libseccomp takes one comparison of an argument in a rule, so the values below, between and above
// the given ones are alternatives of their own.
Alternatives noneOf(unsigned argument, std::initializer_list<std::uint64_t> values)
{
    Alternatives alternatives;
    std::optional<std::uint64_t> next;  // the lowest value not yet covered
    for (const std::uint64_t value : values) {
        if (!next) {
            if (value > 0)
                alternatives.push_back({{argument, SCMP_CMP_LT, value, 0}});
        } else {
            for (std::uint64_t between = *next; between < value; ++between)
                alternatives.push_back({{argument, SCMP_CMP_EQ, between, 0}});
        }
        next = value + 1;
    }
    if (next)
        alternatives.push_back({{argument, SCMP_CMP_GT, *next - 1, 0}});
    return alternatives;
}

Alternatives masked(unsigned argument, std::uint64_t mask, std::uint64_t value)
{
    return {{{argument, SCMP_CMP_MASKED_EQ, mask, value}}};
}

Alternatives anyBitOf(unsigned argument, std::uint64_t bits)
{
    Alternatives alternatives;
    for (std::uint64_t bit = 1; bit != 0; bit <<= 1)
        if ((bits & bit) != 0)
            alternatives.push_back({{argument, SCMP_CMP_MASKED_EQ, bit, bit}});
    return alternatives;
}

// A bit of the mask that `value` has clear is set, or one that it has set is clear.
Alternatives notMasked(unsigned argument, std::uint64_t mask, std::uint64_t value)
{
    Alternatives alternatives = anyBitOf(argument, mask & ~value);
    for (std::uint64_t bit = 1; bit != 0; bit <<= 1)
        if ((mask & value & bit) != 0)
            alternatives.push_back({{argument, SCMP_CMP_MASKED_EQ, bit, 0}});
    return alternatives;
}

Alternatives both(const Alternatives& one, const Alternatives& other)
{
    Alternatives alternatives;
    for (const auto& first : one)
        for (const auto& second : other) {
            auto joined = first;
            joined.insert(joined.end(), second.begin(), second.end());
            alternatives.push_back(std::move(joined));
        }
    return alternatives;
}

namespace {

// The filter as it is built; the first step that failed is kept and reported at load.
class Filter {
public:
    explicit Filter(std::uint32_t defaultAction) : context_(seccomp_init(defaultAction))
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

    void add(const CallRule& rule, std::uint32_t action)
    {
        if (!ready())
            return;
        const int number = seccomp_syscall_resolve_name(rule.call);
        if (number == __NR_SCMP_ERROR) {
            fail(std::string("seccomp_syscall_resolve_name ") + rule.call, EINVAL);
            return;
        }
        // A call this architecture does not have (poll on arm64, mmap2 on amd64): nothing to add.
        if (number < 0)
            return;
        const Alternatives always = {{}};
        for (const auto& conditions : rule.when.empty() ? always : rule.when) {
            const int rc = seccomp_rule_add_array(context_, action, number,
                                                  unsigned(conditions.size()), conditions.data());
            if (rc < 0) {
                fail(std::string("seccomp_rule_add ") + rule.call, -rc);
                return;
            }
        }
    }

    // Loads the filter: 0 when applied, else the errno of the kernel's refusal.
    std::variant<int, ConfinementFailure> load()
    {
        if (failure_)
            return *failure_;
        const int rc = seccomp_load(context_);
        return rc < 0 ? -rc : 0;
    }

private:
    bool ready() const { return !failure_; }

    void fail(std::string step, int number)
    {
        if (!failure_)
            failure_ =
                ConfinementFailure{ConfinementFailure::Kind::Setup, std::move(step), {}, number};
    }

    scmp_filter_ctx context_;
    std::optional<ConfinementFailure> failure_;
};

}  // namespace

std::variant<int, ConfinementFailure> filterSystemCalls()
{
    // Killing the whole process needs API level 3; below it (valgrind reports 1), the thread.
    const std::uint32_t kill =
        seccomp_api_get() >= 3 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_KILL_THREAD;

    Filter filter(SCMP_ACT_ERRNO(ENOSYS));
    filter.setAttribute(SCMP_FLTATR_ACT_BADARCH, kill);
    // seccomp_load's failure as the kernel's errno, not libseccomp's ECANCELED.
    filter.setAttribute(SCMP_FLTATR_API_SYSRAWRC, 1);
    for (const CallRule& rule : downloadCalls()) {
        switch (rule.action.kind) {
        case CallAction::Kind::Allow: filter.add(rule, SCMP_ACT_ALLOW); break;
        case CallAction::Kind::Refuse:
            filter.add(rule, SCMP_ACT_ERRNO(std::uint32_t(rule.action.refusal)));
            break;
        case CallAction::Kind::Kill: filter.add(rule, kill); break;
        }
    }
    return filter.load();
}

}  // namespace helper::detail
