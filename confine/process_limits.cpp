#include "confine/process_limits.h"

#include "confine/confinement.h"

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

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

// The private writable memory mapped now (VmData, which RLIMIT_DATA bounds), in bytes; nothing
// when /proc does not say.
std::optional<std::uint64_t> dataMapped()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view key = "VmData:";
        if (line.rfind(key, 0) != 0)
            continue;
        const std::size_t digits = line.find_first_not_of(" \t", key.size());
        std::uint64_t kibibytes = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), kibibytes).ec !=
                std::errc())
            return std::nullopt;
        return kibibytes * 1024;
    }
    return std::nullopt;
}

// The kernel ends this process first when memory runs out.
bool endFirstWhenMemoryRunsOut()
{
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr char most[] = "1000";
    const bool written = write(fd, most, sizeof most - 1) == ssize_t(sizeof most - 1);
    const int error = errno;
    close(fd);
    errno = error;
    return written;
}

}  // namespace

std::optional<ConfinementFailure> limitResources(std::optional<std::uint64_t> fileSizeBound)
{
    if (!endFirstWhenMemoryRunsOut())
        return failed("write /proc/self/oom_score_adj");
    if (!lowerTo(RLIMIT_CPU, processorSeconds))
        return failed("setrlimit(RLIMIT_CPU)");
    const std::optional<std::uint64_t> mapped = dataMapped();
    if (!mapped) {
        errno = ENOENT;
        return failed("read VmData of /proc/self/status");
    }
    if (!lowerTo(RLIMIT_DATA, std::min(*mapped, std::numeric_limits<rlim_t>::max() - dataHeadroom) +
                                  dataHeadroom))
        return failed("setrlimit(RLIMIT_DATA)");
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
