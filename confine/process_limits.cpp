#include "confine/process_limits.h"

#include "confine/confinement.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

namespace helper::detail {

namespace {

ConfinementFailure failed(const char* step)
{
    const int number = errno;  // before the step's text is made, which may change it
    return {ConfinementFailure::Kind::Setup, step, {}, number};
}

// Lowers both the soft and the hard limit to `ceiling` where they are higher; never raises one.
bool lowerTo(int resource, rlim_t ceiling)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_cur = std::min(limit.rlim_cur, ceiling);
    limit.rlim_max = std::min(limit.rlim_max, ceiling);
    return setrlimit(resource, &limit) == 0;
}

}  // namespace

std::optional<ConfinementFailure> limitResources(std::optional<std::uint64_t> fileSizeBound)
{
    if (!lowerTo(RLIMIT_CORE, 0))
        return failed("setrlimit(RLIMIT_CORE)");
    if (!lowerTo(RLIMIT_NOFILE, descriptorLimit))
        return failed("setrlimit(RLIMIT_NOFILE)");
    if (fileSizeBound) {
        const std::uint64_t most = std::numeric_limits<rlim_t>::max() - fileSizeHeadroom;
        if (!lowerTo(RLIMIT_FSIZE, std::min(*fileSizeBound, most) + fileSizeHeadroom))
            return failed("setrlimit(RLIMIT_FSIZE)");
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        return failed("sigaction(SIGXFSZ)");
    return std::nullopt;
}

}  // namespace helper::detail

namespace helper {

std::optional<int> followFileSizeLimit(std::optional<std::uint64_t> programsLimit)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return errno;
    // The hard limit is the confinement's ceiling (or lower): the soft one goes no higher.
    limit.rlim_cur =
        programsLimit ? std::min<rlim_t>(*programsLimit, limit.rlim_max) : limit.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return errno;
    return std::nullopt;
}

}  // namespace helper
