#include "confine/confinement.h"

#include "confine/landlock_rules.h"
#include "confine/privileges.h"
#include "confine/process_limits.h"
#include "confine/seccomp_filter.h"
#include "link/readable_paths.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace helper {

namespace {

constexpr const char* landlockAbiSwitch = "TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI";
constexpr const char* seccompSwitch = "TOVANEL_INTERNAL_SANDBOX_SECCOMP";

// `number` is read at the call, before the step's text is made: making it may change errno.
ConfinementFailure setupFailure(const char* step, int number = errno)
{
    return {ConfinementFailure::Kind::Setup, step, {}, number};
}

// What the internal switches leave of the confinement; unset, all of it.
struct Layers {
    int landlockAbiCap = newestLandlockAbi;
    bool seccomp = true;
};

std::variant<Layers, ConfinementFailure> layersFromSwitches()
{
    Layers layers;
    if (const char* value = std::getenv(landlockAbiSwitch)) {
        const std::string_view text(value);
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), layers.landlockAbiCap);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
            layers.landlockAbiCap < 0)
            return setupFailure(landlockAbiSwitch, EINVAL);
    }
    if (const char* value = std::getenv(seccompSwitch)) {
        if (std::strcmp(value, "0") != 0)
            return setupFailure(seccompSwitch, EINVAL);
        layers.seccomp = false;
    }
    return layers;
}

// Landlock binds the calling thread and its later children only: a thread started before would
// stay free.
std::optional<ConfinementFailure> checkOnlyThread()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view key = "Threads:";
        if (line.rfind(key, 0) != 0)
            continue;
        const std::size_t digits = line.find_first_not_of(" \t", key.size());
        int threads = 0;
        if (digits != std::string::npos)
            std::from_chars(line.data() + digits, line.data() + line.size(), threads);
        if (threads == 1)
            return std::nullopt;
        return setupFailure("only-thread check", EBUSY);
    }
    return setupFailure("read /proc/self/status", ENOENT);
}

// Which of the required files exist before confining: only those, and the ones that must
// exist anyway, have to open afterwards.
std::vector<bool> presentFiles()
{
    std::vector<bool> present;
    for (const detail::RequiredFile& file : detail::requiredFiles()) {
        struct stat status {};
        present.push_back(stat(file.path, &status) == 0);
    }
    return present;
}

std::optional<ConfinementFailure> openRequiredFiles(const std::vector<bool>& presentBefore)
{
    const auto& files = detail::requiredFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = open(files[i].path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        if (presentBefore[i] || files[i].mustExist)
            return ConfinementFailure{ConfinementFailure::Kind::SystemFileUnreadable, "open",
                                      files[i].path, errno};
    }
    return std::nullopt;
}

}  // namespace

ConfinementResult confine(const ConfinementOptions& options)
{
    const auto switches = layersFromSwitches();
    if (const auto* failure = std::get_if<ConfinementFailure>(&switches))
        return *failure;
    const Layers layers = std::get<Layers>(switches);
    if (auto failure = checkOnlyThread())
        return *failure;
    const std::vector<bool> present = presentFiles();

    // Before Landlock, which closes /proc/self to writing (oom_score_adj).
    if (auto failure = detail::limitResources(options.fileSizeBound))
        return *failure;
    // Landlock and seccomp filters need it without privileges; it also keeps set-user-ID
    // programs from gaining any, should an exec ever get through.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return setupFailure("prctl(PR_SET_NO_NEW_PRIVS)");
    if (auto failure = detail::giveUpPrivileges())
        return *failure;
    // After the change of ids, which clears it.
    if (options.parentDeathSignal &&
        prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(*options.parentDeathSignal)) != 0)
        return setupFailure("prctl(PR_SET_PDEATHSIG)");

    Confinement applied;
    const auto landlock = detail::restrictWithLandlock(layers.landlockAbiCap);
    if (const auto* failure = std::get_if<ConfinementFailure>(&landlock))
        return *failure;
    applied.landlockAbi = std::get<int>(landlock);

    if (layers.seccomp) {
        const auto seccomp = detail::filterSystemCalls();
        if (const auto* failure = std::get_if<ConfinementFailure>(&seccomp))
            return *failure;
        applied.seccompRefusal = std::get<int>(seccomp);
        applied.seccomp = applied.seccompRefusal == 0;
    }

    if (auto failure = openRequiredFiles(present))
        return *failure;
    return applied;
}

}  // namespace helper
