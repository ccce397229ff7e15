// One run's steps, each timed on a 16 MiB page holding 10001 references served from 127.0.0.1:
// the download into work.html with the scan and the list's lines running as the body arrives (the
// run's own fetchPage), what is left of the scan after the last byte, and the commit of LIST.TXT;
// and, for comparison, the whole scan with its lines on its own over the saved page. The download
// and the rest of the scan are told apart by the run's timing trace, which the benchmark switches
// on. Prints the medians in milliseconds and what follows the download (the rest of the scan plus
// the list's commit) as a fraction of it; the target is under a tenth. The download goes through
// the confined download helper as the program's does (the benchmark sits beside the built
// program, and starts the next helper after each run as the program does).
//
//   build-test/shell/run_steps_bench [repetitions]

#include "bench/run_page.h"
#include "http/fb.h"
#include "listgen/list_writer.h"
#include "listgen/page_fetch.h"
#include "listgen/scan_page.h"
#include "shell/main_program.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/qt_application.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <variant>
#include <vector>

namespace {

using bench::median;
using bench::references;

double millisecondsOf(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "run_steps_bench: %s\n", what.c_str());
    std::exit(1);
}

long long monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The time of the last `step` in the run's trace, in CLOCK_MONOTONIC nanoseconds.
long long lastTraced(const std::filesystem::path& trace, const std::string& step)
{
    std::istringstream lines(testkit::readFile(trace));
    long long at = -1;
    // "<step> <nanoseconds>[ <detail>]" a line.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        long long nanoseconds = 0;
        if (words >> name >> nanoseconds && name == step)
            at = nanoseconds;
    }
    if (at < 0)
        fail("the trace holds no " + step);
    return at;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string page = bench::makeRunPage();

    testkit::LocalHttpServer server;
    server.get("/bench/page.html", [&page](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "application/octet-stream");  // as sent, not compressed
    });
    server.start();

    const auto workDir = std::filesystem::temp_directory_path() / "tovanel-run-bench";
    std::filesystem::create_directories(workDir);
    std::filesystem::current_path(workDir);
    // Read once, when the first step is traced.
    const auto trace = workDir / "trace.txt";
    ::setenv("TOVANEL_TRACE_FILE", trace.c_str(), 1);

    testkit::qtApplication();
    FE::Runtime runtime(tovanelProgram());
    bindEditBoxes();  // the scan reads the preset extension boxes
    FB::prepareNextDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::string base = "http://" + server.hostText() + "/bench/";
    const FB::PageAddress address = std::get<FB::PageAddress>(
        FB::readPageAddress(FB::Scheme::Http, server.hostText(), "/bench/page.html"));
    std::vector<double> download, scanLeft, scan, commit;
    for (int i = 0; i < repetitions; ++i) {
        ListWriter list;
        PageScan pageScan(list, base);
        const long long start = monotonicNanoseconds();
        const FB::GetResult fetched = fetchPage(address, FB::ProxySetting{}, pageScan);
        if (!fetched.ok())
            fail("download: " + fetched.detail());
        pageScan.finish();
        if (entryCount != references || list.lines() != references)
            fail("the scan during the download found " + std::to_string(entryCount));
        const long long downloaded = lastTraced(trace, "download-done");
        download.push_back(static_cast<double>(downloaded - start) / 1e6);
        scanLeft.push_back(static_cast<double>(lastTraced(trace, "scan-done") - downloaded) / 1e6);
        commit.push_back(millisecondsOf([&] {
            if (const auto failure = list.commit())
                fail("list: " + failures::describe(*failure));
        }));
        // The whole scan with its lines on its own over the saved page, read from its file in
        // pieces as the download's arrive, for comparison.
        ListWriter alone("scan-alone.txt");
        PageScan::Rescan again;
        scan.push_back(millisecondsOf([&] { again = pageScan.rescan(alone, {}); }));
        if (again.failure)
            fail("scan: " + failures::describe(*again.failure));
        if (!again.scan || entryCount != references || alone.failure())
            fail("scan found " + std::to_string(entryCount) + " references");
        files::releaseReplacedVersions();
        // As a run ends in the program: the next download helper is started, and has confined
        // itself long before a person starts the next run.
        FB::prepareNextDownload();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    const double d = median(download), l = median(scanLeft), s = median(scan), c = median(commit);
    std::printf("16 MiB page, %d references, %d repetitions (medians)\n", references, repetitions);
    std::printf("download, scanning and listing as it arrives %8.2f ms\n", d);
    std::printf("scan left after the last byte                %8.2f ms\n", l);
    std::printf("list committed                               %8.2f ms\n", c);
    std::printf("(for comparison) whole scan with its lines   %8.2f ms\n", s);
    std::printf("(scan left + commit) / download = %.3f (target: under 0.1)\n", (l + c) / d);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(workDir);
    return 0;
}
