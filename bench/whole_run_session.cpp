/*
 * Serves pages over HTTP from this process and drives a program's window on an X session, stamping
 * both sides with one monotonic clock so that their times can be subtracted from each other.
 * TovanelOnX brings up the session, starts the program and finds its main window; a run then goes
 * through clickRun(), waitForReport(), closeBox() and takeTrace(), in that order. WindowWatch
 * turns X events into the moment a titled window became viewable. PageServer logs each request
 * under a mutex, since sent() can be called while an answer is still under way. Failed checks
 * throw through fail().
 */
#include "bench/whole_run_session.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

Nanoseconds monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are converted before the multiplication, so it is done in Nanoseconds: 5 s and
    // 250 ns give 5000000250.
    return Nanoseconds(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double milliseconds(Nanoseconds span)
{
    // Dividing as a double keeps the fraction: 1500000 ns gives 1.5.
    return double(span) / 1e6;
}

void sleepMilliseconds(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void fail(const std::string& what)
{
    // Throws, so code after a fail() call may rely on the condition that was tested before it.
    throw std::runtime_error(what);
}

// A file that cannot be opened gives an empty string, not an error; a caller that must tell it
// from an empty file has to check for itself.
std::string readWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    // Without the proxy variables a child's requests go straight to the server on 127.0.0.1.
    // DISPLAY, the Qt platform and the trace file reach a child only when `extra` names them.
    return testkit::environmentWithout({"DISPLAY", "QT_QPA_PLATFORM", "TOVANEL_TRACE_FILE",
                                        "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                        "all_proxy", "ALL_PROXY"},
                                       extra);
}

// ---- The page server

namespace {

// There is no Content-Length, so for the client the body ends only when the connection closes, and
// the download stays under way as long as bytes drip.
const std::string dripHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             "\r\n<html><head><title>drip</title></head><body>\n";
const std::string dripBody = "<p><img src=\"drip.jpg\"></p>\n";
const std::string notFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// answer() reads answers_ and drips_ without the mutex, which holds only while neither changes
// once requests can arrive. The map is filled after server_ is built, but callers get the address
// only from the finished object.
PageServer::PageServer(const Pages& pages, std::vector<std::string> drips)
    : drips_(std::move(drips)),
      server_([this](testkit::RawConnection& connection) { answer(connection); })
{
    // Head and body are joined ahead, so answer() hands a page over in one send() and no
    // assembling falls between the request's time and the last byte's.
    for (const auto& [target, body] : pages)
        answers_[target] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string PageServer::address(const std::string& target) const
{
    return "http://" + server_.hostText() + target;
}

std::vector<PageServer::Sent> PageServer::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void PageServer::answer(testkit::RawConnection& connection)
{
    const Nanoseconds requested = monotonicNow();
    const std::string target = connection.target();
    const bool isDrip = std::find(drips_.begin(), drips_.end(), target) != drips_.end();
    const auto page = answers_.find(target);
    std::size_t entry = 0;
    {
        // The request is logged before it is answered, so a download under way already shows in
        // sent(), with lastByte still 0. The entry is remembered by index because another
        // request's push_back may move the vector's elements.
        std::lock_guard lock(mutex_);
        sent_.push_back({target, requested, 0, isDrip || page != answers_.end()});
        entry = sent_.size() - 1;
    }
    if (isDrip) {
        drip(connection, entry);
        return;
    }
    // When the client hangs up early the entry stays, with its lastByte and handedOver at 0.
    if (!connection.send(page != answers_.end() ? page->second : notFound))
        return;
    // Taken before the wait for the acknowledgement, which can last two seconds; that wait also
    // runs without the mutex, so sent() is not held up by it.
    const Nanoseconds lastByte = monotonicNow();
    const Nanoseconds handedOver = whenAllAcknowledged(connection.fd());
    std::lock_guard lock(mutex_);
    sent_[entry].lastByte = lastByte;
    sent_[entry].handedOver = handedOver;
}

// send() returns once the bytes are in this socket's send buffer; on a large page the client
// still has buffers' worth to take. The kernel's count of bytes the client has not acknowledged
// (SIOCOUTQ) reaches 0 when the last one is in the client's receive buffer. Polled every 20 µs
// for up to two seconds; 0 when the count cannot be read or does not reach 0 in time.
Nanoseconds PageServer::whenAllAcknowledged(int socket)
{
    const Nanoseconds giveUp = monotonicNow() + 2'000'000'000;
    for (;;) {
        int unacknowledged = 0;
        if (::ioctl(socket, SIOCOUTQ, &unacknowledged) != 0)
            return 0;
        // Read after the count, so the time given is never earlier than the moment the count was
        // seen at 0.
        const Nanoseconds now = monotonicNow();
        if (unacknowledged == 0)
            return now;
        if (now > giveUp)
            return 0;
        const timespec pause{0, 20'000};
        ::nanosleep(&pause, nullptr);
    }
}

// The head, then one byte every dripIntervalMs until the client hangs up (or the server ends).
void PageServer::drip(testkit::RawConnection& connection, std::size_t entry)
{
    std::size_t bytes = 0;
    bool open = connection.send(dripHead);
    while (open && connection.pause(std::chrono::milliseconds(dripIntervalMs))) {
        // The body repeats endlessly: dripBody is 28 bytes long, so byte 27 is its newline and
        // byte 28 is '<' again. Only body bytes that were sent are counted, not the head.
        open = connection.send(std::string_view(&dripBody[bytes % dripBody.size()], 1));
        bytes += open ? 1 : 0;
    }
    // The time is taken before the mutex, so waiting for the lock does not delay it. lastByte
    // stays 0 for a drip.
    const Nanoseconds hungUp = monotonicNow();
    std::lock_guard lock(mutex_);
    sent_[entry].hungUp = hungUp;
    sent_[entry].dripBytes = bytes;
}

// ---- Windows and input through XTEST

namespace {

// Windows vanish between an event and the question about them; such errors are expected.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process. With this one the failed request just reports
    // failure to its caller, and the value returned here is ignored.
    return 0;
}

bool viewable(Display* x, Window window)
{
    XWindowAttributes attributes{};
    // A window that has vanished gives status 0 and counts as not viewable. IsViewable also needs
    // every ancestor mapped, so a client mapped inside a frame that is still unmapped does not
    // count yet.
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
    // Depth first, stopping at the first match. A window with the right title that is not viewable
    // is still searched for children.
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

// Types printable ASCII text, with Shift for the characters that need it.
void typeText(Display* x, const std::string& text)
{
    for (const char c : text) {
        const KeySym symbol = KeySym(static_cast<unsigned char>(c));  // Latin-1 keysyms
        const KeyCode key = XKeysymToKeycode(x, symbol);
        // A key's unshifted symbol tells whether Shift is needed: 'A' (0x41) is on the key whose
        // plain symbol is 'a' (0x61), so they differ and Shift is held. A character without a key
        // is left to tapKey(), which fails on it.
        const bool shifted = key != 0 && XkbKeycodeToKeysym(x, key, 0, 0) != symbol;
        tapKey(x, symbol, shifted ? XK_Shift_L : NoSymbol);
    }
}

// Waits for the next X event up to `deadline`; gives false at the deadline.
bool nextEvent(Display* x, XEvent& event, Nanoseconds deadline)
{
    // XPending() comes before poll() because it sends buffered requests and finds events Xlib has
    // already read, which the socket would no longer show. An event already queued is therefore
    // delivered even after the deadline.
    while (XPending(x) == 0) {
        const Nanoseconds left = deadline - monotonicNow();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        // Rounded up: with 0.4 ms left the division gives 0, and poll() would return at once and
        // spin. Waking early is harmless, as the loop checks again.
        poll(&p, 1, int(left / 1000000) + 1);
    }
    XNextEvent(x, &event);
    return true;
}

}  // namespace

std::string windowTitle(Display* x, Window window)
{
    // Atoms belong to one X server; keeping them in statics assumes that every call in the process
    // talks to the same server.
    static const Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is in 32-bit units, so at most 1024 bytes of title are read. A window without
    // this property gives an empty title.
    if (XGetWindowProperty(x, window, netName, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return title;
}

void movePointer(Display* x, Window window, int clientX, int clientY)
{
    int rootX = 0, rootY = 0;
    Window child = None;
    // XTEST moves the pointer in root coordinates, so the point in the window is translated first,
    // wherever a window manager has placed it.
    XTranslateCoordinates(x, window, DefaultRootWindow(x), clientX, clientY, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(x, DefaultScreen(x), rootX, rootY, CurrentTime);
    // Waits until the server has handled the motion, so that a following click lands at the new
    // place.
    XSync(x, False);
}

void clickButton(Display* x)
{
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    // Only sends the events; a round trip as in XSync() would hold up a caller that is timing from
    // the click.
    XFlush(x);
}

void tapKey(Display* x, KeySym symbol, KeySym modifier)
{
    const KeyCode key = XKeysymToKeycode(x, symbol);
    if (key == 0)
        fail("the keyboard has no key for keysym " + std::to_string(symbol));
    // A modifier the keyboard lacks is left out, and the key is tapped alone. Otherwise the
    // modifier goes down first and up last, so both the press and the release of the key fall
    // inside it.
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

// Must be made before the action that opens the window. The sync discards every event queued on
// the connection, including those another watch on it was waiting for, so watches are used one at
// a time.
WindowWatch::WindowWatch(Display* x, std::string title) : x_(x), title_(std::move(title))
{
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, True);  // drops what came before
}

std::pair<Window, Nanoseconds> WindowWatch::waitForWindow(Nanoseconds deadline)
{
    XEvent event;
    while (nextEvent(x_, event, deadline)) {
        // Stamped before the title and attribute queries below, so their round trips do not count
        // towards the time returned.
        const Nanoseconds seen = monotonicNow();
        switch (event.type) {
        case CreateNotify: watch(event.xcreatewindow.window); break;
        case PropertyNotify:
            // Titles are often set after creation, so a watched window is judged again at each
            // property change, and one that loses the title stops matching.
            if (candidates_.count(event.xproperty.window) != 0) {
                const bool titled = windowTitle(x_, event.xproperty.window) == title_;
                candidates_[event.xproperty.window] = titled;
                sawTitle_ = sawTitle_ || titled;
            }
            break;
        // A window created before the watch and shown again: taken into a window manager's frame,
        // or mapped on the root window where there is none.
        case ReparentNotify:
            if (candidates_.count(event.xreparent.window) == 0)
                watch(event.xreparent.window);
            break;
        case MapNotify:
            if (candidates_.count(event.xmap.window) == 0)
                watch(event.xmap.window);
            break;
        // This goes on to the next event, past the check below, so unrelated events cost no
        // queries to the server.
        default: continue;
        }
        // A frame's mapping makes the client inside it viewable: ask about every candidate.
        for (const auto& [candidate, titled] : candidates_)
            if (titled && viewable(x_, candidate))
                return {candidate, seen};
    }
    return {None, 0};
}

bool WindowWatch::waitForClose(Window window, Nanoseconds deadline)
{
    XEvent event;
    // Events about other windows are taken off the queue here and lost to a later waitForWindow().
    while (nextEvent(x_, event, deadline)) {
        if ((event.type == UnmapNotify && event.xunmap.window == window) ||
            (event.type == DestroyNotify && event.xdestroywindow.window == window))
            return true;
    }
    // At the deadline the window itself is asked, which covers a close whose event was consumed
    // earlier; a destroyed window counts as closed.
    return !viewable(x_, window);
}

void WindowWatch::watch(Window window)
{
    // The title is read after the selection, so a title set later arrives as a property change;
    // the check after each event covers a window mapped before the selection took effect.
    XSelectInput(x_, window, StructureNotifyMask | PropertyChangeMask);
    candidates_[window] = windowTitle(x_, window) == title_;
    sawTitle_ = sawTitle_ || candidates_[window];
}

// The first press may come before the box has the focus.
void closeBox(Display* x, WindowWatch& watch, Window box)
{
    sleepMilliseconds(50);
    // Up to 20 presses, each given half a second, so a box that ignores Enter is given up after
    // about ten seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) {
            // A stalled machine can take longer than a wait to act on the last Enter; once the box
            // is down, another would reach the window under it (実行 in Tovanel's window) and start
            // a run of its own.
            if (!viewable(x, box)) {
                sleepMilliseconds(200);
                return;
            }
            // From the second press on the focus is set by hand, since XTEST keys go to whichever
            // window has it.
            XSetInputFocus(x, box, RevertToParent, CurrentTime);
        }
        tapKey(x, XK_Return);
        if (watch.waitForClose(box, monotonicNow() + 500'000'000)) {
            sleepMilliseconds(200);  // the program returns to its event loop
            return;
        }
    }
    fail("Enter did not close the \"" + windowTitle(x, box) + "\" box");
}

// ---- The program's trace

void checkSteps(const Trace& trace, const std::vector<std::string>& steps, const char* run)
{
    // Checks only that each step is present, not the order of their times.
    for (const std::string& step : steps)
        if (trace.steps.count(step) == 0)
            fail(std::string("the program's trace of ") + run + " lacks \"" + step + "\"");
}

// ---- The program on its X session

FolderContents folderContents(const fs::path& folder)
{
    // Only the top level is read; a subfolder gets a marker instead of its contents. A folder that
    // does not exist throws.
    FolderContents contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? readWholeFile(entry.path()) : std::string("(not a file)");
    return contents;
}

// Gives, for instance, "work.html (24 bytes)", with commas between entries.
std::string describe(const FolderContents& contents)
{
    std::string names;
    for (const auto& [name, bytes] : contents)
        names +=
            (names.empty() ? "" : ", ") + name + " (" + std::to_string(bytes.size()) + " bytes)";
    return names.empty() ? "nothing" : names;
}

namespace {

// Client-area points and size of the main window.
constexpr int addressX = 16 + 100, addressY = 24 + 12;
// The click points hold for a client area of this size; startProgram() warns when the window
// differs.
constexpr int clientWidth = 368, clientHeight = 119;

}  // namespace

TovanelOnX::TovanelOnX(const fs::path& scratch, const std::string& program, bool withWindowManager)
    : scratch_(scratch), program_(program), session_(scratch)
{
    if (!session_.started())
        fail(session_.error());
    connection_.reset(XOpenDisplay(session_.display().c_str()));
    x_ = connection_.get();
    if (x_ == nullptr)
        fail("cannot connect to the X server " + session_.display());
    // The handler is process-wide, and has to be in place before startProgram() walks a window
    // tree that may change under it.
    XSetErrorHandler(ignoreXError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor))
        fail("the X server has no XTEST extension");
    if (!withWindowManager) {
        windowManagerName_ = "none (--no-window-manager)";
    } else {
        using WindowManager = testkit::XSession::WindowManager;
        // A missing window manager is only noted in the name, and the bench goes on without one;
        // one that is installed but does not start is an error.
        switch (session_.startWindowManager()) {
        case WindowManager::Running: windowManagerName_ = "openbox"; break;
        case WindowManager::NotInstalled:
            windowManagerName_ = "none (" + session_.error() + ")";
            break;
        case WindowManager::DidNotStart: fail(session_.error());
        }
    }
    // Last, so that the main window is mapped with the window manager, if any, already running.
    startProgram();
}

void TovanelOnX::typeAddress(const std::string& address)
{
    movePointer(x_, main_, addressX, addressY);
    clickButton(x_);
    sleepMilliseconds(100);
    // Selects whatever the field holds, so that BackSpace clears it and the new address replaces
    // the old one. The click before gives the field the focus these keys need.
    tapKey(x_, XK_a, XK_Control_L);
    tapKey(x_, XK_BackSpace);
    typeText(x_, address);
    sleepMilliseconds(200);
}

void TovanelOnX::prepareRunDirectory(bool earlierFiles)
{
    for (const auto& entry : fs::directory_iterator(runDirectory()))
        fs::remove_all(entry.path());
    if (earlierFiles) {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete on return.
        std::ofstream(runDirectory() / "work.html", std::ios::binary)
            << "<img src=\"earlier.jpg\">\n";
        std::ofstream(runDirectory() / "LIST.TXT", std::ios::binary)
            << "http://127.0.0.1/earlier.jpg\n";
    }
}

// The previous process's window must be gone by now: startProgram() takes the first viewable
// window with the main title, which could otherwise be the old one.
void TovanelOnX::restartProgram(const std::string& address)
{
    startProgram();
    typeAddress(address);
}

std::pair<WindowWatch, Nanoseconds> TovanelOnX::clickRun()
{
    movePointer(x_, main_, runX, runY);
    sleepMilliseconds(100);
    // The watch comes after the pointer has settled and before the click, so its setup is not
    // timed and a box that opens at once is not missed.
    WindowWatch watch(x_);
    const Nanoseconds clicked = monotonicNow();
    clickButton(x_);
    return {std::move(watch), clicked};
}

std::pair<Window, Nanoseconds> TovanelOnX::waitForReport(WindowWatch& watch,
                                                         const std::string& after)
{
    const auto [box, shown] = watch.waitForWindow(monotonicNow() + 30'000'000'000);
    if (box == None)
        fail("no \"" + reportTitle + "\" box within 30 s of " + after + "; the program's log:\n" +
             programLog());
    return {box, shown};
}

// Reads and then empties the trace, so it is to be called once per run, after the run's last step
// is written. Lines left from an earlier run would show up as repeated steps and fail.
Trace TovanelOnX::takeTrace()
{
    Trace trace;
    std::istringstream lines(readWholeFile(traceFile()));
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
        // For "report-box 500 ok" the spaces are at 10 and 14, so 3 characters are taken. Without
        // a detail detailAt is npos, the length becomes huge, and substr() stops at the line's
        // end.
        trace.steps[step] = std::stoll(line.substr(space + 1, detailAt - space - 1));
        if (detailAt == std::string::npos)
            continue;
        std::string detail;
        // Undoes the escaping that keeps a detail on one line: a backslash and 'n' become a
        // newline, a backslash before another character gives that character, and one at the very
        // end stays.
        for (std::size_t i = detailAt + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                detail += line[++i] == 'n' ? '\n' : line[i];
            else
                detail += line[i];
        }
        trace.details[step] = detail;
    }
    if (truncate(traceFile().c_str(), 0) != 0)
        fail("cannot empty the trace file");
    return trace;
}

void TovanelOnX::startProgram()
{
    fs::create_directories(runDirectory());
    testkit::SpawnOptions options;
    options.workingDirectory = runDirectory().string();
    options.stderrPath = (scratch_ / "tovanel.log").string();
    std::string error;
    if (!tovanel_.start({program_},
                        childEnvironment({"DISPLAY=" + session_.display(), "QT_QPA_PLATFORM=xcb",
                                          "TOVANEL_TRACE_FILE=" + traceFile().string()}),
                        options, error))
        fail(error);
    const Nanoseconds deadline = monotonicNow() + 15'000'000'000;
    // Polls the window tree, as the window may already be up before a watch could be set. A
    // program that exits early ends the wait at once instead of using up the 15 s.
    while ((main_ = findViewable(x_, DefaultRootWindow(x_), mainTitle)) == None) {
        if (monotonicNow() > deadline || !tovanel_.running())
            fail("no window \"" + mainTitle + "\" appeared; the program's log:\n" + programLog());
        sleepMilliseconds(20);
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_, main_, &attributes);
    if (attributes.width != clientWidth || attributes.height != clientHeight)
        std::fprintf(stderr, "whole_run_bench: the main window's client area is %dx%d, not %dx%d\n",
                     attributes.width, attributes.height, clientWidth, clientHeight);
    sleepMilliseconds(500);  // let it settle (focus, first paint)
}

}  // namespace bench
