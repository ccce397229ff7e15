// How fast a run stops while its download is under way, on a page that never ends: the server
// sends the head and then one byte every 100 ms until the client hangs up. 300 to 399 ms after
// the server had the request (spread over the runs), the bench either presses Esc through XTEST
// and times Esc → the "報告" box mapped, or clicks 終了 and times the click → the program's exit.
// Each run is checked: one request, the cancel message in the box (from the program's trace) or
// an exit with code 0 and no box, and the working directory exactly as it was before the run
// (with no earlier work.html and LIST.TXT for half the runs, with them for the other half).
// Prints medians, minima and maxima; the target is under 200 ms for each.

#include "bench/whole_run_stop.h"

#include "bench/timeline.h"
#include "bench/whole_run_session.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {
namespace {

// The steps of a run stopped during its download: Esc, then 終了 (which shows no box).
const std::vector<std::string> cancelledSteps = {"click", "progress-window-shown", "transfer-done",
                                                 "download-done", "report-box"};
const std::vector<std::string> quitSteps = {"click", "progress-window-shown", "transfer-done",
                                            "download-done"};

// What the box says when Esc stopped the download.
const std::string cancelMessage = "取得を中止しました\nwork.html と LIST.TXT は変更していません";

// How long the bench lets the download of run number `run` go on before it stops it: 300 ms and
// up to one drip interval more, spread over the runs so that the stop falls at every phase of the
// bytes' arrival and of the download's own polling, as a person's would.
int stopDelayMs(int run)
{
    return 300 + (run * 37) % dripIntervalMs;
}

struct StopSample {
    Nanoseconds stop = 0;       // the bench pressed Esc or clicked 終了
    Nanoseconds ended = 0;      // the box was viewable, or the process had exited
    Nanoseconds requested = 0;  // the server had the request
    Nanoseconds hungUp = 0;     // the server saw the connection closed
    std::size_t dripBytes = 0;  // body bytes the server had sent
    std::map<std::string, Nanoseconds> steps;
};

// Whether the child has ended, without reaping it: for kernels without process descriptors.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Runs on the never-ending page, each stopped one way, and the checks of what each left.
class StoppedRuns {
public:
    StoppedRuns(TovanelOnX& tovanel, const PageServer& server, std::string target)
        : tovanel_(tovanel), x_(tovanel.x()), server_(server), target_(std::move(target))
    {
    }

    // Esc up to the box mapped; then the box closed with Enter.
    StopSample stopWithEsc(int delayMs)
    {
        const FolderContents before = folderContents(tovanel_.runDirectory());
        const std::size_t sentBefore = server_.sent().size();
        StopSample sample;
        WindowWatch watch = tovanel_.clickRun().first;
        sample.requested = waitUntilUnderWay(sentBefore, delayMs, watch);
        const KeyCode escape = XKeysymToKeycode(x_, XK_Escape);
        sample.stop = monotonicNow();
        XTestFakeKeyEvent(x_, escape, True, CurrentTime);
        XTestFakeKeyEvent(x_, escape, False, CurrentTime);
        XFlush(x_);
        const auto [box, shown] = tovanel_.waitForReport(watch, "Esc");
        sample.ended = shown;
        closeBox(x_, watch, box);

        const Trace trace = tovanel_.takeTrace();
        checkSteps(trace, cancelledSteps, "a run stopped by Esc");
        if (trace.details.count("report-box") == 0 ||
            trace.details.at("report-box") != cancelMessage)
            fail("after Esc the box said \"" +
                 (trace.details.count("report-box") != 0 ? trace.details.at("report-box")
                                                         : std::string("(nothing traced)")) +
                 "\", not the cancel message");
        sample.steps = trace.steps;
        checkHungUp(sentBefore, sample);
        checkUnchanged(before, "Esc");
        return sample;
    }

    // The click on 終了 up to the program's exit. The program is gone afterwards;
    // restartProgram brings another.
    StopSample stopWithExit(int delayMs)
    {
        const FolderContents before = folderContents(tovanel_.runDirectory());
        const std::size_t sentBefore = server_.sent().size();
        StopSample sample;
        WindowWatch watch = tovanel_.clickRun().first;
        // The pointer goes to 終了 only once the run is under way: moved at once after the click
        // on 実行, it has left that click unanswered here. The program drops the motion, as all
        // input during a run.
        constexpr int settleMs = 20;
        sample.requested = waitUntilUnderWay(sentBefore, delayMs - settleMs, watch);
        movePointer(x_, tovanel_.mainWindow(), exitX, exitY);
        sleepMilliseconds(settleMs);
        const pid_t pid = tovanel_.program().pid();
        const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));
        sample.stop = monotonicNow();
        clickButton(x_);
        const Nanoseconds deadline = monotonicNow() + 30'000'000'000;
        for (;;) {
            if (watch.waitForWindow(0).first != None || watch.sawTitle())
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
        const auto code = tovanel_.program().wait(std::chrono::milliseconds(5000));
        sleepMilliseconds(50);  // the window manager and the X server let its windows go
        if (watch.waitForWindow(0).first != None || watch.sawTitle())
            fail("a \"" + reportTitle + "\" box was shown after 終了");
        if (!code || *code != 0)
            fail("after 終了 the program ended with " +
                 (code ? "code " + std::to_string(*code) : std::string("no exit seen")) +
                 ", not 0; its log:\n" + tovanel_.programLog());

        const Trace trace = tovanel_.takeTrace();
        checkSteps(trace, quitSteps, "a run stopped by 終了");
        if (trace.steps.count("report-box") != 0)
            fail("after 終了 the program traced a report box");
        sample.steps = trace.steps;
        checkHungUp(sentBefore, sample);
        checkUnchanged(before, "終了");
        return sample;
    }

private:
    // Waits until the server has the run's request and `delayMs` more have passed, the run still
    // going; gives the moment the request arrived.
    Nanoseconds waitUntilUnderWay(std::size_t sentBefore, int delayMs, WindowWatch& watch)
    {
        const Nanoseconds deadline = monotonicNow() + 10'000'000'000;
        while (server_.sent().size() == sentBefore) {
            if (monotonicNow() > deadline)
                fail("no request reached the server within 10 s of the click on 実行; the "
                     "program's log:\n" +
                     tovanel_.programLog());
            sleepMilliseconds(1);
        }
        const PageServer::Sent request = server_.sent()[sentBefore];
        if (request.target != target_)
            fail("the run asked for " + request.target + ", not " + target_);
        const Nanoseconds stopAt = request.requested + Nanoseconds(delayMs) * 1000000;
        while (monotonicNow() < stopAt)
            sleepMilliseconds(1);
        if (watch.waitForWindow(0).first != None || watch.sawTitle())
            fail("the run showed its \"" + reportTitle + "\" box before it was stopped");
        if (server_.sent()[sentBefore].hungUp != 0)
            fail("the run hung up on the never-ending page before it was stopped");
        return request.requested;
    }

    // One request since `sentBefore`, the one for the target, and the client gone from it.
    void checkHungUp(std::size_t sentBefore, StopSample& sample)
    {
        const Nanoseconds deadline = monotonicNow() + 5'000'000'000;
        auto sent = server_.sent();
        while (sent.size() == sentBefore + 1 && sent.back().hungUp == 0 &&
               monotonicNow() < deadline) {
            sleepMilliseconds(1);
            sent = server_.sent();
        }
        if (sent.size() != sentBefore + 1 || sent.back().target != target_)
            fail("the server had " + std::to_string(sent.size() - sentBefore) +
                 " requests during one stopped run, not one for " + target_);
        if (sent.back().hungUp == 0)
            fail("the stopped run never closed its connection");
        sample.hungUp = sent.back().hungUp;
        sample.dripBytes = sent.back().dripBytes;
    }

    void checkUnchanged(const FolderContents& before, const char* stop)
    {
        const FolderContents after = folderContents(tovanel_.runDirectory());
        if (after != before)
            fail(std::string("a run stopped by ") + stop +
                 " changed the working directory: it held " + describe(before) + " and now holds " +
                 describe(after));
    }

    TovanelOnX& tovanel_;
    Display* x_;
    const PageServer& server_;
    std::string target_;
};

void printRange(const std::string& label, std::vector<double> values, const char* target = nullptr)
{
    std::sort(values.begin(), values.end());
    std::printf("  %s %8.2f %8.2f %8.2f", padded(label, 44).c_str(), median(values), values.front(),
                values.back());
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
                padded("body bytes sent before the hang-up", 44).c_str(), median(bytes),
                bytes.front(), bytes.back());

    Timeline<Stop> timeline = {
        {stop + " (sent by the bench)", [](const Stop& s) { return s.stop; }}};
    for (const std::string& name : steps)
        if (name != "click" && name != "progress-window-shown")
            timeline.push_back({name, [name](const Stop& s) { return s.steps.at(name); }});
    timeline.push_back({endSeen, [](const Stop& s) { return s.ended; }});
    printTimeline(("the run's steps from " + stop + ", medians").c_str(), samples, timeline);
}

}  // namespace

int stopBench(const fs::path& scratch, int repetitions, bool withWindowManager)
{
    const std::string target = "/bench/drip.html";
    std::optional<StopSample> firstEsc;
    std::vector<StopSample> escs, exits;
    std::string windowManager;
    try {
        PageServer server(PageServer::Pages{}, {target});
        TovanelOnX tovanel(scratch, TOVANEL_BINARY, withWindowManager);
        windowManager = tovanel.windowManagerName();
        StoppedRuns runs(tovanel, server, target);
        const std::string address = server.address(target);
        tovanel.typeAddress(address);
        tovanel.prepareRunDirectory(false);
        firstEsc = runs.stopWithEsc(stopDelayMs(0));
        for (int i = 0; i < repetitions; ++i) {
            tovanel.prepareRunDirectory(i % 2 == 1);
            escs.push_back(runs.stopWithEsc(stopDelayMs(i)));
        }
        for (int i = 0; i < repetitions; ++i) {
            tovanel.prepareRunDirectory(i % 2 == 1);
            tovanel.restartProgram(address);
            exits.push_back(runs.stopWithExit(stopDelayMs(i)));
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

}  // namespace bench
