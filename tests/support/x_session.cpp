#include "tests/support/x_session.h"

#include "tests/support/file_bytes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace testkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto startTimeout = 15s;

// The caller's environment without what would send a child to another display.
std::vector<std::string> sessionEnvironment(const std::vector<std::string>& extra)
{
    return environmentWithout({"DISPLAY", "WAYLAND_DISPLAY"}, extra);
}

std::string logOf(const std::filesystem::path& file)
{
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return "(no log)";
    }
}

// Whether an X event is queued, waiting for one up to `deadline`.
bool eventQueued(Display* x, Clock::time_point deadline)
{
    while (XPending(x) == 0) {
        if (Clock::now() >= deadline)
            return false;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, 10);
    }
    return true;
}

// Whether a window manager that follows the EWMH has announced itself on the root window.
bool windowManagerAnnounced(Display* x)
{
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

// Whether the window manager takes on a window mapped now. Openbox announces itself before it is
// through starting, and a window mapped in between is sometimes never taken on, so never shown:
// probe windows are mapped, a new one every 100 ms, until one is put into a frame; then it goes,
// and its frame with it, before anything else is mapped.
bool windowManagerManagesWindows(Display* x, Clock::time_point deadline)
{
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    Window frame = None;
    while (frame == None && Clock::now() < deadline) {
        const Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(x, probe);
        XFlush(x);
        const auto given = std::min(deadline, Clock::now() + 100ms);
        while (frame == None && eventQueued(x, given)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == ReparentNotify && event.xreparent.window == probe)
                frame = event.xreparent.parent;
        }
        XDestroyWindow(x, probe);
        XFlush(x);
    }
    bool frameGone = false;
    while (frame != None && !frameGone && eventQueued(x, deadline)) {
        XEvent event;
        XNextEvent(x, &event);
        frameGone = event.type == DestroyNotify && event.xdestroywindow.window == frame;
    }
    XSelectInput(x, DefaultRootWindow(x), NoEventMask);
    XSync(x, True);
    return frameGone;
}

}  // namespace

XSession::XSession(const std::filesystem::path& logDirectory) : logDirectory_(logDirectory)
{
    // Only the write end goes to Xvfb, under its own number.
    int ready[2];
    if (pipe(ready) != 0 || fcntl(ready[0], F_SETFD, FD_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const int writeEnd = ready[1];
    SpawnOptions options;
    options.stderrPath = (logDirectory_ / "xvfb.log").string();
    const bool spawned = server_.start({"Xvfb", "-displayfd", std::to_string(writeEnd), "-screen",
                                        "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                       sessionEnvironment({}), options, error_);
    close(writeEnd);
    if (spawned) {
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        const auto deadline = Clock::now() + startTimeout;
        while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[16];
            const ssize_t n = read(ready[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, std::size_t(n));
        }
        if (number.find('\n') != std::string::npos)
            display_ = std::string(":").append(number, 0, number.find('\n'));
        else
            error_ = "Xvfb gave no display number within the time-out; its log:\n" +
                     logOf(logDirectory_ / "xvfb.log");
    }
    close(ready[0]);
}

XSession::WindowManager
XSession::startWindowManager(const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> environment = extraEnvironment;
    environment.push_back("DISPLAY=" + display_);
    SpawnOptions options;
    options.stderrPath = (logDirectory_ / "openbox.log").string();
    if (!windowManager_.start({"openbox", "--sm-disable"}, sessionEnvironment(environment), options,
                              error_))
        return WindowManager::NotInstalled;
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(display_.c_str()),
                                                               &XCloseDisplay);
    if (x == nullptr) {
        error_ = "cannot connect to the X server " + display_;
        return WindowManager::DidNotStart;
    }
    const auto deadline = Clock::now() + startTimeout;
    while (!windowManagerAnnounced(x.get())) {
        if (Clock::now() > deadline || !windowManager_.running()) {
            error_ = "openbox did not start; its log:\n" + logOf(logDirectory_ / "openbox.log");
            return WindowManager::DidNotStart;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!windowManagerManagesWindows(x.get(), deadline)) {
        error_ =
            "openbox does not manage windows; its log:\n" + logOf(logDirectory_ / "openbox.log");
        return WindowManager::DidNotStart;
    }
    return WindowManager::Running;
}

}  // namespace testkit
