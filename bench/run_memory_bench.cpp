// Peak memory of a run's download, scan and list, for pages of several sizes served by a separate
// process from 127.0.0.1 (the test kit's raw server in a child, so the page's bytes are never in
// this process but as they arrive). The page is the run benchmarks' markup, repeated, or ("long")
// 10001 references of 100 KiB each, a page of nearly 1 GiB whose list is as large; the scan and
// the list's lines run as the body arrives, and the list is committed, as in a run. Memory is
// sampled from /proc/self/status (RssAnon) every time the download calls back, about every 10 ms,
// and once more at the end; the process's peak resident size (VmHWM) is printed after each page.
// The targets: anonymous memory does not grow with the page or its references, and the peak
// resident size of the 1 GiB page stays within 64 MB.
//
// The download runs in the confined helper, as the program's does: what is measured is the
// program's side of the run (the sink, the scan, the list).
//
//   build-bench/shell/run_memory_bench [MiB | long ...]      (default: 16 256 long)

#include "bench/run_page.h"
#include "listgen/list_writer.h"
#include "listgen/page_fetch.h"
#include "listgen/scan_page.h"
#include "shell/main_program.h"
#include "tests/support/qt_application.h"

#include "tests/support/local_http_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <variant>
#include <vector>

namespace {

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

long rssAnonKiB()
{
    return statusKiB("RssAnon:");
}

// A page: one block of markup, repeated. The block is made in the server's process only, so that
// none of its bytes count in this one's memory.
struct PageShape {
    std::string name;
    std::function<std::string()> makeBlock;
    std::size_t repeats;
};

// The run page's first MiB, `mebibytes` times.
PageShape runPage(std::size_t mebibytes)
{
    return {std::to_string(mebibytes) + " MiB",
            [] { return bench::makeRunPage().substr(0, std::size_t{1} << 20); }, mebibytes};
}

// 10001 references of 100 KiB each, every one a block of its own.
PageShape longReferences()
{
    return {"long refs",
            [] {
                constexpr std::size_t referenceSize = 100 * 1024;
                std::string block = "<img src=\"";
                block += std::string(referenceSize - std::strlen("<img src=\"\">") - 4, 'x');
                block += ".jpg\">";
                return block;
            },
            bench::references};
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

// A child process that answers one request with `shape`'s page, then ends; gives its process id
// and sets `port`.
pid_t serve(const PageShape& shape, int& port)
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
        const std::string block = shape.makeBlock();
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(block.size() * shape.repeats) +
            "\r\nConnection: close\r\n\r\n";
        std::promise<void> answered;
        testkit::RawSocketServer server([&](testkit::RawConnection& connection) {
            sent = connection.send(head);
            for (std::size_t i = 0; sent && i < shape.repeats; ++i)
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
    std::vector<PageShape> pages;
    for (int i = 1; i < argc; ++i)
        pages.push_back(std::string(argv[i]) == "long"
                            ? longReferences()
                            : runPage(std::size_t(std::max(1, std::atoi(argv[i])))));
    if (pages.empty())
        pages = {runPage(16), runPage(256), longReferences()};

    const auto workDir = std::filesystem::temp_directory_path() / "tovanel-memory-bench";
    std::filesystem::create_directories(workDir);
    std::filesystem::current_path(workDir);
    testkit::qtApplication();
    FE::Runtime runtime(tovanelProgram());
    bindEditBoxes();  // the scan reads the preset extension boxes

    std::printf("page        peak RssAnon   before the run   VmHWM so far   references   list\n");
    for (const PageShape& shape : pages) {
        int port = 0;
        const pid_t server = serve(shape, port);
        const long before = rssAnonKiB();
        peakKiB = before;
        ListWriter list;
        PageScan scan(list, "http://127.0.0.1/", sampleAndGoOn);
        const FB::PageAddress address = std::get<FB::PageAddress>(FB::readPageAddress(
            FB::Scheme::Http, "127.0.0.1:" + std::to_string(port), "/page.html"));
        const FB::GetResult download = fetchPage(address, FB::ProxySetting{}, scan);
        sampleAndGoOn();
        ::waitpid(server, nullptr, 0);
        if (!download.ok())
            fail("download: " + download.detail());
        const ScanResult outcome = scan.finish();
        if (outcome.count > 0)
            if (const auto failure = list.commit())
                fail("list: " + failures::describe(*failure));
        files::releaseReplacedVersions();
        sampleAndGoOn();
        std::error_code ignored;
        const auto listBytes = std::filesystem::file_size("LIST.TXT", ignored);
        std::printf("%-10s  %9ld KiB    %9ld KiB  %9ld KiB   %6d%s   %ju bytes\n",
                    shape.name.c_str(), peakKiB, before, statusKiB("VmHWM:"), outcome.count,
                    outcome.overflowed ? " (list full)" : "",
                    static_cast<std::uintmax_t>(ignored ? 0 : listBytes));
        std::filesystem::remove("work.html");
        std::filesystem::remove("LIST.TXT", ignored);
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(workDir);
    return 0;
}
