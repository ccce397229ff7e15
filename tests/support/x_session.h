#pragma once
// An X session of its own for tests and benchmarks that run the built program as a person meets
// it: Xvfb on a display number it picks itself (-displayfd, so parallel runs never clash), and on
// request a window manager (openbox) on it. Both end with the object. Link tovanel_testkit.

#include "tests/support/child_process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

class XSession {
public:
    // Starts Xvfb with one 1024x768 screen, its messages in `logDirectory`/xvfb.log; started()
    // says whether it came up, error() why not.
    explicit XSession(const std::filesystem::path& logDirectory);
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }  // ":N"

    enum class WindowManager { Running, NotInstalled, DidNotStart };

    // Starts openbox (its messages in openbox.log beside Xvfb's, `extraEnvironment` added to its
    // environment) and waits until it has announced itself on the root window and has taken on a
    // window mapped after that, so that it manages every window mapped from then on. NotInstalled
    // and DidNotStart set error().
    WindowManager startWindowManager(const std::vector<std::string>& extraEnvironment = {});

private:
    std::filesystem::path logDirectory_;
    ChildProcess server_;  // ended after the window manager, which needs it
    ChildProcess windowManager_;
    std::string display_;
    std::string error_;
};

}  // namespace testkit
