#pragma once
// Child processes for tests and benchmarks that run real programs (the built tovanel, Xvfb,
// xdotool, a window manager, curl): started with posix_spawn in an environment the caller
// chooses, waited for with a bound, ended when the caller is done. Link tovanel_testkit.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// The test's own environment without the variables named in `dropped`, then `extra`
// ("NAME=value" each).
std::vector<std::string> environmentWithout(const std::vector<std::string>& dropped,
                                            const std::vector<std::string>& extra);

struct SpawnOptions {
    std::string workingDirectory;  // empty: the test's own
    int stdinFd = -1;              // -1: /dev/null
    int stdoutFd = -1;             // -1: /dev/null
    int stderrFd = -1;             // -1: stderrPath
    std::string stderrPath;        // empty: /dev/null
    int closeInChild = -1;         // a descriptor the child must not keep (a pipe's other end)
};

// Starts a program found on PATH (or by its path); gives its process id, or
// -1 and an error text.
pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env,
                   const SpawnOptions& options, std::string& error);

// The child's wait status (for WIFEXITED, WTERMSIG, ...) once it has ended and been reaped, or
// nothing when it has not ended within the time-out. Wakes the moment the child ends.
std::optional<int> waitForStatus(pid_t pid, std::chrono::milliseconds timeout);

// The child's exit code as a shell sees it (128 + signal number for a killed one), or nothing
// when it has not ended within the time-out.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// SIGTERM, then SIGKILL for a child that does not end; nothing for pid <= 0.
void endChild(pid_t pid);

// A started child, ended (SIGTERM, then SIGKILL) when the object goes if it is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { end(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    // Ends the child started before, if any, and starts `argv`; false, with `error` set, when it
    // cannot be started.
    bool start(std::vector<std::string> argv, std::vector<std::string> env,
               const SpawnOptions& options, std::string& error);

    // As waitForStatus and waitForExit; once either has seen the end, the object holds no child.
    std::optional<int> waitStatus(std::chrono::milliseconds timeout);
    std::optional<int> wait(std::chrono::milliseconds timeout);

    bool running();
    pid_t pid() const { return pid_; }  // -1: none
    void end();

private:
    pid_t pid_ = -1;
};

struct Finished {
    int exitCode = -1;  // -1: did not end within the time-out (it has been ended)
    std::string output;
    std::string errors;
};

// Runs a program to its end with what it writes to stdout and stderr captured.
Finished runToEnd(std::vector<std::string> argv, std::vector<std::string> env,
                  std::chrono::milliseconds timeout, const std::string& workingDirectory = {});

// A process as /proc shows it at one moment.
struct ProcessEntry {
    pid_t pid = -1;
    std::string name;  // its command name, at most 15 characters: "tovanel-downloa"
    char state = '?';  // 'R', 'S', ... ; 'Z' for a zombie, ended and not yet reaped
};

// The processes whose parent is `parent` now, zombies included.
std::vector<ProcessEntry> childrenOf(pid_t parent);

// The download helper's command name as /proc shows it: its file name cut at 15 characters.
inline constexpr const char* downloadHelperName = "tovanel-downloa";

// The download helpers whose parent is `parent` now, zombies included.
std::vector<ProcessEntry> downloadHelpersOf(pid_t parent);

// Process `pid` now, zombie or not; nothing once it is gone (reaped).
std::optional<ProcessEntry> processNow(pid_t pid);

}  // namespace testkit
