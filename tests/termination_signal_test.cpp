// Termination signals end a program on the form runtime cleanly and then by the signal itself:
// a child process runs a tiny program (support/termination_child.cpp) through startApplication,
// the test sends the signal once the child waits where the case says, and checks how the child
// ended and what its cleanup left.

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

class Child {
public:
    Child(const fs::path& directory, const char* mode)
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string dir = directory.string();
        char* argv[] = {const_cast<char*>(TERMINATION_CHILD), const_cast<char*>(dir.c_str()),
                        const_cast<char*>(mode), nullptr};
        if (posix_spawn(&pid_, TERMINATION_CHILD, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Child()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Until `ready` exists or the child has ended; the bound only keeps a broken build from
    // hanging the test.
    bool waitFor(const fs::path& ready)
    {
        for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
            if (ended())
                return fs::exists(ready);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(ready);
    }

    void send(int signal) { kill(pid_, signal); }

    // The child's wait status once it has ended; a child that never ends is killed, which the
    // status then says.
    int status()
    {
        for (int i = 0; i < 3000 && !ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended()) {
            int status = 0;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }

private:
    bool ended()
    {
        if (status_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        status_ = status;
        return true;
    }

    pid_t pid_ = -1;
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
        testsupport::ScratchDirectory scratch(testsupport::ScratchDirectory::Enter::No);
        Child child(scratch.path(), c.mode);
        ASSERT_TRUE(child.started());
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
    testsupport::ScratchDirectory scratch(testsupport::ScratchDirectory::Enter::No);
    Child child(scratch.path(), "xfsz");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(describe(child.status()), "exited with 0");
    EXPECT_EQ(marker(scratch.path(), "ended"), "EFBIG");
}

}  // namespace
