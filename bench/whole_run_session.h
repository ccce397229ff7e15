#pragma once
// The plumbing the whole-run benchmarks share: the built tovanel on an X session of its own (Xvfb,
// with openbox when it is installed) driven through XTEST, a page server on 127.0.0.1 that notes
// when each answer's request arrived and its last byte left, a watch for the report box's mapping,
// and the program's own trace of its steps. All clocks are CLOCK_MONOTONIC, in nanoseconds.

#include "tests/support/child_process.h"
#include "tests/support/local_http_server.h"
#include "tests/support/x_session.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Nanoseconds = std::int64_t;

inline const std::string mainTitle = "Tovanel Ver1.00";
inline const std::string reportTitle = "報告";

// Client-area points inside the main window's controls.
constexpr int runX = 272 + 44, runY = 64 + 12;
constexpr int exitX = 272 + 44, exitY = 88 + 12;

Nanoseconds monotonicNow();
double milliseconds(Nanoseconds span);
void sleepMilliseconds(int ms);
// Ends the bench; what it started goes as the stack unwinds.
[[noreturn]] void fail(const std::string& what);
std::string readWholeFile(const fs::path& path);

// This process's environment without what would send a child to another display, platform or
// proxy, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// ---- The page server

// The never-ending page: the head at once, then one byte of the body every dripIntervalMs, until
// the client hangs up.
constexpr int dripIntervalMs = 100;

// HTTP/1.1 on 127.0.0.1, one connection at a time, each answered whole and closed. After the last
// send() of an answer returns, it notes the time: the moment the page's last byte left the server;
// then the moment the client's kernel had acknowledged it, as context.
// A drip target's answer never ends: it is noted as soon as its request has arrived, and then,
// when the client hangs up, the moment the server saw it go.
class PageServer {
public:
    struct Sent {
        std::string target;
        Nanoseconds requested = 0;  // the request's head had arrived
        Nanoseconds lastByte = 0;
        bool found = false;
        Nanoseconds hungUp = 0;     // a drip: the client closed the connection
        std::size_t dripBytes = 0;  // a drip: bytes of the body sent
        Nanoseconds handedOver = 0;  // the client's kernel acknowledged the last byte; 0: unknown
    };

    using Pages = std::map<std::string, std::string>;  // target → body

    explicit PageServer(const Pages& pages, std::vector<std::string> drips = {});

    std::string address(const std::string& target) const;
    int port() const { return server_.port(); }
    std::vector<Sent> sent() const;

private:
    void answer(testkit::RawConnection& connection);
    void drip(testkit::RawConnection& connection, std::size_t entry);
    static Nanoseconds whenAllAcknowledged(int socket);

    std::map<std::string, std::string> answers_;
    std::vector<std::string> drips_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    testkit::RawSocketServer server_;  // last: it calls answer() until it goes
};

// ---- Windows and input through XTEST

std::string windowTitle(Display* x, Window window);
void movePointer(Display* x, Window window, int clientX, int clientY);
void clickButton(Display* x);
void tapKey(Display* x, KeySym symbol, KeySym modifier = NoSymbol);

// Watches the root window for a window, titled `title`, that an action about to come brings on
// screen (the report box of the run a click starts, a program's main window). Every top-level
// window created from then on is watched for its own mapping and title, and so is each window a
// window manager takes into its frame (a box shown again); the window counts as shown when it is
// viewable (itself and, under a window manager, its frame mapped).
class WindowWatch {
public:
    explicit WindowWatch(Display* x, std::string title = reportTitle);

    // The window and the time it was seen viewable, or None at the deadline.
    std::pair<Window, Nanoseconds> waitForWindow(Nanoseconds deadline);
    // Waits until the window is unmapped or destroyed; gives false at the deadline.
    bool waitForClose(Window window, Nanoseconds deadline);
    // Whether any window watched since the watch began has been seen with the title.
    bool sawTitle() const { return sawTitle_; }

private:
    void watch(Window window);

    Display* x_;
    std::string title_;
    std::map<Window, bool> candidates_;  // every window watched: titled `title_`?
    bool sawTitle_ = false;
};

// Enter through XTEST until the box goes.
void closeBox(Display* x, WindowWatch& watch, Window box);

// ---- The program's trace

struct Trace {
    std::map<std::string, Nanoseconds> steps;
    std::map<std::string, std::string> details;  // the steps traced with one, the detail unescaped
};

// Fails unless the trace holds each of `steps`; `run` says which run it traced.
void checkSteps(const Trace& trace, const std::vector<std::string>& steps, const char* run);

// ---- The program on its X session

// A folder's entries, hidden ones included, each name with its bytes.
using FolderContents = std::map<std::string, std::string>;
FolderContents folderContents(const fs::path& folder);
std::string describe(const FolderContents& contents);

// The built program on an X session of its own, its main window found and settled, in a working
// directory of its own under `scratch`, which also holds the logs and the trace file.
class TovanelOnX {
public:
    TovanelOnX(const fs::path& scratch, const std::string& program, bool withWindowManager);

    const std::string& windowManagerName() const { return windowManagerName_; }
    const std::string& display() const { return session_.display(); }
    Display* x() const { return x_; }
    Window mainWindow() const { return main_; }
    testkit::ChildProcess& program() { return tovanel_; }
    fs::path runDirectory() const { return scratch_ / "run"; }
    std::string programLog() const { return readWholeFile(scratch_ / "tovanel.log"); }

    // Types the address into the address box, outside any timing.
    void typeAddress(const std::string& address);
    // The working directory emptied and, with `earlierFiles`, given a work.html and a LIST.TXT as
    // an earlier run would have left them.
    void prepareRunDirectory(bool earlierFiles);
    // A new program in place of the one that ended, its address box filled in.
    void restartProgram(const std::string& address);
    // Points at 実行, lets the pointer settle and clicks it, the report box watched from just
    // before the click; gives the watch and the moment of the click.
    std::pair<WindowWatch, Nanoseconds> clickRun();
    // The report box and the moment it was seen mapped; fails after 30 s, naming what came
    // `after` (the click, Esc).
    std::pair<Window, Nanoseconds> waitForReport(WindowWatch& watch, const std::string& after);
    // The steps of the one run the trace file holds, by name; empties the file for the next run.
    Trace takeTrace();

private:
    void startProgram();
    fs::path traceFile() const { return scratch_ / "trace.txt"; }

    // Ended in the reverse order: the program, the connection, the X session.
    fs::path scratch_;
    std::string program_;
    testkit::XSession session_;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> connection_{nullptr, &XCloseDisplay};
    Display* x_ = nullptr;
    std::string windowManagerName_;
    testkit::ChildProcess tovanel_;
    Window main_ = None;
};

}  // namespace bench
