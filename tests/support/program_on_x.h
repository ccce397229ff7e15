#pragma once
// The built program on an X server of its own, in a working directory of its own, driven the way a
// person drives it: xdotool types and clicks through the XTEST extension, windows are found by
// their titles, and every wait is bounded, so a program that hangs fails the test within seconds.
// A GoogleTest fixture for the tests that run the program whole (Xvfb with Qt's xcb platform, and
// openbox on request); the test's target defines TOVANEL_BINARY, the program's path. Link
// tovanel_testkit.

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

inline constexpr std::chrono::seconds startTimeout{15};  // Xvfb up, the program's window mapped
inline constexpr std::chrono::seconds toolTimeout{10};   // one xdotool command, a local run
inline constexpr std::chrono::seconds exitTimeout{10};   // the program ending after Exit or close

inline const std::string mainTitle = "Tovanel Ver1.00";
inline const std::string reportTitle = "報告";

// Client-area points inside the controls of the main window.
inline constexpr int addressX = 16 + 100, addressY = 24 + 12;
inline constexpr int runX = 272 + 44, runY = 64 + 12;
inline constexpr int exitX = 272 + 44, exitY = 88 + 12;

// The test's environment without what would send a child to another display or platform, or
// change its size.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    return environmentWithout({"DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"}, extra);
}

// Runs a command-line tool on the display, with its output captured and its time bounded.
inline Finished runTool(const std::string& display, std::vector<std::string> argv,
                        std::chrono::milliseconds timeout = toolTimeout)
{
    return runToEnd(std::move(argv), childEnvironment({"DISPLAY=" + display}), timeout);
}

// The built program on a fresh X server, in a working directory of its own ("run" in the test's
// folder, where the server's, the window manager's and the program's messages go too).
class ProgramOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's "Name/1"
        workDir_ = std::filesystem::temp_directory_path() /
                   ("tovanel-x11-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(workDir_);
        std::filesystem::create_directories(workDir_ / "run");
        session_ = std::make_unique<XSession>(workDir_);
        if (!session_->started()) {
            GTEST_SKIP() << "no X server for this test: " << session_->error();
        }
    }

    void TearDown() override
    {
        program_.end();
        session_.reset();
        if (!HasFailure()) {
            std::filesystem::remove_all(workDir_);
        } else {
            std::cerr << "the program's messages (" << (workDir_ / "tovanel.log").string() << "):\n"
                      << readFile(workDir_ / "tovanel.log");
        }
    }

    // The program's working directory: the test's own folder, unless a test chose another.
    std::filesystem::path runDir() const
    {
        return otherRunDir_.empty() ? workDir_ / "run" : otherRunDir_;
    }

    // Starts the program, with `extraEnvironment` ("NAME=value") and without the test's own
    // `dropped` variables, with `arguments`, run by the command `runUnder` when there is one, and
    // gives its main window's id, or an empty text after a failure.
    std::string startProgram(std::vector<std::string> extraEnvironment = {},
                             std::vector<std::string> dropped = {},
                             const std::vector<std::string>& arguments = {},
                             std::vector<std::string> runUnder = {})
    {
        std::string error;
        SpawnOptions options;
        options.workingDirectory = runDir().string();
        options.stderrPath = (workDir_ / "tovanel.log").string();
        extraEnvironment.push_back("DISPLAY=" + session_->display());
        extraEnvironment.push_back("QT_QPA_PLATFORM=xcb");
        dropped.insert(dropped.end(), {"DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR"});
        std::vector<std::string> command = std::move(runUnder);
        command.push_back(TOVANEL_BINARY);
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (!program_.start(command, environmentWithout(dropped, extraEnvironment), options,
                            error)) {
            ADD_FAILURE() << error;
            return {};
        }
        return findWindow(mainTitle, startTimeout);
    }

    // The one mapped window with exactly this title, once it appears. Asked every 20 ms rather
    // than with xdotool's --sync, which looks again only every half second. xdotool gives up on an
    // X error when a window it walks past goes away (a frame, the progress window): that is one
    // more miss, asked again within the time-out.
    std::string findWindow(const std::string& title,
                           std::chrono::milliseconds timeout = toolTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Finished found;
        for (;;) {
            found = runTool(session_->display(),
                            {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found.exitCode == 0 || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (found.exitCode != 0) {
            ADD_FAILURE() << "no window titled \"" << title
                          << "\" appeared (xdotool: " << found.exitCode << " " << found.errors
                          << ")";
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
        return runTool(session_->display(),
                       {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                   .exitCode == 0;
    }

    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        const auto result = runTool(session_->display(), args);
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

    // Types `address` into the main window's address box and clicks 実行, as a person would.
    void typeAddressAndRun(const std::string& window, const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
        ASSERT_NO_FATAL_FAILURE(clickAt(window, addressX, addressY));
        ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "10", address}));
        ASSERT_NO_FATAL_FAILURE(clickAt(window, runX, runY));
    }

    // Waits for the run's report and closes it with Enter, as a person would.
    void closeReport()
    {
        const std::string report = findWindow(reportTitle);
        ASSERT_FALSE(report.empty()) << "the run showed no report";
        xdotool({"windowfocus", "--sync", report});
        xdotool({"key", "Return"});
        const auto deadline = std::chrono::steady_clock::now() + toolTimeout;
        while (windowShown(reportTitle) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(windowShown(reportTitle)) << "Enter did not close the report";
    }

    // Where the program traces its runs' steps, once started with TOVANEL_TRACE_FILE naming it.
    std::filesystem::path traceFile() const { return workDir_ / "trace.txt"; }

    // The details of each traced step `step` (as the run wrote them: "\n" a line break, "\\" a
    // backslash), in order.
    std::vector<std::string> traced(const std::string& step) const
    {
        std::vector<std::string> details;
        std::istringstream lines(readFile(traceFile()));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(step + " "))
                continue;
            const std::size_t start = line.find(' ', step.size() + 1);
            std::string detail;
            for (std::size_t i = start == std::string::npos ? line.size() : start + 1;
                 i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    detail += line[++i] == 'n' ? '\n' : line[i];
                else
                    detail += line[i];
            }
            details.push_back(detail);
        }
        return details;
    }

    // The program's end code once it has ended, or nothing within the time-out.
    std::optional<int> programEnd() { return program_.wait(exitTimeout); }

    // Starts openbox on the display and waits until it manages windows; skips the test, saying
    // why, when openbox is not installed.
    void startWindowManager()
    {
        using WindowManager = XSession::WindowManager;
        const WindowManager started = session_->startWindowManager({"HOME=" + workDir_.string()});
        if (started == WindowManager::NotInstalled)
            GTEST_SKIP() << "no window manager for the checks that need one: " << session_->error();
        ASSERT_EQ(started, WindowManager::Running) << session_->error();
    }

    // Earlier files in the run folder, then the program started with the address typed in.
    std::string startWithAddress(const std::string& address,
                                 std::vector<std::string> extraEnvironment = {},
                                 std::vector<std::string> dropped = {})
    {
        writeFile(runDir() / "work.html", "earlier page");
        writeFile(runDir() / "LIST.TXT", "earlier list\n");
        const std::string window = startProgram(std::move(extraEnvironment), std::move(dropped));
        if (window.empty())
            return {};
        xdotool({"windowfocus", "--sync", window});
        clickAt(window, addressX, addressY);
        xdotool({"type", "--delay", "10", address});
        return window;
    }

    // Clicks Run and waits until the progress window shows that the download is under way. The
    // pointer goes to a corner of the window first: xdotool waits for ever for a move to where
    // the pointer already is.
    void startRun(const std::string& window)
    {
        xdotool({"mousemove", "--sync", "--window", window, "2", "2"});
        clickAt(window, runX, runY);
        ASSERT_FALSE(findWindow("FORM2").empty()) << "the run showed no progress window";
    }

    // Both earlier files byte for byte, and nothing else: no temporary file was left behind.
    void expectEarlierFilesOnly()
    {
        EXPECT_EQ(readFile(runDir() / "work.html"), "earlier page");
        EXPECT_EQ(readFile(runDir() / "LIST.TXT"), "earlier list\n");
        EXPECT_EQ(namesIn(runDir()), (std::set<std::string>{"LIST.TXT", "work.html"}));
    }

    std::filesystem::path workDir_;
    std::filesystem::path otherRunDir_;
    std::unique_ptr<XSession> session_;
    ChildProcess program_;
};

}  // namespace testkit
