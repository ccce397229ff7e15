// End-to-end runs of the built program on a real X server: Xvfb with Qt's xcb platform, no window
// manager, the window driven with xdotool the way a person drives it (pointer and keyboard through
// the XTEST extension), against a page served from 127.0.0.1. What is checked is what the user
// gets: the files in the working directory and the way the program ends.
//
// Every wait is bounded, so a program that hangs fails the test within seconds.

#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using testsupport::readFile;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto startTimeout = 15s;  // Xvfb up, the program's window mapped
constexpr auto toolTimeout = 10s;   // one xdotool command, a run against the local server
constexpr auto exitTimeout = 10s;   // the program ending after Exit or close

// The test's environment without what would send a child to another display or platform.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("DISPLAY=") || entry.starts_with("QT_QPA_PLATFORM=")) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

struct SpawnOptions {
    std::string workingDirectory;  // empty: the test's own
    int stdoutFd = -1;             // -1: /dev/null
    std::string stderrPath;        // empty: /dev/null
    int closeInChild = -1;         // a descriptor the child must not keep (a pipe's other end)
};

// Starts a program found on PATH (or by its path); gives its process id, or an error text.
pid_t spawnProgram(std::vector<std::string> argv, std::vector<std::string> env,
                   const SpawnOptions& options, std::string& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     options.stderrPath.empty() ? "/dev/null"
                                                                : options.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.closeInChild >= 0) {
        posix_spawn_file_actions_addclose(&actions, options.closeInChild);
    }
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// The child's exit code (128 + signal number for a killed one), or nothing when it has not ended
// within the time-out.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void endChild(pid_t pid)
{
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    if (!waitForExit(pid, 3s)) {
        kill(pid, SIGKILL);
        waitForExit(pid, 3s);
    }
}

// A virtual X server on a display number it picks itself (-displayfd), ended with the test.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& logPath)
    {
        int ready[2];
        if (pipe(ready) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        SpawnOptions options;
        options.stderrPath = logPath.string();
        options.closeInChild = ready[0];
        pid_ = spawnProgram({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                             "1024x768x24", "-nolisten", "tcp", "-noreset"},
                            childEnvironment({}), options, error_);
        close(ready[1]);
        if (pid_ > 0) {
            // Xvfb writes the display number once it accepts clients.
            std::string number;
            const auto deadline = Clock::now() + startTimeout;
            while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
                pollfd p{ready[0], POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char buf[16];
                    const ssize_t n = read(ready[0], buf, sizeof buf);
                    if (n <= 0) {
                        break;
                    }
                    number.append(buf, std::size_t(n));
                }
            }
            if (number.find('\n') != std::string::npos) {
                name_ = ":" + number.substr(0, number.find('\n'));
            } else {
                error_ = "Xvfb gave no display number within the time-out; its log:\n" +
                         readFile(logPath);
            }
        }
        close(ready[0]);
    }
    ~VirtualDisplay() { endChild(pid_); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool started() const { return !name_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
};

struct ToolResult {
    int exitCode = -1;  // -1: did not end within the time-out
    std::string output;
};

// Runs a command-line tool on the display, with its output captured and its time bounded.
ToolResult runTool(const std::string& display, std::vector<std::string> argv,
                   std::chrono::milliseconds timeout = toolTimeout)
{
    ToolResult result;
    int out[2];
    if (pipe(out) != 0) {
        result.output = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    std::string error;
    SpawnOptions options;
    options.stdoutFd = out[1];
    options.closeInChild = out[0];
    const pid_t pid = spawnProgram(argv, childEnvironment({"DISPLAY=" + display}), options, error);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        result.output = error;
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;  // the tool closed its output: it is ending
        }
        result.output.append(buf, std::size_t(n));
    }
    close(out[0]);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (auto code = waitForExit(pid, std::max(left, 100ms))) {
        result.exitCode = *code;
    } else {
        endChild(pid);
    }
    return result;
}

const std::string mainTitle = "Tovanel Ver1.00";
const std::string reportTitle = "報告";

// The built program on a fresh X server, in a working directory of its own.
class X11EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        workDir_ = fs::temp_directory_path() /
                   ("tovanel-x11-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(workDir_);
        fs::create_directories(workDir_ / "run");
        display_ = std::make_unique<VirtualDisplay>(workDir_ / "xvfb.log");
        if (!display_->started()) {
            GTEST_SKIP() << "no X server for this test: " << display_->error();
        }
    }

    void TearDown() override
    {
        endChild(program_);
        display_.reset();
        if (!HasFailure()) {
            fs::remove_all(workDir_);
        } else {
            std::cerr << "the program's messages (" << (workDir_ / "tovanel.log").string() << "):\n"
                      << readFile(workDir_ / "tovanel.log");
        }
    }

    fs::path runDir() const { return workDir_ / "run"; }

    // Starts the program and gives its main window's id, or an empty text after a failure.
    std::string startProgram()
    {
        std::string error;
        SpawnOptions options;
        options.workingDirectory = runDir().string();
        options.stderrPath = (workDir_ / "tovanel.log").string();
        program_ =
            spawnProgram({TOVANEL_BINARY},
                         childEnvironment({"DISPLAY=" + display_->name(), "QT_QPA_PLATFORM=xcb"}),
                         options, error);
        if (program_ < 0) {
            ADD_FAILURE() << error;
            return {};
        }
        return findWindow(mainTitle, startTimeout);
    }

    // The one mapped window with exactly this title, once it appears.
    std::string findWindow(const std::string& title,
                           std::chrono::milliseconds timeout = toolTimeout)
    {
        const auto found = runTool(
            display_->name(),
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, timeout);
        if (found.exitCode != 0) {
            ADD_FAILURE() << "no window titled \"" << title
                          << "\" appeared (xdotool: " << found.exitCode << ")";
            return {};
        }
        std::istringstream ids(found.output);
        std::string first, second;
        ids >> first >> second;
        EXPECT_TRUE(second.empty())
            << "more than one window titled \"" << title << "\": " << found.output;
        return first;
    }

    bool windowShown(const std::string& title)
    {
        return runTool(display_->name(),
                       {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                   .exitCode == 0;
    }

    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        const auto result = runTool(display_->name(), args);
        std::string command;
        for (const auto& a : args) {
            command += a + " ";
        }
        ASSERT_EQ(result.exitCode, 0) << command << "failed: " << result.output;
    }

    // A click at a point of the window's client area, as the pointer would make it.
    void clickAt(const std::string& window, int x, int y)
    {
        xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y),
                 "click", "1"});
    }

    // The program's end code once it has ended, or nothing within the time-out.
    std::optional<int> programEnd()
    {
        auto code = waitForExit(program_, exitTimeout);
        if (code) {
            program_ = -1;
        }
        return code;
    }

    // What a window manager sends when the user closes a window through its title bar: the
    // WM_DELETE_WINDOW protocol message, offered only to windows that take part in it.
    void closeThroughWindowSystem(const std::string& window)
    {
        Display* x = XOpenDisplay(display_->name().c_str());
        ASSERT_NE(x, nullptr) << "cannot connect to " << display_->name();
        const Window id = std::stoul(window);
        const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);

        Atom* offered = nullptr;
        int count = 0;
        bool takesPart = false;
        if (XGetWMProtocols(x, id, &offered, &count) != 0) {
            for (int i = 0; i < count; ++i) {
                takesPart = takesPart || offered[i] == deleteWindow;
            }
            XFree(offered);
        }
        EXPECT_TRUE(takesPart)
            << "the window does not offer WM_DELETE_WINDOW; a window manager would kill it";

        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        EXPECT_NE(XSendEvent(x, id, False, NoEventMask, &event), 0);
        XSync(x, False);
        XCloseDisplay(x);
    }

    std::unique_ptr<VirtualDisplay> display_;
    fs::path workDir_;
    pid_t program_ = -1;
};

// Client-area points inside the controls of the main window.
constexpr int addressX = 16 + 100, addressY = 24 + 12;
constexpr int runX = 272 + 44, runY = 64 + 12;
constexpr int exitX = 272 + 44, exitY = 88 + 12;

TEST_F(X11EndToEnd, TypedAddressRunWritesListThenExitEndsWithCodeZero)
{
    const std::string page = "<html><body>\n"
                             "<img src=\"a.jpg\"> <img src=\"img/b.png\">\n"
                             "<a href=\"http://e/c.gif\">c</a> <a href=\"notes.txt\">notes</a>\n"
                             "</body></html>\n";
    testsupport::LocalHttpServer server;
    server.get("/dir/page.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server.start();
    const std::string address = "http://" + server.hostText() + "/dir/page.html";

    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());

    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, addressX, addressY));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "10", address}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, runX, runY));

    const std::string report = findWindow(reportTitle);
    ASSERT_FALSE(report.empty()) << "the run showed no report";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dir/page.html");
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", report}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
    const auto deadline = Clock::now() + toolTimeout;
    while (windowShown(reportTitle) && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(windowShown(reportTitle)) << "Enter did not close the report";

    const std::string base = "http://" + server.hostText() + "/dir/";
    EXPECT_EQ(readFile(runDir() / "work.html"), page);
    EXPECT_EQ(readFile(runDir() / "LIST.TXT"),
              base + "a.jpg\n" + base + "img/b.png\n" + "http://e/c.gif\n");

    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "the program did not end after Exit";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(fs::exists(runDir() / "work.html"));
    EXPECT_TRUE(fs::exists(runDir() / "LIST.TXT"));
}

TEST_F(X11EndToEnd, ClosingTheWindowThroughTheWindowSystemEndsWithCodeZero)
{
    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());

    ASSERT_NO_FATAL_FAILURE(closeThroughWindowSystem(window));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "the program kept running after its window was closed";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(fs::is_empty(runDir())) << "closing without a run wrote files";
}

}  // namespace
