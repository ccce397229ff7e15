// Peak anonymous memory of a run's download and scan, for pages of several sizes served by a
// separate process from 127.0.0.1 (so the page's bytes are never in this process but as they
// arrive). The page is the run benchmarks' markup, repeated; the scan runs as the body arrives,
// as in a run. Memory is sampled from /proc/self/status (RssAnon) every time the download calls
// back, about every 10 ms, and once more at the end. The target: it does not grow with the page.
//
//   build-bench/bench/run_memory_bench [MiB ...]      (default: 16 256)

#include "bench/run_page.h"
#include "listgen/page_fetch.h"
#include "shell/main_program.h"
#include "tests/support/qt_application.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A child process that answers one request with `mebibytes` MiB of the run page, repeated.
pid_t serve(std::size_t mebibytes, int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(listener);
        return child;
    }
    const int connection = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)!::read(connection, request, sizeof request);
    const std::string block = bench::makeRunPage().substr(0, std::size_t{1} << 20);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mebibytes << 20) +
        "\r\nConnection: close\r\n\r\n";
    bool sent = ::write(connection, head.data(), head.size()) == ssize_t(head.size());
    for (std::size_t i = 0; sent && i < mebibytes; ++i)
        for (std::size_t done = 0; sent && done < block.size();) {
            const ssize_t n = ::write(connection, block.data() + done, block.size() - done);
            sent = n > 0;
            done += n > 0 ? std::size_t(n) : 0;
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
