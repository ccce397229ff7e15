#pragma once
// Child processes for tests that run real programs (the built tovanel, Xvfb, xdotool, a window
// manager): started with posix_spawn in an environment the test chooses, waited for with a bound,
// ended when the test is done. Link tovanel_test_child_process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The test's own environment without the variables named in `dropped`, then `extra`
// ("NAME=value" each).
std::vector<std::string> environmentWithout(const std::vector<std::string>& dropped,
                                            const std::vector<std::string>& extra);

struct SpawnOptions {
    std::string workingDirectory;  // empty: the test's own
    int stdoutFd = -1;             // -1: /dev/null
    int stderrFd = -1;             // -1: stderrPath
    std::string stderrPath;        // empty: /dev/null
    int closeInChild = -1;         // a descriptor the child must not keep (a pipe's other end)
};

// Starts a program found on PATH (or by its path), stdin from /dev/null; gives its process id, or
// -1 and an error text.
pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env,
                   const SpawnOptions& options, std::string& error);

// The child's exit code (128 + signal number for a killed one), or nothing when it has not ended
// within the time-out.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// SIGTERM, then SIGKILL for a child that does not end; nothing for pid <= 0.
void endChild(pid_t pid);

struct Finished {
    int exitCode = -1;  // -1: did not end within the time-out (it has been ended)
    std::string output;
    std::string errors;
};

// Runs a program to its end with what it writes to stdout and stderr captured.
Finished runToEnd(std::vector<std::string> argv, std::vector<std::string> env,
                  std::chrono::milliseconds timeout, const std::string& workingDirectory = {});

}  // namespace testsupport
