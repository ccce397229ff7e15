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
// With --stop it times instead how fast a run stops while its download is under way
// (whole_run_stop.cpp).
//
//   build-bench/bench/whole_run_bench [repetitions] [--stop] [--no-window-manager]
//
// Repetitions are 5 when not given, plus one first run per page (or, with --stop, one first Esc
// run) that the figures leave out; each 終了 run starts a new program.
// Needs Xvfb and curl on PATH; openbox is used when found, unless --no-window-manager leaves it
// out (which shows what the window manager adds to the box's mapping). Run it by hand: the
// figures depend on the machine and on what else runs on it.

#include "bench/run_page.h"
#include "bench/timeline.h"
#include "bench/whole_run_session.h"
#include "bench/whole_run_stop.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The steps the program traces, in the order a successful run passes them.
// "transfer-done" is the HTTP client's: the body is in, work.html not yet replaced.
const std::vector<std::string> runSteps = {
    "click",     "progress-window-shown", "transfer-done", "download-done",
    "scan-done", "list-written",          "report-box"};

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

// One run: the click on 実行 up to the box mapped; then the box closed with Enter.
RunSample timeRun(TovanelOnX& tovanel, const PageServer& server, const std::string& target)
{
    const std::size_t sentBefore = server.sent().size();
    RunSample sample;
    auto [watch, clicked] = tovanel.clickRun();
    sample.click = clicked;
    const auto [box, shown] = tovanel.waitForReport(watch, "the click");
    sample.boxShown = shown;

    tovanel.closeBox(watch, box);
    const auto sent = server.sent();
    if (sent.size() != sentBefore + 1 || sent.back().target != target || !sent.back().found)
        fail("the run did not fetch " + target + " once (was the address typed?)");
    sample.requested = sent.back().requested;
    sample.lastByte = sent.back().lastByte;
    const Trace trace = tovanel.takeTrace();
    checkSteps(trace, runSteps, "a run");
    sample.steps = trace.steps;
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

void printFigure(const char* label, double value, const char* target = nullptr)
{
    std::printf("  %-34s %9.2f", label, value);
    if (target != nullptr)
        std::printf("   (target: %s)", target);
    std::printf("\n");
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
        TovanelOnX tovanel(scratch, TOVANEL_BINARY, withWindowManager);
        windowManager = tovanel.windowManagerName();
        for (std::size_t p = 0; p < pages.size(); ++p) {
            PageFigures& page = pages[p];
            tovanel.typeAddress(server.address(targets[p]));
            page.firstRun = timeRun(tovanel, server, targets[p]);
            checkFiles(tovanel.runDirectory(), page.bytes, page.references);
            for (int i = 0; i < repetitions; ++i) {
                page.runs.push_back(timeRun(tovanel, server, targets[p]));
                page.curls.push_back(timeCurl(scratch, server, targets[p]));
            }
            checkFiles(tovanel.runDirectory(), page.bytes, page.references);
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
