// Termination signals end a program on the form runtime cleanly and then by the signal itself:
// a child process runs a tiny program (support/termination_child.cpp) through startApplication,
// the test sends the signal once the child waits where the case says, and checks how the child
// ended and what its cleanup left.

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::SpawnOptions;

using namespace std::chrono_literals;

// The bound on every wait only keeps a broken build from hanging the test.
constexpr auto waitBound = 30s;

class Child {
public:
    Child(const fs::path& directory, const char* mode)
    {
        SpawnOptions options;
        options.stderrFd = STDERR_FILENO;
        started_ = process_.start({TERMINATION_CHILD, directory.string(), mode},
                                  testkit::environmentWithout({}, {"QT_QPA_PLATFORM=offscreen"}),
                                  options, error_);
    }

    bool started() const { return started_; }
    const std::string& error() const { return error_; }

    // Until `ready` exists or the child has ended.
    bool waitFor(const fs::path& ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + waitBound;
        while (!fs::exists(ready) && !status_ && std::chrono::steady_clock::now() < deadline)
            status_ = process_.waitStatus(10ms);
        return fs::exists(ready);
    }

    void send(int signal) { kill(process_.pid(), signal); }

    // The child's wait status once it has ended; a child that never ends is killed, which the
    // status then says.
    int status()
    {
        if (!status_)
            status_ = process_.waitStatus(waitBound);
        if (!status_) {
            kill(process_.pid(), SIGKILL);
            status_ = process_.waitStatus(waitBound);
        }
        return status_.value_or(-1);
    }

private:
    testkit::ChildProcess process_;
    bool started_ = false;
    std::string error_;
    std::optional<int> status_;
};

// What the child left in `name`, "(missing)" when it left nothing.
std::string marker(const fs::path& directory, const char* name)
{
    return fs::exists(directory / name) ? readFile(directory / name) : "(missing)";
}

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return "stopped";
}

TEST(TerminationSignal, EndsTheProgramThroughItsCleanupThenByTheSignal)
{
    struct Case {
        const char* mode;
        int signal;
        const char* cleaned;  // what the procedure's cleanup recorded; nullptr: no procedure
    };
    const Case cases[] = {
        {"idle", SIGTERM, nullptr},
        {"run", SIGINT, "Quit"},
        {"run", SIGHUP, "Quit"},
        {"box", SIGTERM, "gone box closed"},
        {"late-box", SIGTERM, "Quit box closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", signal " + std::to_string(c.signal));
        testkit::ScratchDirectory scratch(testkit::ScratchDirectory::Enter::No);
        Child child(scratch.path(), c.mode);
        ASSERT_TRUE(child.started()) << child.error();
        ASSERT_TRUE(child.waitFor(scratch.path() / "ready")) << "the child never got ready";
        child.send(c.signal);
        const int status = child.status();
        EXPECT_EQ(describe(status), "killed by signal " + std::to_string(c.signal));
        EXPECT_EQ(marker(scratch.path(), "ended"), "gone") << "the main program never returned";
        if (c.cleaned != nullptr) {
            EXPECT_EQ(marker(scratch.path(), "cleaned"), c.cleaned);
        }
    }
}

TEST(TerminationSignal, AWritePastTheFileSizeLimitFailsAsAWrite)
{
    testkit::ScratchDirectory scratch(testkit::ScratchDirectory::Enter::No);
    Child child(scratch.path(), "xfsz");
    ASSERT_TRUE(child.started()) << child.error();
    EXPECT_EQ(describe(child.status()), "exited with 0");
    EXPECT_EQ(marker(scratch.path(), "ended"), "EFBIG");
}

}  // namespace
