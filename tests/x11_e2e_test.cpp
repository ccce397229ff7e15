// End-to-end runs of the built program on a real X server: Xvfb with Qt's xcb platform, the window
// driven with xdotool the way a person drives it (pointer and keyboard through the XTEST
// extension), against a page served from 127.0.0.1. What is checked is what the user gets: the
// files in the working directory, the way the program ends, and, under a window manager
// (openbox), where the progress window appears and what it tells the window manager.
//
// Every wait is bounded, so a program that hangs fails the test within seconds.

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/program_on_x.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/small_file_system.h"
#include "tests/support/x_session.h"
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testkit::addressX;
using testkit::addressY;
using testkit::environmentWithout;
using testkit::exitX;
using testkit::exitY;
using testkit::mainTitle;
using testkit::readFile;
using testkit::reportTitle;
using testkit::runX;
using testkit::runY;
using testkit::SpawnOptions;
using testkit::startTimeout;
using testkit::toolTimeout;
using testkit::writeFile;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A rectangle in screen pixels (device pixels: what the X server holds, whatever Qt's scale).
struct ScreenRect {
    int left, top, width, height;
    int centreX2() const { return 2 * left + width; }  // twice the centre: no rounding
    int centreY2() const { return 2 * top + height; }
    bool within(const ScreenRect& outer) const
    {
        return left >= outer.left && top >= outer.top && left + width <= outer.left + outer.width &&
               top + height <= outer.top + outer.height;
    }
};

std::ostream& operator<<(std::ostream& out, const ScreenRect& r)
{
    return out << r.width << "x" << r.height << "+" << r.left << "+" << r.top;
}

// The test's own connection to the X server, for what a window manager and a taskbar read from a
// window's properties.
class XConnection {
public:
    explicit XConnection(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
    ~XConnection()
    {
        if (x_ != nullptr)
            XCloseDisplay(x_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    explicit operator bool() const { return x_ != nullptr; }
    Display* get() const { return x_; }
    operator Display*() const { return x_; }

    // A property of 32-bit items (CARDINAL, WINDOW, ATOM), empty when the window has none.
    std::vector<long> cardinals(Window window, Atom property) const
    {
        std::vector<long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, window, property, 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* items = reinterpret_cast<const long*>(data);
                values.assign(items, items + count);
            }
            XFree(data);
        }
        return values;
    }

    std::vector<std::string> atomNames(Window window, const char* property) const
    {
        std::vector<std::string> names;
        for (long atom : cardinals(window, XInternAtom(x_, property, False))) {
            char* name = XGetAtomName(x_, Atom(atom));
            names.emplace_back(name != nullptr ? name : "");
            XFree(name);
        }
        return names;
    }

    Window transientFor(Window window) const
    {
        Window owner = None;
        return XGetTransientForHint(x_, window, &owner) != 0 ? owner : None;
    }

    // Where the window's own area is on the screen.
    ScreenRect clientRect(Window window) const
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x_, window, &attributes);
        int left = 0, top = 0;
        Window child = None;
        XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &left, &top, &child);
        return {left, top, attributes.width, attributes.height};
    }

    // The window with the frame its window manager draws around it (_NET_FRAME_EXTENTS: left,
    // right, top, bottom), as the user sees it.
    ScreenRect frameRect(Window window) const
    {
        ScreenRect r = clientRect(window);
        const auto extents = cardinals(window, XInternAtom(x_, "_NET_FRAME_EXTENTS", False));
        if (extents.size() == 4)
            r = {r.left - int(extents[0]), r.top - int(extents[2]),
                 r.width + int(extents[0] + extents[1]), r.height + int(extents[2] + extents[3])};
        return r;
    }

    ScreenRect screen() const
    {
        return {0, 0, DisplayWidth(x_, DefaultScreen(x_)), DisplayHeight(x_, DefaultScreen(x_))};
    }

private:
    Display* x_;
};

// The built program on a fresh X server, with the window system's own messages and keys of its own
// to send it.
class X11EndToEnd : public testkit::ProgramOnX {
protected:
    // What a window manager sends when the user closes a window through its title bar: the
    // WM_DELETE_WINDOW protocol message, offered only to windows that join it.
    void closeThroughWindowSystem(const std::string& window)
    {
        Display* x = XOpenDisplay(session_->display().c_str());
        ASSERT_NE(x, nullptr) << "cannot connect to " << session_->display();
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

    // Binds each character (a Unicode code point) to a key the keyboard leaves unused, so that
    // xdotool finds it on the keyboard and presses that key.
    void bindSpareKeys(const std::vector<unsigned long>& codePoints)
    {
        XConnection x(session_->display());
        ASSERT_TRUE(x) << "cannot connect to " << session_->display();
        int lowest = 0, highest = 0, perKey = 0;
        XDisplayKeycodes(x, &lowest, &highest);
        KeySym* map = XGetKeyboardMapping(x, KeyCode(lowest), highest - lowest + 1, &perKey);
        ASSERT_NE(map, nullptr);
        std::size_t bound = 0;
        for (int code = highest; code >= lowest && bound < codePoints.size(); --code) {
            const KeySym* symbols = map + (code - lowest) * perKey;
            if (std::all_of(symbols, symbols + perKey, [](KeySym k) { return k == NoSymbol; })) {
                KeySym symbol = 0x1000000 + codePoints[bound++];
                XChangeKeyboardMapping(x, code, 1, &symbol, 1);
            }
        }
        XFree(map);
        XSync(x, False);
        ASSERT_EQ(bound, codePoints.size()) << "the keyboard has too few spare keys";
    }
};

TEST_F(X11EndToEnd, TypedAddressRunWritesListThenExitEndsWithCodeZero)
{
    const std::string page = "<html><body>\n"
                             "<img src=\"a.jpg\"> <img src=\"img/b.png\">\n"
                             "<a href=\"http://e/c.gif\">c</a> <a href=\"notes.txt\">notes</a>\n"
                             "</body></html>\n";
    testkit::LocalHttpServer server;
    server.get("/dir/page.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server.start();
    const std::string address = "http://" + server.hostText() + "/dir/page.html";

    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());

    ASSERT_NO_FATAL_FAILURE(typeAddressAndRun(window, address));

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

// On a kernel that refuses seccomp filters the download helper cannot put its filter on. Then a
// run does not download: it fails with a line of its own, the kernel's refusal in the report's
// details in the system's words, work.html and LIST.TXT byte for byte, nothing asked of the
// server. Started with --allow-unconfined-download, the same run downloads and lists the page, and
// the report's details say that it ran without the filter.
TEST_F(X11EndToEnd, WithoutSeccompARunDownloadsOnlyWhenTheUserAcceptsIt)
{
    const std::string page = "<img src=\"a.jpg\">";
    testkit::LocalHttpServer server;
    server.get("/page.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server.start();
    const std::string address = "http://" + server.hostText() + "/page.html";
    const std::vector<std::string> trace = {"TOVANEL_TRACE_FILE=" + traceFile().string(),
                                            "LC_ALL=C.UTF-8"};
    const std::string refusal = "seccomp: Invalid argument (EINVAL)";

    writeFile(runDir() / "work.html", "earlier page");
    writeFile(runDir() / "LIST.TXT", "earlier list\n");
    std::string window = startProgram(trace, {}, {}, {KERNEL_WITHOUT, "seccomp"});
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(typeAddressAndRun(window, address));
    ASSERT_NO_FATAL_FAILURE(closeReport());
    EXPECT_EQ(traced("report-box"),
              std::vector<std::string>{"ページを取得できませんでした\n"
                                       "このシステムではダウンロードを安全に実行できません"});
    EXPECT_EQ(traced("report-details"), std::vector<std::string>{refusal});
    expectEarlierFilesOnly();
    EXPECT_TRUE(server.requests().empty());
    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    ASSERT_EQ(programEnd(), 0);

    fs::remove(traceFile());
    window = startProgram(trace, {}, {"--allow-unconfined-download"}, {KERNEL_WITHOUT, "seccomp"});
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(typeAddressAndRun(window, address));
    ASSERT_NO_FATAL_FAILURE(closeReport());
    EXPECT_EQ(traced("report-box"),
              std::vector<std::string>{"処理が完了しました\n1件のアドレスを " +
                                       (runDir() / "LIST.TXT").string() + " に書き出しました"});
    EXPECT_EQ(traced("report-details"),
              std::vector<std::string>{"the download ran without its system-call filter, as "
                                       "--allow-unconfined-download accepts (" +
                                       refusal + ")"});
    EXPECT_EQ(readFile(runDir() / "work.html"), page);
    EXPECT_EQ(readFile(runDir() / "LIST.TXT"), "http://" + server.hostText() + "/a.jpg\n");
    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    EXPECT_EQ(programEnd(), 0);
}

// A folder named in Japanese, typed as a user types it, reaches a server that matches paths byte
// for byte: the request's escapes are upper case, as a browser sends them; any other spelling of
// the path is refused with a 404 and the run would fail.
TEST_F(X11EndToEnd, AJapaneseFolderIsAskedWithUpperCaseEscapes)
{
    const std::string page = "<img src=\"a.jpg\">\n";
    const std::string askedAs = "/%E8%B3%87%E6%96%99/page.html";
    testkit::RawSocketServer server([&](testkit::RawConnection& connection) {
        if (connection.target() == askedAs)
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                            "\r\nConnection: close\r\n\r\n" + page);
        else
            connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());
    // xdotool types a character the keyboard lacks by binding it to a spare key for that one
    // press; a program that reads the press after the binding is undone gets nothing. Bound here
    // for the whole test, the two characters type like any other.
    ASSERT_NO_FATAL_FAILURE(bindSpareKeys({0x8CC7, 0x6599}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, addressX, addressY));
    ASSERT_NO_FATAL_FAILURE(xdotool(
        {"type", "--delay", "10", "http://" + server.hostText() + "/\u8CC7\u6599/page.html"}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, runX, runY));
    ASSERT_NO_FATAL_FAILURE(closeReport());

    const auto heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET " + askedAs + " HTTP/1.1\r\n")) << heads[0];
    EXPECT_EQ(readFile(runDir() / "work.html"), page);
    // The list keeps the page's directory in code page 932: 資料 is 0x8E 0x91 0x97 0xBF.
    EXPECT_EQ(readFile(runDir() / "LIST.TXT"),
              "http://" + server.hostText() + "/\x8E\x91\x97\xBF/a.jpg\n");
    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    EXPECT_EQ(programEnd(), std::optional<int>(0));
}

// What the program holds open: every descriptor, and how many of them name a deleted file (a
// page replaced by a later run that something still keeps, taking its disk space).
struct OpenFiles {
    std::size_t descriptors = 0;
    std::size_t deleted = 0;
    std::string listing;  // for the failure message
};

OpenFiles openFilesNow(pid_t pid)
{
    OpenFiles open;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        ++open.descriptors;
        open.deleted += target.ends_with(" (deleted)") ? 1 : 0;
        open.listing += entry.path().filename().string() + " -> " + target + "\n";
    }
    return open;
}

// The same once it has settled: the program starts the next run's download helper, with its
// socket, just after the report closes, so two looks 50 ms apart must agree.
OpenFiles openFilesOf(pid_t pid)
{
    OpenFiles open = openFilesNow(pid);
    for (int look = 0; look < 40; ++look) {
        std::this_thread::sleep_for(50ms);
        const OpenFiles again = openFilesNow(pid);
        if (again.listing == open.listing)
            break;
        open = again;
    }
    return open;
}

// A long session in one window: 200 runs of a 1 MiB page, each replacing the work.html and the
// LIST.TXT of the run before. Whatever a run holds for speed it lets go once the next can use the
// space, so the program holds as many descriptors, and as many deleted files, after the last run
// as after the second.
TEST_F(X11EndToEnd, TwoHundredRunsHoldNoMoreFilesThanTwo)
{
    std::string page = "<img src=\"a.jpg\">\n";
    page.resize(1 << 20, 'x');
    testkit::LocalHttpServer server;
    server.get("/p.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server.start();
    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(typeAddressAndRun(window, "http://" + server.hostText() + "/p.html"));
    ASSERT_NO_FATAL_FAILURE(closeReport());

    OpenFiles afterSecond;
    for (int run = 2; run <= 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The report gave the focus back to 実行, which Enter presses again.
        ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
        ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Return"}));
        ASSERT_NO_FATAL_FAILURE(closeReport());
        if (run == 2)
            afterSecond = openFilesOf(program_.pid());
    }
    const OpenFiles afterLast = openFilesOf(program_.pid());
    EXPECT_EQ(afterLast.deleted, afterSecond.deleted) << afterLast.listing;
    EXPECT_EQ(afterLast.descriptors, afterSecond.descriptors)
        << "after the second run:\n"
        << afterSecond.listing << "after the last:\n"
        << afterLast.listing;
    EXPECT_EQ(server.requests().size(), 200u);
    EXPECT_EQ(readFile(runDir() / "work.html"), page);
    EXPECT_EQ(readFile(runDir() / "LIST.TXT"), "http://" + server.hostText() + "/a.jpg\n");
    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    EXPECT_EQ(programEnd(), std::optional<int>(0));
}

// A nearly full disk, through the program as users run it: the earlier page, the new one and the
// list do not fit at once, but the new page and its list do. The run frees the replaced page it
// held and writes this run's list; nothing else is left in the folder.
TEST_F(X11EndToEnd, ANearlyFullDiskGetsThisRunsListOnceTheEarlierPageIsFreed)
{
    constexpr std::size_t mebibyte = 1 << 20;
    // Twelve references of 150 KiB: a list of 1.8 MiB from a 2 MiB page.
    std::string page, list;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back(std::string(150 * 1024, char('a' + i)) + ".jpg");
        page += "<img src=\"" + names.back() + "\">";
    }
    page.resize(2 * mebibyte, ' ');
    testkit::LocalHttpServer server;
    server.get("/full.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server.start();
    for (const std::string& name : names)
        list += "http://" + server.hostText() + "/" + name + "\n";

    testkit::onSmallFileSystem(6 * mebibyte, [&](const fs::path& disk) {
        otherRunDir_ = disk;
        testkit::writeFile(disk / "work.html", std::string(5 * mebibyte / 2, 'e'));
        testkit::writeFile(disk / "LIST.TXT", "earlier list\n");
        const std::string window = startProgram();
        ASSERT_FALSE(window.empty());
        ASSERT_NO_FATAL_FAILURE(
            typeAddressAndRun(window, "http://" + server.hostText() + "/full.html"));
        ASSERT_NO_FATAL_FAILURE(closeReport());
        EXPECT_TRUE(readFile(disk / "work.html") == page) << "work.html is not the page";
        EXPECT_TRUE(readFile(disk / "LIST.TXT") == list) << "LIST.TXT is not the page's list";
        EXPECT_EQ(testkit::namesIn(disk), (std::set<std::string>{"LIST.TXT", "work.html"}));
        ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
        EXPECT_EQ(programEnd(), std::optional<int>(0));
        otherRunDir_.clear();
    });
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

// The main window keeps its size: the window manager offers the user minimize and close but no
// maximize or resize, and a maximize request (what a title-bar double-click or a pager sends)
// leaves it as it is.
TEST_F(X11EndToEnd, TheMainWindowCanBeMinimizedButNotMaximizedOrResized)
{
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    if (IsSkipped())
        return;
    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());
    XConnection x(session_->display());
    ASSERT_TRUE(x) << "cannot connect to " << session_->display();
    const Window id = std::stoul(window);

    const auto actions = x.atomNames(id, "_NET_WM_ALLOWED_ACTIONS");
    const auto offers = [&](const char* action) {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };
    EXPECT_TRUE(offers("_NET_WM_ACTION_MINIMIZE"));
    EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
    for (const char* refused :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(offers(refused)) << refused << " is offered";

    // Asked to maximize, then to stay above other windows: once the second is done, the window
    // manager has dealt with the first.
    const auto askState = [&](const char* first, const char* second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = XInternAtom(x, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = long(XInternAtom(x, first, False));
        event.xclient.data.l[2] = second != nullptr ? long(XInternAtom(x, second, False)) : 0;
        event.xclient.data.l[3] = 1;  // from an application
        EXPECT_NE(XSendEvent(x, DefaultRootWindow(x.get()), False,
                             SubstructureRedirectMask | SubstructureNotifyMask, &event),
                  0);
        XSync(x, False);
    };
    askState("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    askState("_NET_WM_STATE_ABOVE", nullptr);
    const auto hasState = [&](const std::string& state) {
        const auto states = x.atomNames(id, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    const auto deadline = Clock::now() + toolTimeout;
    while (!hasState("_NET_WM_STATE_ABOVE") && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hasState("_NET_WM_STATE_ABOVE")) << "the window manager answered no request";
    EXPECT_FALSE(hasState("_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_FALSE(hasState("_NET_WM_STATE_MAXIMIZED_HORZ"));
    const ScreenRect after = x.clientRect(id);
    EXPECT_EQ(after.width, 368);
    EXPECT_EQ(after.height, 119);
}

// The report box is built once and shown again at every run's end: a click into its text must not
// take the keys away from OK in the boxes after it.
TEST_F(X11EndToEnd, AfterAClickIntoAReportsTextSpaceClosesTheNextReport)
{
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    if (IsSkipped())
        return;
    testkit::RefusingPort refusing;
    const std::string window = startProgram();
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, addressX, addressY));
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"type", "--delay", "10", "http://" + refusing.hostText() + "/page.html"}));

    ASSERT_NO_FATAL_FAILURE(clickAt(window, runX, runY));
    const std::string report = findWindow(reportTitle);
    ASSERT_FALSE(report.empty()) << "the run showed no report";
    XConnection x(session_->display());
    ASSERT_TRUE(x) << "cannot connect to " << session_->display();
    // The text runs right of the icon, its first line near the top.
    const ScreenRect box = x.clientRect(std::stoul(report));
    ASSERT_NO_FATAL_FAILURE(clickAt(report, box.width * 2 / 3, 24));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
    const auto closed = [&] {
        const auto deadline = Clock::now() + toolTimeout;
        while (windowShown(reportTitle) && Clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return !windowShown(reportTitle);
    };
    ASSERT_TRUE(closed()) << "Esc did not close the report";

    ASSERT_NO_FATAL_FAILURE(clickAt(window, runX, runY));
    ASSERT_FALSE(findWindow(reportTitle).empty()) << "the second run showed no report";
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "space"}));
    EXPECT_TRUE(closed()) << "Space did not act on OK in the next report";

    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "the program did not end after Exit";
    EXPECT_EQ(*code, 0);
}

// Under a Wayland compositor (weston, headless), with an X server beside it as XWayland would be:
// in a GNOME session the program asks for X11 first, and its window appears on the X server;
// elsewhere Qt's own order takes the native Wayland path, and the window goes to the compositor.
TEST_F(X11EndToEnd, OnWaylandOnlyAGnomeSessionIsSentToXWayland)
{
    const std::vector<std::string> sessionVariables = {"DISPLAY",
                                                       "QT_QPA_PLATFORM",
                                                       "QT_SCALE_FACTOR",
                                                       "WAYLAND_DISPLAY",
                                                       "XDG_RUNTIME_DIR",
                                                       "XDG_SESSION_TYPE",
                                                       "XDG_CURRENT_DESKTOP",
                                                       "XDG_SESSION_DESKTOP",
                                                       "QT_LOGGING_RULES",
                                                       "QT_WAYLAND_SHELL_INTEGRATION"};
    const fs::path runtimeDir = workDir_ / "xdg";
    fs::create_directories(runtimeDir);
    fs::permissions(runtimeDir, fs::perms::owner_all);  // Wayland wants it private
    const std::string socket = "tovanel-test";
    testkit::ChildProcess compositor;
    SpawnOptions compositorOptions;
    compositorOptions.stderrPath = (workDir_ / "weston.log").string();
    std::string error;
    if (!compositor.start(
            {"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
            environmentWithout(sessionVariables, {"XDG_RUNTIME_DIR=" + runtimeDir.string()}),
            compositorOptions, error))
        GTEST_SKIP() << "no Wayland compositor for this test: " << error;
    const auto deadline = Clock::now() + startTimeout;
    while (!fs::exists(runtimeDir / socket) && compositor.running() && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (!fs::exists(runtimeDir / socket))
        GTEST_SKIP() << "weston did not start; its log:\n" << readFile(workDir_ / "weston.log");

    // Qt's Wayland plugin says when the compositor has taken a window as a top-level one.
    const std::string mappedByCompositor = "xdg_toplevel.configure";
    const auto startIn = [&](const std::string& desktop) {
        const fs::path log = workDir_ / "tovanel.log";
        fs::remove(log);
        SpawnOptions options;
        options.workingDirectory = runDir().string();
        options.stderrPath = log.string();
        std::string startError;
        const bool started = program_.start(
            {TOVANEL_BINARY},
            environmentWithout(sessionVariables,
                               {"XDG_RUNTIME_DIR=" + runtimeDir.string(),
                                "WAYLAND_DISPLAY=" + socket, "XDG_SESSION_TYPE=wayland",
                                "XDG_CURRENT_DESKTOP=" + desktop, "DISPLAY=" + session_->display(),
                                "QT_LOGGING_RULES=qt.qpa.wayland=true"}),
            options, startError);
        EXPECT_TRUE(started) << startError;
        return log;
    };

    {
        SCOPED_TRACE("KDE on Wayland");
        const fs::path log = startIn("KDE");
        const auto until = Clock::now() + startTimeout;
        while (readFile(log).find(mappedByCompositor) == std::string::npos && program_.running() &&
               Clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(readFile(log).find(mappedByCompositor), std::string::npos)
            << "the window did not reach the compositor; the program's messages:\n"
            << readFile(log);
        EXPECT_FALSE(windowShown(mainTitle)) << "the window went to the X server";
        ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
        EXPECT_EQ(programEnd(), std::optional<int>(128 + SIGTERM));
    }
    {
        SCOPED_TRACE("GNOME on Wayland");
        const fs::path log = startIn("ubuntu:GNOME");
        const std::string window = findWindow(mainTitle, startTimeout);
        ASSERT_FALSE(window.empty()) << "no window on the X server";
        EXPECT_EQ(readFile(log).find(mappedByCompositor), std::string::npos)
            << "the window went to the compositor";
        ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
        EXPECT_EQ(programEnd(), std::optional<int>(0));
    }
}

// A page that never ends: its head, then one byte every 100 ms for as long as the client stays.
testkit::RawSocketServer::Script drip()
{
    return [](testkit::RawConnection& connection) {
        if (connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<img src=\""))
            while (connection.pause(100ms) && connection.send("x")) {}
    };
}

// Runs stopped or broken off, each with an earlier work.html and LIST.TXT in the run folder.
class StoppedRun : public X11EndToEnd {
protected:
    // The download helper running the run under way: the program's one child that is its helper
    // and has not ended; -1 when there is not exactly one.
    pid_t runsHelper()
    {
        std::vector<pid_t> running;
        for (const testkit::ProcessEntry& helper : testkit::downloadHelpersOf(program_.pid()))
            if (helper.state != 'Z')
                running.push_back(helper.pid);
        return running.size() == 1 ? running.front() : -1;
    }
};

TEST_F(StoppedRun, EscCancelsADownloadThatNeverEndsThenExitEndsTheNextWithCodeZero)
{
    testkit::RawSocketServer server(drip());
    const std::string window = startWithAddress("http://" + server.hostText() + "/page.html");
    ASSERT_FALSE(window.empty());

    ASSERT_NO_FATAL_FAILURE(startRun(window));
    const pid_t first = runsHelper();
    ASSERT_GT(first, 0) << "no download helper runs the download";
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
    ASSERT_NO_FATAL_FAILURE(closeReport());
    expectEarlierFilesOnly();
    // Ended and reaped before the report: not even a zombie is left.
    EXPECT_FALSE(testkit::processNow(first)) << "Esc left the run's download helper";

    ASSERT_NO_FATAL_FAILURE(startRun(window));
    const pid_t second = runsHelper();
    ASSERT_GT(second, 0) << "no download helper runs the second download";
    EXPECT_NE(second, first);
    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "終了 did not end the program during the download";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(testkit::processNow(second)) << "終了 left the run's download helper";
    EXPECT_EQ(server.requestHeads().size(), 2u);
    expectEarlierFilesOnly();
}

// However the program ends, its download helper ends with it: the kernel kills the helper when
// the program's main thread goes (PR_SET_PDEATHSIG), SIGKILL included, which runs none of the
// program's own code.
TEST_F(StoppedRun, KillingTheProgramMidDownloadEndsItsHelper)
{
    // The head, then nothing: the helper has nothing to tell the program, so only the kernel's
    // signal can end it before the transfer's 60 s stall.
    testkit::RawSocketServer server([](testkit::RawConnection& connection) {
        if (connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            connection.pause(60s);
    });
    const std::string window = startWithAddress("http://" + server.hostText() + "/page.html");
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(startRun(window));
    const pid_t helper = runsHelper();
    ASSERT_GT(helper, 0) << "no download helper runs the download";

    ASSERT_EQ(::kill(program_.pid(), SIGKILL), 0);
    EXPECT_EQ(programEnd(), std::optional<int>(128 + SIGKILL));
    // Gone, or ended and waiting for whoever took it over to reap it.
    const auto ended = [helper] {
        const auto now = testkit::processNow(helper);
        return !now || now->state == 'Z';
    };
    for (const auto deadline = Clock::now() + testkit::exitTimeout; !ended() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended()) << "the helper outlived the program";
    expectEarlierFilesOnly();
}

TEST_F(StoppedRun, SigtermDuringADownloadEndsTheProgramBySigtermWithNothingLeft)
{
    testkit::RawSocketServer server(drip());
    const std::string window = startWithAddress("http://" + server.hostText() + "/page.html");
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(startRun(window));

    ASSERT_EQ(::kill(program_.pid(), SIGTERM), 0);
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "SIGTERM did not end the program";
    EXPECT_EQ(*code, 128 + SIGTERM) << "a shell sees 143 for a program ended by SIGTERM";
    expectEarlierFilesOnly();
}

TEST_F(StoppedRun, AFileSizeLimitIsAFailedWriteNotAKill)
{
    testkit::LocalHttpServer server;
    server.get("/big.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.jpg\">" + std::string(256 * 1024, ' '), "text/html");
    });
    server.start();
    std::string window;
    {
        // The program inherits the limit; its own files only come after it has started.
        testkit::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.applied());
        window = startWithAddress("http://" + server.hostText() + "/big.html");
    }
    ASSERT_FALSE(window.empty());
    clickAt(window, runX, runY);
    ASSERT_NO_FATAL_FAILURE(closeReport());
    expectEarlierFilesOnly();

    ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "the program did not end after Exit";
    EXPECT_EQ(*code, 0);
}

// Where the file system refuses unnamed files the page grows under a hidden name. When the X
// server goes away mid-download the toolkit ends the program with exit(1), unwinding nothing:
// the hidden name must go all the same.
TEST_F(StoppedRun, LosingTheDisplayMidDownloadLeavesNoHiddenFile)
{
    testkit::RawSocketServer server(drip());
    const std::string window = startWithAddress("http://" + server.hostText() + "/page.html",
                                                {"TOVANEL_INTERNAL_NAMED_TEMPORARY_FILES=1"});
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(startRun(window));
    // The page's hidden name is there while the download runs.
    const auto deadline = Clock::now() + toolTimeout;
    while (testkit::namesIn(runDir()).size() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(testkit::namesIn(runDir()).size(), 3u) << "no hidden name while the page arrives";

    session_.reset();  // the X server ends
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "the program kept running without its display";
    EXPECT_NE(*code, 0);
    expectEarlierFilesOnly();
}

// A page of 10001 long references whose last bytes the server holds back until the test lets them
// go, so that the test knows when a run has all of the page but its end.
class PageWithHeldEnd {
public:
    PageWithHeldEnd() : body_(makeBody()), server_([this](testkit::RawConnection& c) { serve(c); })
    {
    }
    ~PageWithHeldEnd() { letGo(); }
    PageWithHeldEnd(const PageWithHeldEnd&) = delete;
    PageWithHeldEnd& operator=(const PageWithHeldEnd&) = delete;

    std::string address() const { return "http://" + server_.hostText() + "/page.html"; }
    const std::string& body() const { return body_; }

    // The list a run of this page writes.
    std::string list() const
    {
        std::string lines;
        for (int i = 0; i < references; ++i)
            lines +=
                "http://" + server_.hostText() + "/" + padding() + std::to_string(i) + ".jpg\n";
        return lines;
    }

    // Waits until the server has sent all of the page but its last bytes; false after the
    // time-out.
    bool waitUntilOnlyTheEndIsHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, toolTimeout, [this] { return allButTheEndSent_; });
    }

    void letGo()
    {
        const std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    static constexpr int references = 10001;
    static constexpr std::size_t held = 64;

    static std::string padding() { return std::string(900, 'p'); }

    static std::string makeBody()
    {
        std::string body;
        for (int i = 0; i < references; ++i)
            body += "<img src=\"" + padding() + std::to_string(i) + ".jpg\">\n";
        return body;
    }

    void serve(testkit::RawConnection& connection)
    {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
            "\r\nConnection: close\r\n\r\n";
        if (!connection.send(head) || !connection.send(body_.substr(0, body_.size() - held)))
            return;
        std::unique_lock lock(mutex_);
        allButTheEndSent_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return letGo_; });
        lock.unlock();
        connection.send(body_.substr(body_.size() - held));
    }

    const std::string body_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool allButTheEndSent_ = false;
    bool letGo_ = false;
    testkit::RawSocketServer server_;  // last: it serves from the members above
};

// A run of that page, with the earlier files in place, that has all of the page but its end.
class RunAsThePageEnds : public StoppedRun {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoppedRun::SetUp());
        if (IsSkipped())
            return;
        window_ = startWithAddress(page_.address());
        ASSERT_FALSE(window_.empty());
        ASSERT_NO_FATAL_FAILURE(startRun(window_));
        ASSERT_TRUE(page_.waitUntilOnlyTheEndIsHeld()) << "the server did not send the page";
    }

    PageWithHeldEnd page_;
    std::string window_;
};

// 終了 while the page's last bytes are still to come (they come only once the program has ended):
// the download is abandoned, the program ends with 0 and shows no report (a report would wait for
// a person, so the program would not end), and both files are the earlier ones, whole.
TEST_F(RunAsThePageEnds, ExitBeforeItsLastBytesEndsWithZeroAndKeepsTheEarlierList)
{
    ASSERT_NO_FATAL_FAILURE(clickAt(window_, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "終了 did not end the program (a report waiting?)";
    EXPECT_EQ(*code, 0);
    expectEarlierFilesOnly();
}

// 終了 once the page is stored: the run has ended with its report (a 終了 made while the box is up
// meets the box, which is modal), and 終了 then ends the program with 0, leaving this run's page
// and its whole list.
TEST_F(RunAsThePageEnds, ExitAfterThePageIsStoredEndsWithZeroAndLeavesThisRunsList)
{
    page_.letGo();
    ASSERT_NO_FATAL_FAILURE(closeReport());

    ASSERT_NO_FATAL_FAILURE(clickAt(window_, exitX, exitY));
    const auto code = programEnd();
    ASSERT_TRUE(code.has_value()) << "終了 did not end the program";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(readFile(runDir() / "LIST.TXT") == page_.list()) << "LIST.TXT is not this run's";
    EXPECT_TRUE(readFile(runDir() / "work.html") == page_.body()) << "work.html is not the page";
    EXPECT_EQ(testkit::namesIn(runDir()), (std::set<std::string>{"LIST.TXT", "work.html"}));
}

// A page whose answers wait until the test lets them go, one per run: the progress window stays on
// the screen for exactly as long as the test looks at it.
class HeldPageServer {
public:
    HeldPageServer()
    {
        server_.get("/page.html", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            letGo_.wait(lock, [this] { return open_ || released_ > taken_; });
            ++taken_;
            lock.unlock();
            response.set_content("<img src=\"a.jpg\">", "text/html");
        });
        server_.start();
    }
    // Nothing waits any more once the test is over; then the server stops.
    ~HeldPageServer()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        letGo_.notify_all();
    }

    std::string address() const { return "http://" + server_.hostText() + "/page.html"; }

    void answerOne()
    {
        const std::lock_guard lock(mutex_);
        ++released_;
        letGo_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable letGo_;
    int released_ = 0, taken_ = 0;
    bool open_ = false;
    testkit::LocalHttpServer server_;  // last, so it stops before the rest goes
};

// QT_SCALE_FACTOR: the program's pixels are this many screen pixels.
class ProgressWindowPlacement : public X11EndToEnd, public ::testing::WithParamInterface<int> {
protected:
    // Clicks Run, and gives the progress window once it is mapped.
    std::string runAndFindProgressWindow(const std::string& window, int scale)
    {
        clickAt(window, runX * scale, runY * scale);
        return findWindow("FORM2");
    }

    // Lets the run finish and closes its report.
    void finishRun(HeldPageServer& server)
    {
        server.answerOne();
        closeReport();
    }
};

TEST_P(ProgressWindowPlacement, TheMainWindowOpensOnTheScreenAndTheProgressWindowOverIt)
{
    const int scale = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    if (IsSkipped())
        return;
    HeldPageServer server;
    const std::string window = startProgram({"QT_SCALE_FACTOR=" + std::to_string(scale)});
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
    ASSERT_NO_FATAL_FAILURE(clickAt(window, addressX * scale, addressY * scale));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "10", server.address()}));

    XConnection x(session_->display());
    ASSERT_TRUE(x) << "cannot connect to " << session_->display();
    const Window mainId = std::stoul(window);
    const ScreenRect screen = x.screen();

    // The main window opens wholly on the screen: at its designed place where that is on it (at
    // scale 1), else moved in as little as needed (at scale 2 on 1024 x 768 it would reach past
    // the right edge).
    const ScreenRect opened = x.frameRect(mainId);
    EXPECT_TRUE(opened.within(screen)) << opened << " on the screen " << screen;
    if (scale == 1) {
        EXPECT_EQ(opened.left, 150);
        EXPECT_EQ(opened.top, 169);
    } else {
        EXPECT_EQ(opened.top, 169 * scale) << "moved only where it did not fit";
    }

    // Away from the designed position, then half off the top-left corner of the screen, where a
    // window centred over the main window would not be wholly visible.
    struct Place {
        int left, top;
        bool wholeMainOnScreen;
    };
    for (const Place& place : {Place{60, 300, true}, Place{-125 * scale, -30 * scale, false}}) {
        SCOPED_TRACE("main window moved to " + std::to_string(place.left) + "," +
                     std::to_string(place.top));
        ASSERT_NO_FATAL_FAILURE(xdotool({"windowmove", "--sync", window, std::to_string(place.left),
                                         std::to_string(place.top)}));
        const ScreenRect mainFrame = x.frameRect(mainId);
        ASSERT_EQ(mainFrame.within(screen), place.wholeMainOnScreen) << mainFrame;

        const std::string progress = runAndFindProgressWindow(window, scale);
        ASSERT_FALSE(progress.empty()) << "the run showed no progress window";
        const Window progressId = std::stoul(progress);
        const ScreenRect popup = x.frameRect(progressId);
        EXPECT_EQ(popup.width, 175 * scale);
        EXPECT_EQ(popup.height, 77 * scale);
        EXPECT_TRUE(popup.within(screen)) << popup << " on the screen " << screen;
        if (place.wholeMainOnScreen) {
            // Centres compared doubled, so "a few pixels" is 3 of the screen's either way.
            EXPECT_NEAR(popup.centreX2(), mainFrame.centreX2(), 6)
                << popup << " over the main window " << mainFrame;
            EXPECT_NEAR(popup.centreY2(), mainFrame.centreY2(), 6)
                << popup << " over the main window " << mainFrame;
        }
        EXPECT_EQ(x.transientFor(progressId), mainId) << "WM_TRANSIENT_FOR";
        const auto states = x.atomNames(progressId, "_NET_WM_STATE");
        EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"),
                  states.end())
            << "the progress window would show on the taskbar";

        ASSERT_NO_FATAL_FAILURE(finishRun(server));
    }
}

INSTANTIATE_TEST_SUITE_P(ScaleFactors, ProgressWindowPlacement, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& test) {
                             return "Scale" + std::to_string(test.param);
                         });

}  // namespace
