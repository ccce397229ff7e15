#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pointers lead into `strings`, which must outlive the result and stay unchanged; the closing
// null marks the end of the array for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Never negative, because poll would take a negative time-out as "wait for ever". Less than a
// millisecond left counts as 0.
std::chrono::milliseconds leftUntil(Clock::time_point deadline)
{
    return std::max(0ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// An ended child's wait status as a shell reports it.
int shellCode(int status)
{
    // Exit code 3 stays 3; death by SIGKILL (9) becomes 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::vector<std::string> environmentWithout(const std::vector<std::string>& dropped,
                                            const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // "LANG=C" gives "LANG"; an entry without '=' is compared whole.
        const std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end())
            env.emplace_back(entry);
    }
    // Names in `extra` are not compared with those kept, so a variable to be replaced must be
    // listed in `dropped` as well.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env,
                   const SpawnOptions& options, std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. A descriptor made by dup2
    // is not close-on-exec, so the stream survives into the program even when its source was
    // opened with O_CLOEXEC.
    if (options.stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdinFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderrFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                         options.stderrPath.empty() ? "/dev/null"
                                                                    : options.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.closeInChild >= 0)
        posix_spawn_file_actions_addclose(&actions, options.closeInChild);
    // Added after the opens, so a relative stderrPath is resolved in the caller's directory, not
    // in workingDirectory.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

std::optional<int> waitForStatus(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // A process descriptor wakes the wait the moment the child ends (benchmarks time exits with
    // it); the polling loop below remains for a kernel without one.
    const int exited = int(syscall(SYS_pidfd_open, pid, 0));
    if (exited >= 0) {
        pollfd p{exited, POLLIN, 0};
        // A signal restarts the poll with the time then left, so interruptions do not move the
        // deadline. The poll reaps nothing; waitpid below does.
        while (poll(&p, 1, int(leftUntil(deadline).count())) < 0 && errno == EINTR) {}
        close(exited);
    }
    // waitpid is tried before the clock is looked at, so a time-out of 0 still collects a child
    // that has already ended; running() relies on this.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        // A waitpid error, such as for a process already reaped, gives nothing at once, just as a
        // time-out does.
        if (done < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(exited >= 0 ? 1ms : 20ms);
    }
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto status = waitForStatus(pid, timeout);
    return status ? std::optional(shellCode(*status)) : std::nullopt;
}

void endChild(pid_t pid)
{
    // kill would send the signal to the caller's whole process group for 0, and to every process
    // it may signal for -1.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // This wait also reaps the child, so no zombie stays behind. Both waits together can take
    // about 6 seconds.
    if (!waitForExit(pid, 3s)) {
        kill(pid, SIGKILL);
        waitForExit(pid, 3s);
    }
}

// The source is left with -1, so its destructor has nothing to end.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    // Without this test, assigning an object to itself would end its own child.
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

bool ChildProcess::start(std::vector<std::string> argv, std::vector<std::string> env,
                         const SpawnOptions& options, std::string& error)
{
    end();
    // A failed start stores -1, so the object then holds no child.
    pid_ = spawnProgram(std::move(argv), std::move(env), options, error);
    return pid_ > 0;
}

std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds timeout)
{
    const auto status = pid_ > 0 ? waitForStatus(pid_, timeout) : std::nullopt;
    // Once reaped, the number may be given to another process, which a later end() would otherwise
    // signal.
    if (status)
        pid_ = -1;
    return status;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto status = waitStatus(timeout);
    return status ? std::optional(shellCode(*status)) : std::nullopt;
}

bool ChildProcess::running()
{
    // A child found ended here is reaped and its status dropped, so a caller that needs the exit
    // code must get it from wait or waitStatus first.
    return pid_ > 0 && !waitStatus(0ms);
}

void ChildProcess::end()
{
    endChild(pid_);
    pid_ = -1;
}

Finished runToEnd(std::vector<std::string> argv, std::vector<std::string> env,
                  std::chrono::milliseconds timeout, const std::string& workingDirectory)
{
    Finished finished;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        finished.errors = std::string("pipe: ") + std::strerror(errno);
        return finished;
    }
    SpawnOptions options;
    options.workingDirectory = workingDirectory;
    options.stdoutFd = out[1];
    options.stderrFd = err[1];
    std::string error;
    const pid_t pid = spawnProgram(std::move(argv), std::move(env), options, error);
    // The parent's write ends must go, or the reads below would never see the end of the streams.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        finished.errors = error;
        return finished;
    }
    // Both streams are read until the child closes them, so a full pipe never stalls it.
    const auto deadline = Clock::now() + timeout;
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&finished.output, &finished.errors};
    int open = 2;
    // A descendant that keeps a stream open holds this loop until the deadline, even after the
    // child itself has ended.
    while (open > 0 && leftUntil(deadline) > 0ms) {
        if (poll(streams, 2, int(leftUntil(deadline).count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a stream set to -1 below takes no further part.
            // Any event leads to a read, as a hang-up may come without POLLIN.
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(streams[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, std::size_t(n));
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0)
            close(stream.fd);
    // A child that closed its streams close to the deadline still gets time to exit: with 20 ms
    // left it has 100 ms, with 5 s left it has 5 s. Otherwise it is ended and exitCode stays -1,
    // with the text read so far kept.
    if (const auto code = waitForExit(pid, std::max(leftUntil(deadline), 100ms)))
        finished.exitCode = *code;
    else
        endChild(pid);
    return finished;
}

namespace {

// /proc/PID/stat: "PID (NAME) STATE PPID ...", the name in parentheses holding any character.
struct StatLine {
    ProcessEntry entry;
    pid_t parent = -1;
};

std::optional<StatLine> statOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    const std::size_t open = line.find('(');
    // The last ')' ends the name, as the name may hold one too: "7 (a) b) S 1" gives "a) b", then
    // state S and parent 1.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    StatLine stat;
    stat.entry.pid = pid;
    stat.entry.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> stat.entry.state >> stat.parent;
    if (!rest)
        return std::nullopt;
    return stat;
}

}  // namespace

std::vector<ProcessEntry> childrenOf(pid_t parent)
{
    std::vector<ProcessEntry> children;
    std::error_code error;
    // With an error code passed, a /proc that cannot be opened gives an empty list and no
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may vanish between the listing and this read; statOf then gives nothing and it
        // is left out.
        if (const auto stat = statOf(static_cast<pid_t>(std::stol(name)));
            stat && stat->parent == parent)
            children.push_back(stat->entry);
    }
    return children;
}

std::vector<ProcessEntry> downloadHelpersOf(pid_t parent)
{
    std::vector<ProcessEntry> helpers;
    for (const ProcessEntry& child : childrenOf(parent))
        if (child.name == downloadHelperName)
            helpers.push_back(child);
    return helpers;
}

std::optional<ProcessEntry> processNow(pid_t pid)
{
    if (const auto stat = statOf(pid))
        return stat->entry;
    return std::nullopt;
}

}  // namespace testkit
