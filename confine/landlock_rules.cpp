#include "confine/landlock_rules.h"

#include "link/readable_paths.h"

#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace helper::detail {

namespace {

// Debian 12's <linux/landlock.h> knows ABI 1 and 2: the later rights and the ruleset's later
// fields are the kernel's fixed values, spelled here.
constexpr std::uint64_t fsRightsOfAbi1 = (1ULL << 13) - 1;    // EXECUTE through MAKE_SYM
constexpr std::uint64_t fsRefer = 1ULL << 13;                 // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;              // ABI 3
constexpr std::uint64_t fsIoctlDevice = 1ULL << 15;           // ABI 5
constexpr std::uint64_t netBindTcp = 1ULL << 0;               // ABI 4
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;              // ABI 6

constexpr std::uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t readDirectory = LANDLOCK_ACCESS_FS_READ_DIR;

// struct landlock_ruleset_attr as of ABI 6. An older kernel takes it whole as long as the fields
// it does not know are zero.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;  // ABI 4
    std::uint64_t scoped = 0;            // ABI 6
};

// Every right of `abi`: each is denied unless a rule allows it.
RulesetAttributes handledAt(int abi)
{
    RulesetAttributes handled;
    handled.handledAccessFs = fsRightsOfAbi1;
    if (abi >= 2)
        handled.handledAccessFs |= fsRefer;
    if (abi >= 3)
        handled.handledAccessFs |= fsTruncate;
    if (abi >= 5)
        handled.handledAccessFs |= fsIoctlDevice;
    // Connecting stays free: a page's host and its redirects may be anywhere.
    if (abi >= 4)
        handled.handledAccessNet = netBindTcp;
    if (abi >= 6)
        handled.scoped = scopeAbstractUnixSocket | scopeSignal;
    return handled;
}

// The kernel's ABI; 0 where it has no Landlock (not built in, or not enabled at boot), -1 with
// errno set on any other failure.
int kernelAbi()
{
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi >= 0)
        return int(abi);
    return errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
}

ConfinementFailure failed(const char* step, const std::string& path = {})
{
    const int number = errno;  // before the texts are made, which may change it
    return {ConfinementFailure::Kind::Setup, step, path, number};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Lets the ruleset read beneath `path`. A path that cannot be opened gets no rule: there is
// nothing there to read, and requiredFiles() catches a file that matters.
std::optional<ConfinementFailure> allowReading(int ruleset, const std::string& path)
{
    const Descriptor beneath(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (beneath.get() < 0)
        return std::nullopt;
    struct stat status {};
    if (fstat(beneath.get(), &status) != 0)
        return failed("fstat", path);
    // A rule on a file may hold only the rights that apply to files.
    landlock_path_beneath_attr rule{};
    rule.allowed_access = S_ISDIR(status.st_mode) ? readFile | readDirectory : readFile;
    rule.parent_fd = beneath.get();
    if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        return failed("landlock_add_rule", path);
    return std::nullopt;
}

}  // namespace

std::variant<int, ConfinementFailure> restrictWithLandlock(int abiCap)
{
    if (abiCap <= 0)
        return 0;
    const int kernel = kernelAbi();
    if (kernel < 0)
        return failed("landlock_create_ruleset(LANDLOCK_CREATE_RULESET_VERSION)");
    const int abi = std::min({kernel, abiCap, newestLandlockAbi});
    if (abi == 0)
        return 0;
    const RulesetAttributes attributes = handledAt(abi);
    const Descriptor ruleset(
        int(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (ruleset.get() < 0)
        return failed("landlock_create_ruleset");
    for (const std::string& path : readablePaths())
        if (auto failure = allowReading(ruleset.get(), path))
            return *failure;
    if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
        return failed("landlock_restrict_self");
    return abi;
}

}  // namespace helper::detail
