// A whole run through the real window, timed the way a user waits for it: the built tovanel on an
// X server (Xvfb, with openbox as the window manager when it is installed), 実行 clicked through
// XTEST, the clock stopped when the "報告" box is mapped. Two pages come from a server on
// 127.0.0.1 inside this process: a 16 MiB page with 10001 references and a 17-byte page with one.
//
// These machines are shared and differ from one another, so every target is a ratio to a floor
// measured side by side in the same run, on the same X server and window manager, through the
// same event-driven watch of the windows' mapping:
// - the report on screen: the page's last byte leaving the server → Tovanel's box mapped, against
//   report_box_floor (a bare Qt program with a box like the report, prepared ahead with the text
//   Tovanel's report showed for that page) from the byte the bench writes to its stdin → its box
//   mapped; at most 1.2 for each page;
// - a whole run on the 16 MiB page (click → box mapped) against `curl -s -o` of the same page as a
//   whole process; at most 1.0;
// - start-up: a new tovanel process's start → its main window mapped, against a bare Qt window's
//   (report_box_floor --window); at most 1.2.
// The server notes when it sent each page's last byte (its last send() returned) and, as context,
// when the client's kernel had acknowledged it; the program, given TOVANEL_TRACE_FILE,
// notes when each step of its run ended; all clocks are CLOCK_MONOTONIC. Beside each run a bare
// client in this process stores the same page (recv and write, nothing else): what it waits after
// the last send() is the least any program that saves the page before it reports waits, and the
// box's ratio against the floor plus that wait is printed as context. Besides the ratios it
// prints the medians in milliseconds and the run's steps from the program's own clock, as context.
//
// With --stop it times instead how fast a run stops while its download is under way
// (whole_run_stop.cpp).
//
//   build-bench/bench/whole_run_bench [repetitions] [--stop] [--no-window-manager]
//
// Repetitions are 5 when not given, plus one first run per page, one first floor box per page
// and one first start of each program (or, with --stop, one first Esc run) that the figures leave
// out; each 終了 run starts a new program.
// Needs Xvfb and curl on PATH; openbox is used when found, unless --no-window-manager leaves it
// out (which shows what the window manager adds to the mapping). Run it by hand: the figures
// depend on the machine and on what else runs on it.

#include "bench/run_page.h"
#include "bench/timeline.h"
#include "bench/whole_run_session.h"
#include "bench/whole_run_stop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The steps the program traces, in the order a successful run passes them. "sandbox": the run's
// download helper, started ahead, has said it is confined; "transfer-done": the body is in,
// work.html not yet replaced.
const std::vector<std::string> runSteps = {
    "click",     "progress-window-shown", "sandbox",   "transfer-done", "download-done",
    "scan-done", "list-written",          "report-box"};

struct RunSample {
    Nanoseconds click = 0;       // the bench pressed the button
    Nanoseconds boxShown = 0;    // the report box was viewable
    Nanoseconds requested = 0;   // the server had the request
    Nanoseconds lastByte = 0;    // the server's last send() returned
    Nanoseconds handedOver = 0;  // the client's kernel had acknowledged the last byte; 0: unknown
    std::map<std::string, Nanoseconds> steps;
    std::string report;  // the report's text, as the box showed it
};

struct CurlSample {
    Nanoseconds started = 0, ended = 0, requested = 0, lastByte = 0, handedOver = 0;
};

// The floor's box: the byte written to its stdin, and the box seen viewable.
struct FloorSample {
    Nanoseconds sent = 0, boxShown = 0;
};

// A bare client's store of the page: the server's last send(), and the page's file closed.
struct StoreSample {
    Nanoseconds lastByte = 0, stored = 0;
};

struct PageFigures {
    std::string name;
    std::size_t bytes = 0;
    int references = 0;
    std::optional<RunSample> firstRun;
    std::vector<RunSample> runs;
    std::vector<CurlSample> curls;
    std::vector<FloorSample> floors;  // taken between this page's runs
    std::vector<StoreSample> stores;
};

// A program's start (just before it is spawned) and its main window seen viewable.
struct StartSample {
    Nanoseconds started = 0, mapped = 0;
};

const std::string floorProgram = REPORT_BOX_FLOOR;
const std::string floorTitle = "report box floor";
const std::string bareWindowTitle = "bare Qt window";

std::vector<std::string> onDisplay(const std::string& display)
{
    return childEnvironment({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
}

// The floor program on the same X session, its main window shown, its box prepared: useText
// gives its box the text of a report ahead; each showBox writes a byte to its stdin and times it
// to the box mapped, then closes the box with Enter.
class FloorOnX {
public:
    FloorOnX(const fs::path& scratch, Display* x, const std::string& display) : x_(x)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail(std::string("pipe: ") + std::strerror(errno));
        input_ = ends[1];
        testkit::SpawnOptions options;
        options.stdinFd = ends[0];
        options.stderrPath = (scratch / "floor.log").string();
        WindowWatch watch(x_, floorTitle);
        std::string error;
        const bool started = program_.start({floorProgram}, onDisplay(display), options, error);
        close(ends[0]);
        if (!started)
            fail(error);
        if (watch.waitForWindow(monotonicNow() + 15'000'000'000).first == None)
            fail("the floor program's window did not appear; its log:\n" +
                 readWholeFile(scratch / "floor.log"));
        sleepMilliseconds(500);  // its box is prepared at start, after the window is shown
    }
    ~FloorOnX()
    {
        close(input_);  // the end of its stdin ends it
        program_.wait(std::chrono::milliseconds(3000));
    }
    FloorOnX(const FloorOnX&) = delete;
    FloorOnX& operator=(const FloorOnX&) = delete;

    void useText(const std::string& text)
    {
        std::string message(1, 't');
        message.append(text).push_back('\0');
        if (write(input_, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
            fail(std::string("writing to the floor program: ") + std::strerror(errno));
        sleepMilliseconds(100);
    }

    FloorSample showBox()
    {
        WindowWatch watch(x_);
        FloorSample sample;
        sample.sent = monotonicNow();
        if (write(input_, "x", 1) != 1)
            fail(std::string("writing to the floor program: ") + std::strerror(errno));
        const auto [box, shown] = watch.waitForWindow(monotonicNow() + 30'000'000'000);
        if (box == None)
            fail("the floor program showed no \"" + reportTitle + "\" box within 30 s");
        sample.boxShown = shown;
        closeBox(x_, watch, box);
        return sample;
    }

private:
    Display* x_;
    int input_ = -1;
    testkit::ChildProcess program_;
};

// A new process of `argv` from its spawning to its main window, titled `title`, mapped; the
// process is ended afterwards.
StartSample timeStart(Display* x, const std::vector<std::string>& argv, const std::string& display,
                      const std::string& title, const fs::path& workingDirectory,
                      const fs::path& log)
{
    WindowWatch watch(x, title);
    testkit::SpawnOptions options;
    options.workingDirectory = workingDirectory.string();
    options.stderrPath = log.string();
    testkit::ChildProcess program;
    std::string error;
    StartSample sample;
    sample.started = monotonicNow();
    if (!program.start(argv, onDisplay(display), options, error))
        fail(error);
    const auto [window, mapped] = watch.waitForWindow(sample.started + 15'000'000'000);
    if (window == None)
        fail("no window \"" + title + "\" appeared; the log:\n" + readWholeFile(log));
    sample.mapped = mapped;
    program.end();
    sleepMilliseconds(200);  // the window manager lets the window go
    return sample;
}

// One run: the click on 実行 up to the box mapped; then the box closed with Enter.
RunSample timeRun(TovanelOnX& tovanel, const PageServer& server, const std::string& target)
{
    const std::size_t sentBefore = server.sent().size();
    RunSample sample;
    auto [watch, clicked] = tovanel.clickRun();
    sample.click = clicked;
    const auto [box, shown] = tovanel.waitForReport(watch, "the click");
    sample.boxShown = shown;

    closeBox(tovanel.x(), watch, box);
    const auto sent = server.sent();
    if (sent.size() != sentBefore + 1 || sent.back().target != target || !sent.back().found)
        fail("the run did not fetch " + target + " once (was the address typed?)");
    sample.requested = sent.back().requested;
    sample.lastByte = sent.back().lastByte;
    sample.handedOver = sent.back().handedOver;
    const Trace trace = tovanel.takeTrace();
    checkSteps(trace, runSteps, "a run");
    sample.steps = trace.steps;
    if (const auto report = trace.details.find("report-box"); report != trace.details.end())
        sample.report = report->second;
    return sample;
}

// curl -s -o of the same address, as a whole process.
CurlSample timeCurl(const fs::path& scratch, const PageServer& server, const std::string& target)
{
    const std::size_t sentBefore = server.sent().size();
    CurlSample sample;
    testkit::ChildProcess curl;
    std::string error;
    sample.started = monotonicNow();
    if (!curl.start({"curl", "-s", "-o", (scratch / "curl.out").string(), server.address(target)},
                    childEnvironment({}), {}, error))
        fail(error);
    const auto code = curl.wait(std::chrono::milliseconds(30000));
    sample.ended = monotonicNow();
    if (code != 0)
        fail("curl failed for " + target);
    const auto sent = server.sent();
    if (sent.size() != sentBefore + 1)
        fail("curl did not fetch " + target + " once");
    sample.requested = sent.back().requested;
    sample.lastByte = sent.back().lastByte;
    sample.handedOver = sent.back().handedOver;
    return sample;
}

// The least any program that saves the page waits after the server's last send(): a client with
// nothing else to do, in this process, sends the request, then recv()s into 256 KiB and write()s
// each piece to a file until the server closes the connection.
StoreSample timeBareStore(const fs::path& scratch, const PageServer& server,
                          const std::string& target)
{
    const std::size_t sentBefore = server.sent().size();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(std::string("the bare client's connection: ") + std::strerror(errno));
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        fail(std::string("the bare client's request: ") + std::strerror(errno));
    const fs::path stored = scratch / "bare-store.out";
    const int file = ::open(stored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        fail("the bare client's file: " + std::string(std::strerror(errno)));
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(std::string("the bare client's recv: ") + std::strerror(errno));
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(file, buffer.data() + written, got - written);
            if (n < 0 && errno != EINTR)
                fail(std::string("the bare client's write: ") + std::strerror(errno));
            written += n > 0 ? n : 0;
        }
    }
    if (::close(file) != 0)
        fail(std::string("the bare client's file: ") + std::strerror(errno));
    StoreSample sample;
    sample.stored = monotonicNow();
    ::close(socket);
    const auto sent = server.sent();
    if (sent.size() != sentBefore + 1 || !sent.back().found)
        fail("the bare client did not fetch " + target + " once");
    sample.lastByte = sent.back().lastByte;
    return sample;
}

// What the run left in the working directory: work.html's size and LIST.TXT's lines.
void checkFiles(const fs::path& runDirectory, std::size_t pageBytes, int lines)
{
    std::error_code ec;
    const auto pageSize = fs::file_size(runDirectory / "work.html", ec);
    const std::string list = readWholeFile(runDirectory / "LIST.TXT");
    const auto listLines = std::count(list.begin(), list.end(), '\n');
    if (ec || pageSize != pageBytes || listLines != lines)
        fail("the run left work.html of " + std::to_string(pageSize) + " bytes and " +
             std::to_string(listLines) + " lines in LIST.TXT, not " + std::to_string(pageBytes) +
             " and " + std::to_string(lines));
}

void printFigure(const char* label, double value)
{
    std::printf("  %-34s %9.2f\n", label, value);
}

double lastByteToBox(const PageFigures& page)
{
    return medianOf<RunSample>(page.runs,
                               [](const RunSample& r) { return r.boxShown - r.lastByte; });
}

double floorByteToBox(const PageFigures& page)
{
    return medianOf<FloorSample>(page.floors,
                                 [](const FloorSample& f) { return f.boxShown - f.sent; });
}

double bareStoreTail(const PageFigures& page)
{
    return medianOf<StoreSample>(page.stores,
                                 [](const StoreSample& s) { return s.stored - s.lastByte; });
}

double clickToBox(const PageFigures& page)
{
    return medianOf<RunSample>(page.runs, [](const RunSample& r) { return r.boxShown - r.click; });
}

double curlWhole(const PageFigures& page)
{
    return medianOf<CurlSample>(page.curls,
                                [](const CurlSample& c) { return c.ended - c.started; });
}

double startToMapped(const std::vector<StartSample>& starts)
{
    return medianOf<StartSample>(starts, [](const StartSample& s) { return s.mapped - s.started; });
}

void printFigures(const PageFigures& page)
{
    std::printf("\n%s: %zu bytes, %d reference%s; %zu runs, %zu curl downloads and %zu floor "
                "boxes (medians, ms)\n",
                page.name.c_str(), page.bytes, page.references, page.references == 1 ? "" : "s",
                page.runs.size(), page.curls.size(), page.floors.size());
    using Run = RunSample;
    const auto step = [](const char* name) {
        return [name](const Run& r) { return r.steps.at(name); };
    };
    printFigure("run: click -> box mapped", clickToBox(page));
    printFigure("curl -s -o, whole process", curlWhole(page));
    printFigure("last byte sent -> box mapped", lastByteToBox(page));
    printFigure("floor: byte -> box mapped", floorByteToBox(page));
    printFigure("bare client: last byte -> stored", bareStoreTail(page));
    printFigure("last byte acked -> box mapped", medianOf<Run>(page.runs, [](const Run& r) {
                    return r.handedOver != 0 ? r.boxShown - r.handedOver : 0;
                }));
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
            runTimeline.push_back(
                {"(server: last byte acknowledged)", [](const Run& r) { return r.handedOver; }});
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
        {"(server: last byte acknowledged)", [](const CurlSample& c) { return c.handedOver; }},
        {"curl ended", [](const CurlSample& c) { return c.ended; }},
    };
    printTimeline("curl's", page.curls, curlTimeline);
    if (page.firstRun)
        std::printf("  first run (left out of the medians): click -> box mapped %.2f\n",
                    milliseconds(page.firstRun->boxShown - page.firstRun->click));
}

void printRatio(const char* what, double measured, double floor, const char* floorName,
                double target)
{
    const double ratio = measured / floor;
    std::printf("  %-44s %6.3f  (target: at most %.1f%s)   %7.2f ms against %s %.2f ms\n", what,
                ratio, target, ratio <= target ? "" : "; missed", measured, floorName, floor);
}

void printTargets(const std::vector<PageFigures>& pages, const std::vector<StartSample>& bare,
                  const std::vector<StartSample>& tovanel)
{
    std::printf("\nTargets, each a ratio to a floor measured in this run (medians):\n");
    for (const PageFigures& page : pages) {
        const std::string what = page.name + ": last byte sent -> box mapped";
        printRatio(what.c_str(), lastByteToBox(page), floorByteToBox(page), "the floor's", 1.2);
        // Context, not a target: a program that saves the page cannot show a box before it has
        // taken what the sockets still held at the server's last send().
        std::printf("    context: against the floor plus a bare client's store after the last "
                    "send() (%.2f ms): %.3f\n",
                    bareStoreTail(page),
                    lastByteToBox(page) / (floorByteToBox(page) + bareStoreTail(page)));
    }
    const PageFigures& large = pages.front();
    const std::string whole = large.name + ": click -> box mapped";
    printRatio(whole.c_str(), clickToBox(large), curlWhole(large), "curl's", 1.0);
    printRatio("start -> main window mapped", startToMapped(tovanel), startToMapped(bare),
               "a bare Qt window's", 1.2);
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
        {"16 MiB page", bench::pageSize, bench::references, {}, {}, {}, {}, {}},
        {"small page", smallPage.size(), 1, {}, {}, {}, {}, {}},
    };
    std::vector<StartSample> bareStarts, tovanelStarts;
    std::string windowManager;
    try {
        PageServer server(
            PageServer::Pages{{targets[0], bench::makeRunPage()}, {targets[1], smallPage}});
        TovanelOnX tovanel(scratch, TOVANEL_BINARY, withWindowManager);
        windowManager = tovanel.windowManagerName();
        Display* x = tovanel.x();
        {
            FloorOnX floor(scratch, x, tovanel.display());
            for (std::size_t p = 0; p < pages.size(); ++p) {
                PageFigures& page = pages[p];
                tovanel.typeAddress(server.address(targets[p]));
                page.firstRun = timeRun(tovanel, server, targets[p]);
                checkFiles(tovanel.runDirectory(), page.bytes, page.references);
                // The floor's box says what Tovanel's said; its first box with a text is left out
                // as Tovanel's first run is.
                floor.useText(page.firstRun->report);
                floor.showBox();
                for (int i = 0; i < repetitions; ++i) {
                    page.floors.push_back(floor.showBox());
                    // The focus back in Tovanel's window, where a person's click would find it.
                    XSetInputFocus(x, tovanel.mainWindow(), RevertToParent, CurrentTime);
                    XSync(x, False);
                    page.runs.push_back(timeRun(tovanel, server, targets[p]));
                    page.curls.push_back(timeCurl(scratch, server, targets[p]));
                    page.stores.push_back(timeBareStore(scratch, server, targets[p]));
                }
                checkFiles(tovanel.runDirectory(), page.bytes, page.references);
            }
        }

        const fs::path startDirectory = scratch / "start";
        fs::create_directories(startDirectory);
        const auto startBare = [&] {
            return timeStart(x, {floorProgram, "--window"}, tovanel.display(), bareWindowTitle,
                             startDirectory, scratch / "bare-window.log");
        };
        const auto startTovanel = [&] {
            return timeStart(x, {TOVANEL_BINARY}, tovanel.display(), mainTitle, startDirectory,
                             scratch / "tovanel-start.log");
        };
        startBare();  // the first of each, left out: the file caches
        startTovanel();
        for (int i = 0; i < repetitions; ++i) {
            bareStarts.push_back(startBare());
            tovanelStarts.push_back(startTovanel());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_run_bench: %s\n(logs kept in %s)\n", error.what(),
                     scratch.c_str());
        return 1;
    }

    std::printf("A whole run through the real window: Xvfb, window manager %s; %d runs per page, "
                "each after a floor box and followed by a curl download; %d starts of each "
                "program\n",
                windowManager.c_str(), repetitions, repetitions);
    printFigures(pages[0]);
    printFigures(pages[1]);
    std::printf("\nstart -> main window mapped (medians, ms)\n");
    printFigure("bare Qt window", startToMapped(bareStarts));
    printFigure("Tovanel", startToMapped(tovanelStarts));
    printTargets(pages, bareStarts, tovanelStarts);
    fs::remove_all(scratch);
    return 0;
}
