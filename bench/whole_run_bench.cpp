// A whole run through the real window, timed the way a user waits for it: the built tovanel on an
// X server (Xvfb, with openbox as the window manager when it is installed), 実行 clicked through
// XTEST, the clock stopped when the "報告" box is mapped. Two pages come from a server on
// 127.0.0.1 inside this process: a 16 MiB page with 10001 references and a 17-byte page with one.
// Side by side in the same run, `curl -s -o` fetches the same addresses as whole processes, the way
// a user would download the page. The server notes when it sent each page's last byte, and the
// program, given TOVANEL_TRACE_FILE, notes when each step of its run ended; all three clocks are
// CLOCK_MONOTONIC. Prints, per page, the medians of the run (click → box mapped), of curl, their
// ratio, the last byte → box time and the run's steps from the program's own clock. Targets: on
// the 16 MiB page the box mapped within 10 ms of the last byte and the run no slower than curl
// (ratio ≤ 1.0); on the small page click → box within 12 ms.
//
// With --stop it times instead how fast a run stops while its download is under way, on a page
// that never ends: the server sends the head and then one byte every 100 ms until the client hangs
// up. 300 to 399 ms after the server had the request (spread over the runs), the bench either
// presses Esc through XTEST and times Esc → the "報告" box mapped, or clicks 終了 and times the
// click → the program's exit. Each run is checked: one request, the cancel message in the box
// (from the program's trace) or an exit with code 0 and no box, and the working directory exactly
// as it was before the run (with no earlier work.html and LIST.TXT for half the runs, with them
// for the other half). Prints medians, minima and maxima; the target is under 200 ms for each.
//
//   build-bench/bench/whole_run_bench [repetitions] [--stop] [--no-window-manager]
//
// Repetitions are 5 when not given, plus one first run per page (or, with --stop, one first Esc
// run) that the figures leave out; each 終了 run starts a new program.
// Needs Xvfb and curl on PATH; openbox is used when found, unless --no-window-manager leaves it
// out (which shows what the window manager adds to the box's mapping). Run it by hand: the
// figures depend on the machine and on what else runs on it.

#include "bench/run_page.h"
#include "tests/support/child_process.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Nanoseconds = std::int64_t;

const std::string mainTitle = "Tovanel Ver1.00";
const std::string reportTitle = "報告";

// Client-area points inside the main window's controls.
constexpr int addressX = 16 + 100, addressY = 24 + 12;
constexpr int runX = 272 + 44, runY = 64 + 12;
constexpr int exitX = 272 + 44, exitY = 88 + 12;
constexpr int clientWidth = 368, clientHeight = 119;

// The steps the program traces, in the order a successful run passes them.
// "transfer-done" is the HTTP client's: the body is in, work.html not yet replaced.
const std::vector<std::string> runSteps = {
    "click",     "progress-window-shown", "transfer-done", "download-done",
    "scan-done", "list-written",          "report-box"};

// The steps of a run stopped during its download: Esc, then 終了 (which shows no box).
const std::vector<std::string> cancelledSteps = {"click", "progress-window-shown", "transfer-done",
                                                 "download-done", "report-box"};
const std::vector<std::string> quitSteps = {"click", "progress-window-shown", "transfer-done",
                                            "download-done"};

// What the box says when Esc stopped the download.
const std::string cancelMessage = "ページを取得できませんでした\n取得を中止しました";

// The never-ending page: the head at once, then one byte of the body every dripIntervalMs, the body
// repeated for ever.
constexpr int dripIntervalMs = 100;
const std::string dripHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             "\r\n<html><head><title>drip</title></head><body>\n";
const std::string dripBody = "<p><img src=\"drip.jpg\"></p>\n";

// How long the bench lets the download of run number `run` go on before it stops it: 300 ms and
// up to one drip interval more, spread over the runs so that the stop falls at every phase of the
// bytes' arrival and of the download's own polling, as a person's would.
int stopDelayMs(int run)
{
    return 300 + (run * 37) % dripIntervalMs;
}

Nanoseconds monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double milliseconds(Nanoseconds span)
{
    return double(span) / 1e6;
}

void sleepMilliseconds(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Ends the bench; what it started goes as the stack unwinds.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

std::string readWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// ---- Child processes

// This process's environment without what would send a child to another display, platform or
// proxy, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    return testkit::environmentWithout({"DISPLAY", "QT_QPA_PLATFORM", "TOVANEL_TRACE_FILE",
                                            "http_proxy", "https_proxy", "HTTP_PROXY",
                                            "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
                                           extra);
}

struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string workingDirectory;  // empty: ours
    std::string logPath;           // what the child writes on stderr; empty: /dev/null
};

// A started child, ended (SIGTERM, then SIGKILL) when the object goes if it is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Gives false, with `error` set, when the program cannot be started.
    bool tryStart(const Spawn& spawn, std::string& error)
    {
        end();
        testkit::SpawnOptions options;
        options.workingDirectory = spawn.workingDirectory;
        options.stderrPath = spawn.logPath;
        pid_ = testkit::spawnProgram(spawn.argv, spawn.env, options, error);
        return pid_ > 0;
    }

    void start(const Spawn& spawn)
    {
        std::string error;
        if (!tryStart(spawn, error))
            fail(error);
    }

    // The exit code once it has ended within the time-out.
    std::optional<int> wait(int timeoutMs)
    {
        const auto code = pid_ > 0
                              ? testkit::waitForExit(pid_, std::chrono::milliseconds(timeoutMs))
                              : std::nullopt;
        if (code)
            pid_ = -1;
        return code;
    }

    bool running() { return pid_ > 0 && !wait(0); }

    pid_t pid() const { return pid_; }

    void end()
    {
        testkit::endChild(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// ---- The page server

// HTTP/1.1 on 127.0.0.1, one connection at a time, each answered whole and closed. After the last
// send() of an answer returns, it notes the time: the moment the page's last byte left the server.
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
    };

    using Pages = std::map<std::string, std::string>;  // target → body

    explicit PageServer(Pages pages, std::vector<std::string> drips = {}) : drips_(std::move(drips))
    {
        for (auto& [target, body] : pages)
            answers_[target] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
        port_ = ntohs(address.sin_port);
        int wake[2];
        if (pipe2(wake, O_CLOEXEC) != 0)
            fail("pipe");
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        thread_ = std::thread([this] { serve(); });
    }

    ~PageServer()
    {
        [[maybe_unused]] const ssize_t n = write(wakeWrite_, "x", 1);
        thread_.join();
        close(listener_);
        close(wakeRead_);
        close(wakeWrite_);
    }

    std::string address(const std::string& target) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }

    std::vector<Sent> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                answer(connection);
                close(connection);
            }
        }
    }

    void answer(int connection)
    {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{connection, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, std::size_t(n));
        }
        const Nanoseconds requested = monotonicNow();
        // "GET <target> HTTP/1.1"
        const std::size_t from = head.find(' ') + 1;
        const std::string target = head.substr(from, head.find(' ', from) - from);
        if (std::find(drips_.begin(), drips_.end(), target) != drips_.end()) {
            drip(connection, target, requested);
            return;
        }
        const auto page = answers_.find(target);
        const std::string& reply = page != answers_.end() ? page->second : notFound_;
        if (!sendAll(connection, reply))
            return;
        const Nanoseconds lastByte = monotonicNow();
        shutdown(connection, SHUT_WR);
        std::lock_guard lock(mutex_);
        sent_.push_back({target, requested, lastByte, page != answers_.end()});
    }

    static bool sendAll(int connection, std::string_view bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // The head, then one byte every dripIntervalMs until the client hangs up (or the server ends).
    void drip(int connection, const std::string& target, Nanoseconds requested)
    {
        std::size_t entry = 0;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({target, requested, 0, true});
            entry = sent_.size() - 1;
        }
        std::size_t bytes = 0;
        bool open = sendAll(connection, dripHead);
        Nanoseconds next = monotonicNow() + Nanoseconds(dripIntervalMs) * 1000000;
        while (open) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            const Nanoseconds left = next - monotonicNow();
            const int ready = left <= 0 ? 0 : poll(fds, 2, int((left + 999999) / 1000000));
            if (ready < 0 && errno == EINTR)
                continue;
            if (fds[1].revents != 0)
                return;  // the server ends
            if (ready > 0 && fds[0].revents != 0) {
                char buffer[4096];
                const ssize_t n = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
                open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
                continue;  // anything more the client sends is ignored
            }
            if (monotonicNow() < next)
                continue;
            open = sendAll(connection, std::string_view(&dripBody[bytes % dripBody.size()], 1));
            bytes += open ? 1 : 0;
            next += Nanoseconds(dripIntervalMs) * 1000000;
        }
        const Nanoseconds hungUp = monotonicNow();
        std::lock_guard lock(mutex_);
        sent_[entry].hungUp = hungUp;
        sent_[entry].dripBytes = bytes;
    }

    std::vector<std::string> drips_;
    std::map<std::string, std::string> answers_;
    const std::string notFound_ =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    int listener_ = -1;
    int port_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// ---- The X server and its window manager

// Xvfb on a display it picks itself (-displayfd); ended with the object.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& logPath)
    {
        int ready[2];
        if (pipe(ready) != 0)
            fail("pipe");
        fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        try {
            server_.start({{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                            "1024x768x24", "-nolisten", "tcp", "-noreset"},
                           childEnvironment({}),
                           "",
                           logPath.string()});
        } catch (...) {
            close(ready[0]);
            close(ready[1]);
            throw;
        }
        close(ready[1]);
        std::string number;
        const Nanoseconds deadline = monotonicNow() + 15'000'000'000;
        while (monotonicNow() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[16];
                const ssize_t n = read(ready[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                number.append(buffer, std::size_t(n));
            }
        }
        close(ready[0]);
        if (number.find('\n') == std::string::npos)
            fail("Xvfb gave no display number; its log:\n" + readWholeFile(logPath));
        name_ = ":" + number.substr(0, number.find('\n'));
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    ChildProcess server_;
    std::string name_;
};

// Windows vanish between an event and the question about them; such errors are expected.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The window manager's own window, once it has announced itself on the root window.
bool windowManagerRunning(Display* x)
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

// ---- Windows and input through XTEST

std::string windowTitle(Display* x, Window window)
{
    static const Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x, window, netName, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return title;
}

bool viewable(Display* x, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The viewable window with this title anywhere in the tree under `under` (a window manager puts
// client windows inside its frames), or None.
Window findViewable(Display* x, Window under, const std::string& title)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, under, &root, &parent, &children, &count) == 0)
        return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        if (windowTitle(x, children[i]) == title && viewable(x, children[i]))
            found = children[i];
        else
            found = findViewable(x, children[i], title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

void movePointer(Display* x, Window window, int clientX, int clientY)
{
    int rootX = 0, rootY = 0;
    Window child = None;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), clientX, clientY, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(x, DefaultScreen(x), rootX, rootY, CurrentTime);
    XSync(x, False);
}

void clickButton(Display* x)
{
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XFlush(x);
}

void tapKey(Display* x, KeySym symbol, KeySym modifier = NoSymbol)
{
    const KeyCode key = XKeysymToKeycode(x, symbol);
    if (key == 0)
        fail("the keyboard has no key for keysym " + std::to_string(symbol));
    const KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(x, modifier);
    if (held != 0)
        XTestFakeKeyEvent(x, held, True, CurrentTime);
    XTestFakeKeyEvent(x, key, True, CurrentTime);
    XTestFakeKeyEvent(x, key, False, CurrentTime);
    if (held != 0)
        XTestFakeKeyEvent(x, held, False, CurrentTime);
    XSync(x, False);
    sleepMilliseconds(3);
}

// Types printable ASCII text, with Shift for the characters that need it.
void typeText(Display* x, const std::string& text)
{
    for (const char c : text) {
        const KeySym symbol = KeySym(static_cast<unsigned char>(c));  // Latin-1 keysyms
        const KeyCode key = XKeysymToKeycode(x, symbol);
        const bool shifted = key != 0 && XkbKeycodeToKeysym(x, key, 0, 0) != symbol;
        tapKey(x, symbol, shifted ? XK_Shift_L : NoSymbol);
    }
}

// Waits for the next X event up to `deadline`; gives false at the deadline.
bool nextEvent(Display* x, XEvent& event, Nanoseconds deadline)
{
    while (XPending(x) == 0) {
        const Nanoseconds left = deadline - monotonicNow();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, int(left / 1000000) + 1);
    }
    XNextEvent(x, &event);
    return true;
}

// Watches the root window for the report box of the run that a click starts. Every top-level
// window created from then on is watched for its own mapping and title; the box counts as shown
// when a window titled "報告" is viewable (itself and, under a window manager, its frame mapped).
class ReportWatch {
public:
    explicit ReportWatch(Display* x) : x_(x)
    {
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
        XSync(x_, True);  // drops what came before
    }

    // The box and the time it was seen viewable, or None at the deadline.
    std::pair<Window, Nanoseconds> waitForBox(Nanoseconds deadline)
    {
        XEvent event;
        while (nextEvent(x_, event, deadline)) {
            const Nanoseconds seen = monotonicNow();
            switch (event.type) {
            case CreateNotify: watch(event.xcreatewindow.window); break;
            case PropertyNotify:
                if (candidates_.count(event.xproperty.window) != 0) {
                    const bool isReport = windowTitle(x_, event.xproperty.window) == reportTitle;
                    candidates_[event.xproperty.window] = isReport;
                    sawReport_ = sawReport_ || isReport;
                }
                break;
            case ReparentNotify:
            case MapNotify: break;
            default: continue;
            }
            // A frame's mapping makes the client inside it viewable: ask about every box.
            for (const auto& [candidate, isReport] : candidates_)
                if (isReport && viewable(x_, candidate))
                    return {candidate, seen};
        }
        return {None, 0};
    }

    // Waits until the box is unmapped or destroyed; gives false at the deadline.
    bool waitForClose(Window box, Nanoseconds deadline)
    {
        XEvent event;
        while (nextEvent(x_, event, deadline)) {
            if ((event.type == UnmapNotify && event.xunmap.window == box) ||
                (event.type == DestroyNotify && event.xdestroywindow.window == box))
                return true;
        }
        return !viewable(x_, box);
    }

    // Whether any window created since the watch began has been seen titled "報告".
    bool sawReport() const { return sawReport_; }

private:
    void watch(Window window)
    {
        // The title is read after the selection, so a title set later arrives as a property change;
        // the check after each event covers a window mapped before the selection took effect.
        XSelectInput(x_, window, StructureNotifyMask | PropertyChangeMask);
        candidates_[window] = windowTitle(x_, window) == reportTitle;
        sawReport_ = sawReport_ || candidates_[window];
    }

    Display* x_;
    std::map<Window, bool> candidates_;  // every window created since the click: titled "報告"?
    bool sawReport_ = false;
};

// ---- The program's trace

struct Trace {
    std::map<std::string, Nanoseconds> steps;
    std::map<std::string, std::string> details;  // the steps traced with one, the detail unescaped
};

// The steps of the one run the trace file holds, by name; empties the file for the next run.
Trace takeTrace(const fs::path& traceFile)
{
    Trace trace;
    std::istringstream lines(readWholeFile(traceFile));
    std::string line;
    while (std::getline(lines, line)) {
        // "<step> <nanoseconds>" or "<step> <nanoseconds> <detail>"
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            fail("the trace holds a line without a time: \"" + line + "\"");
        const std::size_t detailAt = line.find(' ', space + 1);
        const std::string step = line.substr(0, space);
        if (trace.steps.count(step) != 0)
            fail("the trace holds \"" + step + "\" twice for one run");
        trace.steps[step] = std::stoll(line.substr(space + 1, detailAt - space - 1));
        if (detailAt == std::string::npos)
            continue;
        std::string detail;
        for (std::size_t i = detailAt + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                detail += line[++i] == 'n' ? '\n' : line[i];
            else
                detail += line[i];
        }
        trace.details[step] = detail;
    }
    if (truncate(traceFile.c_str(), 0) != 0)
        fail("cannot empty the trace file");
    return trace;
}

// ---- One page's figures

struct RunSample {
    Nanoseconds click = 0;      // the bench pressed the button
    Nanoseconds boxShown = 0;   // the report box was viewable
    Nanoseconds requested = 0;  // the server had the request
    Nanoseconds lastByte = 0;   // the server's last send() returned
    std::map<std::string, Nanoseconds> steps;
};

struct CurlSample {
    Nanoseconds started = 0, ended = 0, requested = 0, lastByte = 0;
};

struct PageFigures {
    std::string name;
    std::size_t bytes = 0;
    int references = 0;
    std::optional<RunSample> firstRun;
    std::vector<RunSample> runs;
    std::vector<CurlSample> curls;
};

template <typename Sample>
double medianOf(const std::vector<Sample>& samples,
                const std::function<Nanoseconds(const Sample&)>& span)
{
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(milliseconds(span(sample)));
    return bench::median(values);
}

void printFigure(const char* label, double value, const char* target = nullptr)
{
    std::printf("  %-34s %9.2f", label, value);
    if (target != nullptr)
        std::printf("   (target: %s)", target);
    std::printf("\n");
}

// `text` followed by spaces up to `columns` columns of a terminal, where each Japanese character
// takes two (as every character from U+1000 on is counted here).
std::string padded(const std::string& text, std::size_t columns)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        width += lead >= 0xe1 ? 2 : 1;
        i += length;
    }
    return text + std::string(width < columns ? columns - width : 0, ' ');
}

// Moments of one sample, in the order they happen, each printed as the median time since the
// start and since the moment before.
template <typename Sample>
using Timeline = std::vector<std::pair<std::string, std::function<Nanoseconds(const Sample&)>>>;

template <typename Sample>
void printTimeline(const char* heading, const std::vector<Sample>& samples,
                   const Timeline<Sample>& timeline)
{
    std::printf("  %s %12s %16s\n", padded(heading, 34).c_str(), "since start", "since previous");
    for (std::size_t i = 1; i < timeline.size(); ++i) {
        const auto& start = timeline.front().second;
        const auto& before = timeline[i - 1].second;
        const auto& at = timeline[i].second;
        std::printf("    %s %12.2f %16.2f\n", padded(timeline[i].first, 32).c_str(),
                    medianOf<Sample>(samples, [&](const Sample& s) { return at(s) - start(s); }),
                    medianOf<Sample>(samples, [&](const Sample& s) { return at(s) - before(s); }));
    }
}

void printFigures(const PageFigures& page, bool largePage)
{
    std::printf("\n%s: %zu bytes, %d reference%s; %zu runs and %zu curl downloads (medians, ms)\n",
                page.name.c_str(), page.bytes, page.references, page.references == 1 ? "" : "s",
                page.runs.size(), page.curls.size());
    using Run = RunSample;
    const auto step = [](const char* name) {
        return [name](const Run& r) { return r.steps.at(name); };
    };
    const double run = medianOf<Run>(page.runs, [](const Run& r) { return r.boxShown - r.click; });
    const double curl =
        medianOf<CurlSample>(page.curls, [](const CurlSample& c) { return c.ended - c.started; });
    printFigure("run: click -> box mapped", run, largePage ? nullptr : "at most 12");
    printFigure("curl -s -o, whole process", curl);
    std::printf("  %-34s %9.3f%s\n", "run / curl", run / curl,
                largePage ? "   (target: at most 1.0)" : "");
    printFigure("last byte sent -> box mapped",
                medianOf<Run>(page.runs, [](const Run& r) { return r.boxShown - r.lastByte; }),
                largePage ? "at most 10" : nullptr);
    printFigure("last byte sent -> download done", medianOf<Run>(page.runs, [&](const Run& r) {
                    return step("download-done")(r) - r.lastByte;
                }));
    printFigure("download done -> box mapped", medianOf<Run>(page.runs, [&](const Run& r) {
                    return r.boxShown - step("download-done")(r);
                }));

    Timeline<Run> runTimeline = {
        {"click (sent by the bench)", [](const Run& r) { return r.click; }}};
    for (const std::string& name : runSteps) {
        if (name == "transfer-done") {
            runTimeline.push_back(
                {"(server: request received)", [](const Run& r) { return r.requested; }});
            runTimeline.push_back(
                {"(server: last byte sent)", [](const Run& r) { return r.lastByte; }});
        }
        runTimeline.push_back({name, [name](const Run& r) { return r.steps.at(name); }});
    }
    runTimeline.push_back(
        {"box mapped (seen by the bench)", [](const Run& r) { return r.boxShown; }});
    printTimeline("the run's steps", page.runs, runTimeline);

    const Timeline<CurlSample> curlTimeline = {
        {"started", [](const CurlSample& c) { return c.started; }},
        {"(server: request received)", [](const CurlSample& c) { return c.requested; }},
        {"(server: last byte sent)", [](const CurlSample& c) { return c.lastByte; }},
        {"curl ended", [](const CurlSample& c) { return c.ended; }},
    };
    printTimeline("curl's", page.curls, curlTimeline);
    if (page.firstRun)
        std::printf("  first run (left out of the medians): click -> box mapped %.2f\n",
                    milliseconds(page.firstRun->boxShown - page.firstRun->click));
}

// ---- A stopped run's figures

struct StopSample {
    Nanoseconds stop = 0;       // the bench pressed Esc or clicked 終了
    Nanoseconds ended = 0;      // the box was viewable, or the process had exited
    Nanoseconds requested = 0;  // the server had the request
    Nanoseconds hungUp = 0;     // the server saw the connection closed
    std::size_t dripBytes = 0;  // body bytes the server had sent
    std::map<std::string, Nanoseconds> steps;
};

void printRange(const std::string& label, std::vector<double> values, const char* target = nullptr)
{
    std::sort(values.begin(), values.end());
    std::printf("  %s %8.2f %8.2f %8.2f", padded(label, 44).c_str(), bench::median(values),
                values.front(), values.back());
    if (target != nullptr)
        std::printf("   (target: %s)", target);
    std::printf("\n");
}

std::vector<double> spans(const std::vector<StopSample>& samples,
                          const std::function<Nanoseconds(const StopSample&)>& span)
{
    std::vector<double> values;
    for (const StopSample& sample : samples)
        values.push_back(milliseconds(span(sample)));
    return values;
}

// `stop` and `end` name the two moments timed (`endSeen` the second as the bench saw it), `checked`
// what each run was seen to do; `steps` are the program's, of which those from the transfer's end
// on are shown.
void printStopFigures(const std::string& stop, const std::string& end, const std::string& endSeen,
                      const char* checked, const std::vector<StopSample>& samples,
                      const std::vector<std::string>& steps)
{
    std::printf("\n%s during the download: %zu runs, %s (ms)\n", stop.c_str(), samples.size(),
                checked);
    std::printf("  %s %8s %8s %8s\n", padded("", 44).c_str(), "median", "min", "max");
    using Stop = StopSample;
    printRange(stop + " -> " + end, spans(samples, [](const Stop& s) { return s.ended - s.stop; }),
               "under 200");
    printRange(stop + " -> the server saw the connection closed",
               spans(samples, [](const Stop& s) { return s.hungUp - s.stop; }));
    printRange("request received -> " + stop + " (download under way)",
               spans(samples, [](const Stop& s) { return s.stop - s.requested; }));
    std::vector<double> bytes;
    for (const Stop& sample : samples)
        bytes.push_back(double(sample.dripBytes));
    std::sort(bytes.begin(), bytes.end());
    std::printf("  %s %8.0f %8.0f %8.0f\n",
                padded("body bytes sent before the hang-up", 44).c_str(), bench::median(bytes),
                bytes.front(), bytes.back());

    Timeline<Stop> timeline = {
        {stop + " (sent by the bench)", [](const Stop& s) { return s.stop; }}};
    for (const std::string& name : steps)
        if (name != "click" && name != "progress-window-shown")
            timeline.push_back({name, [name](const Stop& s) { return s.steps.at(name); }});
    timeline.push_back({endSeen, [](const Stop& s) { return s.ended; }});
    printTimeline(("the run's steps from " + stop + ", medians").c_str(), samples, timeline);
}

// ---- The bench

// A folder's entries, hidden ones included, each name with its bytes.
using FolderContents = std::map<std::string, std::string>;

FolderContents folderContents(const fs::path& folder)
{
    FolderContents contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? readWholeFile(entry.path()) : std::string("(not a file)");
    return contents;
}

std::string describe(const FolderContents& contents)
{
    std::string names;
    for (const auto& [name, bytes] : contents)
        names +=
            (names.empty() ? "" : ", ") + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return names.empty() ? "nothing" : names;
}

// Whether the child has ended, without reaping it: for kernels without process descriptors.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class WholeRunBench {
public:
    WholeRunBench(const fs::path& scratch, const std::string& program, bool withWindowManager)
        : scratch_(scratch), program_(program), display_(scratch / "xvfb.log")
    {
        connection_.reset(XOpenDisplay(display_.name().c_str()));
        x_ = connection_.get();
        if (x_ == nullptr)
            fail("cannot connect to the X server " + display_.name());
        XSetErrorHandler(ignoreXError);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(x_, &event, &error, &major, &minor))
            fail("the X server has no XTEST extension");
        if (withWindowManager)
            startWindowManager();
        else
            windowManagerName_ = "none (--no-window-manager)";
        startProgram();
    }

    const std::string& windowManagerName() const { return windowManagerName_; }

    // Types the address into the address box, outside any timing.
    void typeAddress(const std::string& address)
    {
        movePointer(x_, main_, addressX, addressY);
        clickButton(x_);
        sleepMilliseconds(100);
        tapKey(x_, XK_a, XK_Control_L);
        tapKey(x_, XK_BackSpace);
        typeText(x_, address);
        sleepMilliseconds(200);
    }

    // One run: the click on 実行 up to the box mapped; then the box closed with Enter.
    RunSample run(const PageServer& server, const std::string& target)
    {
        movePointer(x_, main_, runX, runY);
        sleepMilliseconds(100);
        const std::size_t sentBefore = server.sent().size();
        ReportWatch watch(x_);

        RunSample sample;
        sample.click = monotonicNow();
        clickButton(x_);
        const auto [box, shown] = watch.waitForBox(monotonicNow() + 30'000'000'000);
        if (box == None)
            fail("no \"" + reportTitle + "\" box within 30 s of the click; the program's log:\n" +
                 readWholeFile(scratch_ / "tovanel.log"));
        sample.boxShown = shown;

        closeBox(watch, box);
        const auto sent = server.sent();
        if (sent.size() != sentBefore + 1 || sent.back().target != target || !sent.back().found)
            fail("the run did not fetch " + target + " once (was the address typed?)");
        sample.requested = sent.back().requested;
        sample.lastByte = sent.back().lastByte;
        sample.steps = takeTrace(traceFile()).steps;
        for (const std::string& step : runSteps)
            if (sample.steps.count(step) == 0)
                fail("the program's trace lacks \"" + step + "\"");
        return sample;
    }

    // curl -s -o of the same address, as a whole process.
    CurlSample curl(const PageServer& server, const std::string& target)
    {
        const std::size_t sentBefore = server.sent().size();
        CurlSample sample;
        ChildProcess curl;
        sample.started = monotonicNow();
        curl.start({{"curl", "-s", "-o", (scratch_ / "curl.out").string(), server.address(target)},
                    childEnvironment({}),
                    "",
                    ""});
        const auto code = curl.wait(30000);
        sample.ended = monotonicNow();
        if (code != 0)
            fail("curl failed for " + target);
        const auto sent = server.sent();
        if (sent.size() != sentBefore + 1)
            fail("curl did not fetch " + target + " once");
        sample.requested = sent.back().requested;
        sample.lastByte = sent.back().lastByte;
        return sample;
    }

    // What the run left in the working directory: work.html's size and LIST.TXT's lines.
    void checkFiles(std::size_t pageBytes, int lines)
    {
        std::error_code ec;
        const auto pageSize = fs::file_size(runDirectory() / "work.html", ec);
        const std::string list = readWholeFile(runDirectory() / "LIST.TXT");
        const auto listLines = std::count(list.begin(), list.end(), '\n');
        if (ec || pageSize != pageBytes || listLines != lines)
            fail("the run left work.html of " + std::to_string(pageSize) + " bytes and " +
                 std::to_string(listLines) + " lines in LIST.TXT, not " +
                 std::to_string(pageBytes) + " and " + std::to_string(lines));
    }

    // The working directory emptied and, with `earlierFiles`, given a work.html and a LIST.TXT as
    // an earlier run would have left them.
    void prepareRunDirectory(bool earlierFiles)
    {
        for (const auto& entry : fs::directory_iterator(runDirectory()))
            fs::remove_all(entry.path());
        if (earlierFiles) {
            std::ofstream(runDirectory() / "work.html", std::ios::binary)
                << "<img src=\"earlier.jpg\">\n";
            std::ofstream(runDirectory() / "LIST.TXT", std::ios::binary)
                << "http://127.0.0.1/earlier.jpg\n";
        }
    }

    // A new program in place of the one that ended, its address box filled in.
    void restartProgram(const std::string& address)
    {
        startProgram();
        typeAddress(address);
    }

    // A run on the never-ending page stopped by Esc: Esc up to the box mapped; then the box
    // closed with Enter.
    StopSample stopWithEsc(const PageServer& server, const std::string& target, int delayMs)
    {
        const FolderContents before = folderContents(runDirectory());
        movePointer(x_, main_, runX, runY);
        sleepMilliseconds(100);
        const std::size_t sentBefore = server.sent().size();
        ReportWatch watch(x_);

        StopSample sample;
        clickButton(x_);
        sample.requested = waitUntilUnderWay(server, target, sentBefore, delayMs, watch);
        const KeyCode escape = XKeysymToKeycode(x_, XK_Escape);
        sample.stop = monotonicNow();
        XTestFakeKeyEvent(x_, escape, True, CurrentTime);
        XTestFakeKeyEvent(x_, escape, False, CurrentTime);
        XFlush(x_);
        const auto [box, shown] = watch.waitForBox(monotonicNow() + 30'000'000'000);
        if (box == None)
            fail("no \"" + reportTitle + "\" box within 30 s of Esc; the program's log:\n" +
                 readWholeFile(scratch_ / "tovanel.log"));
        sample.ended = shown;
        closeBox(watch, box);

        const Trace trace = takeTrace(traceFile());
        checkSteps(trace, cancelledSteps, "a run stopped by Esc");
        if (trace.details.count("report-box") == 0 ||
            trace.details.at("report-box") != cancelMessage)
            fail("after Esc the box said \"" +
                 (trace.details.count("report-box") != 0 ? trace.details.at("report-box")
                                                         : std::string("(nothing traced)")) +
                 "\", not the cancel message");
        sample.steps = trace.steps;
        checkHungUp(server, target, sentBefore, sample);
        checkUnchanged(before, "Esc");
        return sample;
    }

    // A run on the never-ending page stopped by 終了: the click up to the program's exit. The
    // program is gone afterwards; restartProgram brings another.
    StopSample stopWithExit(const PageServer& server, const std::string& target, int delayMs)
    {
        const FolderContents before = folderContents(runDirectory());
        movePointer(x_, main_, runX, runY);
        sleepMilliseconds(100);
        const std::size_t sentBefore = server.sent().size();
        ReportWatch watch(x_);

        StopSample sample;
        clickButton(x_);
        // The pointer goes to 終了 only once the run is under way: moved at once after the click
        // on 実行, it has left that click unanswered here. The program drops the motion, as all
        // input during a run.
        constexpr int settleMs = 20;
        sample.requested = waitUntilUnderWay(server, target, sentBefore, delayMs - settleMs, watch);
        movePointer(x_, main_, exitX, exitY);
        sleepMilliseconds(settleMs);
        const pid_t pid = tovanel_.pid();
        const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));
        sample.stop = monotonicNow();
        clickButton(x_);
        const Nanoseconds deadline = monotonicNow() + 30'000'000'000;
        for (;;) {
            if (watch.waitForBox(0).first != None || watch.sawReport())
                fail("a \"" + reportTitle + "\" box was shown after 終了");
            if (exitFd < 0 && hasExited(pid)) {
                sample.ended = monotonicNow();
                break;
            }
            pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {exitFd, POLLIN, 0}};
            const Nanoseconds left = deadline - monotonicNow();
            if (left <= 0)
                fail("the program did not end within 30 s of the click on 終了");
            const int ready = exitFd >= 0 ? poll(fds, 2, int(left / 1000000) + 1) : poll(fds, 1, 1);
            if (ready > 0 && exitFd >= 0 && fds[1].revents != 0) {
                sample.ended = monotonicNow();
                break;
            }
        }
        if (exitFd >= 0)
            close(exitFd);
        const auto code = tovanel_.wait(5000);
        sleepMilliseconds(50);  // the window manager and the X server let its windows go
        if (watch.waitForBox(0).first != None || watch.sawReport())
            fail("a \"" + reportTitle + "\" box was shown after 終了");
        if (!code || *code != 0)
            fail("after 終了 the program ended with " +
                 (code ? "code " + std::to_string(*code) : std::string("no exit seen")) +
                 ", not 0; its log:\n" + readWholeFile(scratch_ / "tovanel.log"));

        const Trace trace = takeTrace(traceFile());
        checkSteps(trace, quitSteps, "a run stopped by 終了");
        if (trace.steps.count("report-box") != 0)
            fail("after 終了 the program traced a report box");
        sample.steps = trace.steps;
        checkHungUp(server, target, sentBefore, sample);
        checkUnchanged(before, "終了");
        return sample;
    }

private:
    fs::path runDirectory() const { return scratch_ / "run"; }
    fs::path traceFile() const { return scratch_ / "trace.txt"; }

    // Waits until the server has the run's request and `delayMs` more have passed, the run still
    // going; gives the moment the request arrived.
    Nanoseconds waitUntilUnderWay(const PageServer& server, const std::string& target,
                                  std::size_t sentBefore, int delayMs, ReportWatch& watch)
    {
        const Nanoseconds deadline = monotonicNow() + 10'000'000'000;
        while (server.sent().size() == sentBefore) {
            if (monotonicNow() > deadline)
                fail("no request reached the server within 10 s of the click on 実行; the "
                     "program's log:\n" +
                     readWholeFile(scratch_ / "tovanel.log"));
            sleepMilliseconds(1);
        }
        const PageServer::Sent request = server.sent()[sentBefore];
        if (request.target != target)
            fail("the run asked for " + request.target + ", not " + target);
        const Nanoseconds stopAt = request.requested + Nanoseconds(delayMs) * 1000000;
        while (monotonicNow() < stopAt)
            sleepMilliseconds(1);
        if (watch.waitForBox(0).first != None || watch.sawReport())
            fail("the run showed its \"" + reportTitle + "\" box before it was stopped");
        if (server.sent()[sentBefore].hungUp != 0)
            fail("the run hung up on the never-ending page before it was stopped");
        return request.requested;
    }

    void checkSteps(const Trace& trace, const std::vector<std::string>& steps, const char* run)
    {
        for (const std::string& step : steps)
            if (trace.steps.count(step) == 0)
                fail(std::string("the program's trace of ") + run + " lacks \"" + step + "\"");
    }

    // One request since `sentBefore`, the one for `target`, and the client gone from it.
    void checkHungUp(const PageServer& server, const std::string& target, std::size_t sentBefore,
                     StopSample& sample)
    {
        const Nanoseconds deadline = monotonicNow() + 5'000'000'000;
        auto sent = server.sent();
        while (sent.size() == sentBefore + 1 && sent.back().hungUp == 0 &&
               monotonicNow() < deadline) {
            sleepMilliseconds(1);
            sent = server.sent();
        }
        if (sent.size() != sentBefore + 1 || sent.back().target != target)
            fail("the server had " + std::to_string(sent.size() - sentBefore) +
                 " requests during one stopped run, not one for " + target);
        if (sent.back().hungUp == 0)
            fail("the stopped run never closed its connection");
        sample.hungUp = sent.back().hungUp;
        sample.dripBytes = sent.back().dripBytes;
    }

    void checkUnchanged(const FolderContents& before, const char* stop)
    {
        const FolderContents after = folderContents(runDirectory());
        if (after != before)
            fail(std::string("a run stopped by ") + stop +
                 " changed the working directory: it held " + describe(before) + " and now holds " +
                 describe(after));
    }

    void startWindowManager()
    {
        std::string error;
        if (!windowManager_.tryStart({{"openbox", "--sm-disable"},
                                      childEnvironment({"DISPLAY=" + display_.name()}),
                                      "",
                                      (scratch_ / "openbox.log").string()},
                                     error)) {
            windowManagerName_ = "none (" + error + ")";
            return;
        }
        const Nanoseconds deadline = monotonicNow() + 10'000'000'000;
        while (!windowManagerRunning(x_)) {
            if (monotonicNow() > deadline || !windowManager_.running())
                fail("openbox did not start; its log:\n" + readWholeFile(scratch_ / "openbox.log"));
            sleepMilliseconds(20);
        }
        windowManagerName_ = "openbox";
    }

    void startProgram()
    {
        fs::create_directories(runDirectory());
        tovanel_.start({{program_},
                        childEnvironment({"DISPLAY=" + display_.name(), "QT_QPA_PLATFORM=xcb",
                                          "TOVANEL_TRACE_FILE=" + traceFile().string()}),
                        runDirectory().string(),
                        (scratch_ / "tovanel.log").string()});
        const Nanoseconds deadline = monotonicNow() + 15'000'000'000;
        while ((main_ = findViewable(x_, DefaultRootWindow(x_), mainTitle)) == None) {
            if (monotonicNow() > deadline || !tovanel_.running())
                fail("no window \"" + mainTitle + "\" appeared; the program's log:\n" +
                     readWholeFile(scratch_ / "tovanel.log"));
            sleepMilliseconds(20);
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(x_, main_, &attributes);
        if (attributes.width != clientWidth || attributes.height != clientHeight)
            std::fprintf(stderr,
                         "whole_run_bench: the main window's client area is %dx%d, not %dx%d\n",
                         attributes.width, attributes.height, clientWidth, clientHeight);
        sleepMilliseconds(500);  // let it settle (focus, first paint)
    }

    // Enter through XTEST until the box goes; the first press may come before the box has the
    // focus.
    void closeBox(ReportWatch& watch, Window box)
    {
        sleepMilliseconds(50);
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (attempt > 0)
                XSetInputFocus(x_, box, RevertToParent, CurrentTime);
            tapKey(x_, XK_Return);
            if (watch.waitForClose(box, monotonicNow() + 500'000'000)) {
                sleepMilliseconds(200);  // the run returns to the event loop
                return;
            }
        }
        fail("Enter did not close the \"" + reportTitle + "\" box");
    }

    // Ended in the reverse order: the program, the window manager, the connection, the server.
    fs::path scratch_;
    std::string program_;
    VirtualDisplay display_;
    std::unique_ptr<Display, decltype(&XCloseDisplay)> connection_{nullptr, &XCloseDisplay};
    Display* x_ = nullptr;
    ChildProcess windowManager_;
    std::string windowManagerName_;
    ChildProcess tovanel_;
    Window main_ = None;
};

// The --stop figures: Esc and 終了 during a download that never ends.
int stopBench(const fs::path& scratch, int repetitions, bool withWindowManager)
{
    const std::string target = "/bench/drip.html";
    std::optional<StopSample> firstEsc;
    std::vector<StopSample> escs, exits;
    std::string windowManager;
    try {
        PageServer server(PageServer::Pages{}, {target});
        WholeRunBench bench(scratch, TOVANEL_BINARY, withWindowManager);
        windowManager = bench.windowManagerName();
        const std::string address = server.address(target);
        bench.typeAddress(address);
        bench.prepareRunDirectory(false);
        firstEsc = bench.stopWithEsc(server, target, stopDelayMs(0));
        for (int i = 0; i < repetitions; ++i) {
            bench.prepareRunDirectory(i % 2 == 1);
            escs.push_back(bench.stopWithEsc(server, target, stopDelayMs(i)));
        }
        for (int i = 0; i < repetitions; ++i) {
            bench.prepareRunDirectory(i % 2 == 1);
            bench.restartProgram(address);
            exits.push_back(bench.stopWithExit(server, target, stopDelayMs(i)));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_run_bench: %s\n(logs kept in %s)\n", error.what(),
                     scratch.c_str());
        return 1;
    }

    std::printf(
        "A run stopped during a download that never ends: Xvfb, window manager %s; the "
        "server sends the head, then one byte every %d ms; the stop comes 300 to %d ms after "
        "the server had the request; half the runs over an earlier work.html and LIST.TXT, "
        "half over none, each left as it was\n",
        windowManager.c_str(), dripIntervalMs, 300 + dripIntervalMs - 1);
    printStopFigures("Esc", "box mapped", "box mapped (seen by the bench)",
                     "each box with the cancel message", escs, cancelledSteps);
    std::printf("  first run (left out of the figures): Esc -> box mapped %.2f\n",
                milliseconds(firstEsc->ended - firstEsc->stop));
    printStopFigures("終了", "process exited", "exit (seen by the bench)",
                     "each a new program, ending with code 0 and no box", exits, quitSteps);
    fs::remove_all(scratch);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int repetitions = 5;
    bool withWindowManager = true;
    bool stopping = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-window-manager")
            withWindowManager = false;
        else if (argument == "--stop")
            stopping = true;
        else if (std::atoi(argv[i]) > 0)
            repetitions = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [repetitions] [--stop] [--no-window-manager]\n",
                         argv[0]);
            return 2;
        }
    }
    const fs::path scratch =
        fs::temp_directory_path() / ("tovanel-whole-run-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    if (stopping)
        return stopBench(scratch, repetitions, withWindowManager);

    const std::string smallPage = "<img src=\"a.jpg\">";
    const std::vector<std::string> targets = {"/bench/large.html", "/bench/small.html"};
    std::vector<PageFigures> pages = {
        {"16 MiB page", bench::pageSize, bench::references, {}, {}, {}},
        {"small page", smallPage.size(), 1, {}, {}, {}},
    };
    std::string windowManager;
    try {
        PageServer server(
            PageServer::Pages{{targets[0], bench::makeRunPage()}, {targets[1], smallPage}});
        WholeRunBench bench(scratch, TOVANEL_BINARY, withWindowManager);
        windowManager = bench.windowManagerName();
        for (std::size_t p = 0; p < pages.size(); ++p) {
            PageFigures& page = pages[p];
            bench.typeAddress(server.address(targets[p]));
            page.firstRun = bench.run(server, targets[p]);
            bench.checkFiles(page.bytes, page.references);
            for (int i = 0; i < repetitions; ++i) {
                page.runs.push_back(bench.run(server, targets[p]));
                page.curls.push_back(bench.curl(server, targets[p]));
            }
            bench.checkFiles(page.bytes, page.references);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_run_bench: %s\n(logs kept in %s)\n", error.what(),
                     scratch.c_str());
        return 1;
    }

    std::printf("A whole run through the real window: Xvfb, window manager %s; %d runs per page, "
                "each followed by a curl download\n",
                windowManager.c_str(), repetitions);
    printFigures(pages[0], true);
    printFigures(pages[1], false);
    fs::remove_all(scratch);
    return 0;
}
