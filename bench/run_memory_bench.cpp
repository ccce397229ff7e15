// Peak anonymous memory of a run's download and scan, for pages of several sizes served by a
// separate process from 127.0.0.1 (the test kit's raw server in a child, so the page's bytes are
// never in this process but as they arrive). The page is the run benchmarks' markup, repeated;
// the scan runs as the body arrives, as in a run. Memory is sampled from /proc/self/status
// (RssAnon) every time the download calls back, about every 10 ms, and once more at the end. The
// target: it does not grow with the page.
//
//   build-bench/bench/run_memory_bench [MiB ...]      (default: 16 256)

#include "bench/run_page.h"
#include "listgen/page_fetch.h"
#include "shell/main_program.h"
#include "tests/support/qt_application.h"

#include "tests/support/local_http_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

long rssAnonKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return -1;
}

long peakKiB = 0;

bool sampleAndGoOn()
{
    peakKiB = std::max(peakKiB, rssAnonKiB());
    return true;
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "run_memory_bench: %s\n", what.c_str());
    std::exit(1);
}

// A child process that answers one request with `mebibytes` MiB of the run page, repeated, then
// ends; gives its process id and sets `port`.
pid_t serve(std::size_t mebibytes, int& port)
{
    int portPipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0)
        fail("pipe");
    const pid_t child = ::fork();
    if (child < 0)
        fail("fork");
    if (child != 0) {
        ::close(portPipe[1]);
        const bool told = ::read(portPipe[0], &port, sizeof port) == ssize_t(sizeof port);
        ::close(portPipe[0]);
        if (!told)
            fail("the page server did not start");
        return child;
    }
    ::close(portPipe[0]);
    bool sent = false;
    try {
        const std::string block = bench::makeRunPage().substr(0, std::size_t{1} << 20);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mebibytes << 20) +
            "\r\nConnection: close\r\n\r\n";
        std::promise<void> answered;
        testkit::RawSocketServer server([&](testkit::RawConnection& connection) {
            sent = connection.send(head);
            for (std::size_t i = 0; sent && i < mebibytes; ++i)
                sent = connection.send(block);
            answered.set_value();
        });
        const int listening = server.port();
        if (::write(portPipe[1], &listening, sizeof listening) != ssize_t(sizeof listening))
            ::_exit(1);
        ::close(portPipe[1]);
        answered.get_future().wait();
    } catch (const std::exception&) {
        ::_exit(1);
    }
    ::_exit(sent ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::size_t(std::max(1, std::atoi(argv[i]))));
    if (sizes.empty())
        sizes = {16, 256};

    const auto workDir = std::filesystem::temp_directory_path() / "tovanel-memory-bench";
    std::filesystem::create_directories(workDir);
    std::filesystem::current_path(workDir);
    testkit::qtApplication();
    FE::Runtime runtime(tovanelProgram());
    bindEditBoxes();  // the scan reads the preset extension boxes

    std::printf("page      peak RssAnon   before the run   references\n");
    for (const std::size_t mebibytes : sizes) {
        int port = 0;
        const pid_t server = serve(mebibytes, port);
        const long before = rssAnonKiB();
        peakKiB = before;
        ReferenceList list;
        const FetchedPage page = fetchPage("127.0.0.1:" + std::to_string(port), FB::Scheme::Http,
                                           "/page.html", list, sampleAndGoOn);
        sampleAndGoOn();
        ::waitpid(server, nullptr, 0);
        if (!page.download.ok)
            fail("download: " + page.download.reason);
        const ScanResult& outcome = page.scan;
        std::printf("%4zu MiB  %9ld KiB    %9ld KiB    %6d%s\n", mebibytes, peakKiB, before,
                    outcome.count, outcome.overflowed ? " (list full)" : "");
        std::filesystem::remove("work.html");
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(workDir);
    return 0;
}
