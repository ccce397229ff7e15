#include "link/helper_spawn.h"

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

// The folder of the program's file, held open. /proc/self/exe names the file as seen from the
// calling thread's root and mount namespace: once a thread enters a namespace of its own (or a
// chroot's root is a bind mount and the thread unshares its mounts), the same link gives a path
// from another root, one that leads nowhere from where the thread now is. So the folder is looked
// up once, before main runs, and the helper is later started relative to the descriptor, which
// keeps naming the same folder whatever the thread's root or namespace.
struct ProgramFolder {
    OwnedFd descriptor;  // O_PATH; none when it could not be found
    std::string path;    // with its final slash, as it was when it was found
    SpawnError error;    // why it could not be found
};

ProgramFolder findProgramFolder()
{
    ProgramFolder folder;
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
    if (length < 0 || static_cast<std::size_t>(length) >= program.size()) {
        folder.error =
            SpawnError{"cannot read", "/proc/self/exe", length < 0 ? errno : ENAMETOOLONG};
        return folder;
    }
    program.resize(static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        folder.error = SpawnError{"cannot read", "/proc/self/exe", ENOTDIR};
        return folder;
    }
    folder.path = program.substr(0, slash + 1);
    const int descriptor = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        folder.error = SpawnError{"cannot open", folder.path, errno};
    folder.descriptor.reset(descriptor);
    return folder;
}

const ProgramFolder& programFolder()
{
    static const ProgramFolder folder = findProgramFolder();
    return folder;
}

// Found while the program starts, before any of its code can enter a namespace.
[[maybe_unused]] const ProgramFolder& foundAtStart = programFolder();

}  // namespace

std::optional<HelperFile> besideProgram(const std::string& relative, SpawnError& error)
{
    const ProgramFolder& folder = programFolder();
    if (folder.descriptor.get() < 0) {
        error = folder.error;
        return std::nullopt;
    }
    return HelperFile{folder.descriptor.get(), relative, folder.path + relative};
}

std::optional<SpawnedHelper>
spawnHelper(const std::string& path, const std::vector<std::string>& environment, SpawnError& error)
{
    return spawnHelper(HelperFile{AT_FDCWD, path, path}, environment, error);
}

std::optional<SpawnedHelper> spawnHelper(const HelperFile& helper,
                                         const std::vector<std::string>& environment,
                                         SpawnError& error)
{
    auto ends = Channel::pair(error);
    if (!ends)
        return std::nullopt;
    // The helper's end must not already be descriptor 3: dup2 onto itself would leave it
    // close-on-exec.
    OwnedFd helperEnd = ends->second.release();
    if (helperEnd.get() <= controlDescriptor) {
        const int moved = ::fcntl(helperEnd.get(), F_DUPFD_CLOEXEC, controlDescriptor + 1);
        if (moved < 0) {
            error = SpawnError{"cannot move", "fcntl", errno};
            return std::nullopt;
        }
        helperEnd.reset(moved);
    }

    SpawnSetup setup;
    // Into the folder the name is relative to, first: its descriptor may be one of 0-3, which the
    // actions after this one replace. The name is then found from there however the spawning
    // thread's root or namespace changed.
    if (helper.folder != AT_FDCWD)
        posix_spawn_file_actions_addfchdir_np(&setup.actions, helper.folder);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, helperEnd.get(), controlDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, controlDescriptor + 1);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETPGROUP);

    std::string parent = std::to_string(::getpid());
    std::string program = helper.path;
    char* argv[] = {program.data(), parent.data(), nullptr};
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (const int failed = ::posix_spawn(&pid, helper.name.c_str(), &setup.actions,
                                         &setup.attributes, argv, envp.data());
        failed != 0) {
        error = SpawnError{"cannot start", helper.path, failed};
        return std::nullopt;
    }
    SpawnedHelper spawned;
    spawned.pid = pid;
    spawned.channel = std::move(ends->first);
    return spawned;
}

void endHelper(pid_t pid)
{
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
