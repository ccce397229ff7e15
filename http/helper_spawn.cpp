/*
 * Finds the helper's program, starts it with one end of a socket pair, and later kills or reaps
 * it. The child's descriptors, signals and process group are described beforehand in SpawnSetup
 * and applied by posix_spawn, so no code of the program runs between fork and exec. A spawned pid
 * stays the caller's to reap, through endHelper or a reapHelper that gives a status.
 */
#include "http/helper_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace download_helper {

namespace {

// The spawn's file actions and attributes, released however the spawn ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::optional<std::string> besideProgram(const std::string& relative, SpawnError& error)
{
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
    // readlink neither ends the text with a null nor reports truncation, so a completely filled
    // buffer counts as too long: 4095 bytes pass, 4096 do not.
    if (length < 0 || static_cast<std::size_t>(length) >= program.size()) {
        error = SpawnError{"cannot read", "/proc/self/exe", length < 0 ? errno : ENAMETOOLONG};
        return std::nullopt;
    }
    program.resize(static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        error = SpawnError{"cannot read", "/proc/self/exe", ENOTDIR};
        return std::nullopt;
    }
    // The slash is kept: "/opt/a/bin/prog" with "../lib/h" gives "/opt/a/bin/../lib/h".
    return program.substr(0, slash + 1) + relative;
}

std::optional<SpawnedHelper>
spawnHelper(const std::string& path, const std::vector<std::string>& environment, SpawnError& error)
{
    auto ends = Channel::pair(error);
    if (!ends)
        return std::nullopt;
    // The helper's end must not already be descriptor 3: dup2 onto itself would leave it
    // close-on-exec.
    OwnedFd helperEnd = ends->second.release();
    // Descriptors 0 to 2 are moved too, since the /dev/null opens below would replace the socket
    // before it is duplicated.
    if (helperEnd.get() <= controlDescriptor) {
        const int moved = ::fcntl(helperEnd.get(), F_DUPFD_CLOEXEC, controlDescriptor + 1);
        if (moved < 0) {
            error = SpawnError{"cannot move", "fcntl", errno};
            return std::nullopt;
        }
        helperEnd.reset(moved);
    }

    SpawnSetup setup;
    // The actions run in the child in this order: the dup2 must come before the closing from 4 up,
    // which also closes the socket's original number.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, helperEnd.get(), controlDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, controlDescriptor + 1);
    sigset_t signals;
    sigfillset(&signals);
    // Ignored signals would otherwise stay ignored across exec.
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETPGROUP);

    std::string parent = std::to_string(::getpid());
    std::string program = path;
    char* argv[] = {program.data(), parent.data(), nullptr};
    std::vector<std::string> variables = environment;
    // These pointers lead into `variables`, which must stay unchanged until the spawn returns.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno.
    if (const int failed =
            ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
        failed != 0) {
        error = SpawnError{"cannot start", path, failed};
        return std::nullopt;
    }
    // On return `helperEnd` closes the program's copy of the helper's end; were it kept open, the
    // helper's exit would not show as a hang-up.
    SpawnedHelper spawned;
    spawned.pid = pid;
    spawned.channel = std::move(ends->first);
    return spawned;
}

void endHelper(pid_t pid)
{
    // kill would take 0 as the caller's own process group and -1 as every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

std::optional<int> reapHelper(pid_t pid, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Checks before looking at the clock, so a time-out of 0 still reaps a helper that has already
    // ended. After a time-out the pid is still to be reaped; after a status it may be reused and
    // must not be passed to endHelper.
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return status;
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace download_helper
