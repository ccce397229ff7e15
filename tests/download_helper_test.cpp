// The program's downloads through its confined helper, real processes on the real kernel: the run's
// helper is ended and reaped the moment a stop comes; a helper ended from outside, however, fails
// the run with its own line and leaves the earlier page byte for byte; a missing helper says so;
// the helper started ahead of a run serves it, and one that died while it waited is replaced; a
// helper that waited while a system file it reads was replaced is not used; a program started with
// nothing open but 0-2 finds its helper; many runs leave no descriptor and no process behind; every
// kind of transfer (HTTP/2, SOCKS, a proxy over TLS, IPv6) passes the helper's allow-list; and where
// the kernel refuses seccomp filters a download is refused unless the user accepted it. This test
// program sits beside the built tovanel, so that it finds the helper where the program does.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/replacing_file.h"
#include "http/download_client.h"
#include "http/fb.h"
#include "http/fb_internal.h"
#include "listgen/page_file.h"
#include "listgen/run_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/coded_bodies.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/local_proxy_server.h"
#include "tests/support/pretend_kernel.h"
#include "tests/support/private_system_files.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/transfer_servers.h"

namespace {

using namespace std::chrono_literals;
using testkit::readFile;
using testkit::writeFile;
namespace fs = std::filesystem;

// A copy of this test program run as a child: "no helper" downloads without a helper beside it;
// "no seccomp" and "no seccomp, accepted" download on a kernel that refuses seccomp filters, from
// the page server that pageVariable names, the second as --allow-unconfined-download has it.
constexpr const char* childVariable = "TOVANEL_DOWNLOAD_HELPER_TEST_CHILD";
// Its value for a child that closes all but 0-2 and starts this program again, as a shell would.
constexpr const char* startedBare = "bare";
constexpr const char* addressVariable = "TOVANEL_DOWNLOAD_HELPER_TEST_ADDRESS";
constexpr const char* pageVariable = "TOVANEL_DOWNLOAD_HELPER_TEST_PAGE";
const std::string earlierPage = "earlier page\n";
const std::string endlessHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// A page's sink that keeps the page in its file as a run's does, and lets the test act at each
// keepGoing call while the download runs.
class WatchedPage final : public PageFile {
public:
    using PageFile::PageFile;

    void begin(std::optional<std::string>) override {}
    std::optional<failures::FileError> arrived(std::uint64_t end) override
    {
        arrivedEnd = end;
        return std::nullopt;
    }
    bool keepGoing() override { return !onKeepGoing || onKeepGoing(*this); }

    std::uint64_t arrivedEnd = 0;
    std::function<bool(WatchedPage&)> onKeepGoing;
};

// This process's download helpers now, zombies included.
std::vector<testkit::ProcessEntry> helpers()
{
    return testkit::downloadHelpersOf(::getpid());
}

// The one helper there is now (the run's, which may have ended after its result, or the one
// started ahead); -1 when there is not exactly one.
pid_t theHelper()
{
    const auto now = helpers();
    return now.size() == 1 ? now.front().pid : -1;
}

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Waits until `helper` has put its system-call filter on: it says it is ready right after.
void waitUntilConfined(pid_t helper)
{
    const std::string status = "/proc/" + std::to_string(helper) + "/status";
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         readFile(status).find("Seccomp:\t2") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
}

// A drip: the head, then a byte every 50 ms until the client goes.
testkit::RawSocketServer::Script drip()
{
    return [](testkit::RawConnection& connection) {
        if (connection.send(endlessHead))
            while (connection.pause(50ms) && connection.send("d")) {}
    };
}

class DownloadHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        testkit::reachLocalServersDirectly();
        writeFile("work.html", earlierPage);
    }

    void TearDown() override { FB::HTTPCLOSE(1); }

    static FB::GetResult fetch(FB::PageSink& page, const std::string& host)
    {
        EXPECT_EQ(FB::HTTPOPEN(1, host), 0);
        FB::GetResult result = FB::HTTPGET(1, "/page.html", page, 0, FB::ProxySetting{});
        EXPECT_EQ(FB::HTTPCLOSE(1), 0);
        return result;
    }

    static void expectEarlierPageKept()
    {
        EXPECT_EQ(readFile("work.html"), earlierPage);
        EXPECT_EQ(testkit::namesIn("."), std::set<std::string>{"work.html"});
    }

    testkit::ScratchDirectory scratch_;
};

TEST_F(DownloadHelperTest, AStopEndsTheRunsHelperAtOnceAndLeavesNothing)
{
    testkit::RawSocketServer server(drip());
    WatchedPage page;
    pid_t runsHelper = -1;
    page.onKeepGoing = [&](WatchedPage& watched) {
        if (watched.arrivedEnd == 0)
            return true;  // the body is under way first
        runsHelper = theHelper();
        return false;
    };

    const FB::GetResult result = fetch(page, server.hostText());

    ASSERT_GT(runsHelper, 0) << "no single helper ran the download";
    ASSERT_NE(result.failure(), nullptr) << result.detail();
    EXPECT_EQ(result.failure()->kind, FB::FailureKind::Cancelled);
    // Killed and reaped before HTTPGET returned: no process, not even a zombie.
    EXPECT_FALSE(testkit::processNow(runsHelper)) << "the stopped helper is still there";
    expectEarlierPageKept();
}

// However the helper ends before its result (SIGSYS is how the system-call filter ends it), the
// run fails with the helper's own line, the signal in the detail, and the earlier page byte for
// byte.
TEST_F(DownloadHelperTest, AHelperEndedFromOutsideFailsTheRunWithItsOwnLine)
{
    for (const int signal : {SIGKILL, SIGSYS, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        testkit::RawSocketServer server(drip());
        WatchedPage page;
        pid_t killed = -1;
        page.onKeepGoing = [&](WatchedPage& watched) {
            if (watched.arrivedEnd > 0 && killed < 0) {
                killed = theHelper();
                EXPECT_GT(killed, 0);
                if (killed > 0)
                    ::kill(killed, signal);
            }
            return true;
        };

        const FB::GetResult result = fetch(page, server.hostText());

        ASSERT_NE(result.failure(), nullptr) << result.detail();
        EXPECT_EQ(result.failure()->kind, FB::FailureKind::HelperEnded);
        EXPECT_NE(result.detail().find("was killed by signal " + std::to_string(signal) + " (SIG" +
                                       sigabbrev_np(signal) + ")"),
                  std::string::npos)
            << result.detail();
        const RunReport report = *downloadFailureReport(result);
        EXPECT_EQ(report.text, "ページを取得できませんでした\n"
                               "ダウンロード用の補助プログラムが異常終了しました");
        EXPECT_EQ(report.details, result.detail());
        EXPECT_FALSE(testkit::processNow(killed));
        expectEarlierPageKept();
    }
}

// A server slow to answer says nothing for longer than the program lets its helper be silent: the
// helper says it is alive meanwhile, so the run waits for the page instead of ending the helper.
TEST_F(DownloadHelperTest, AHelperWaitingOnASlowServerSaysItIsAlive)
{
    download_helper::internal::setSilenceLimit(3500ms);
    testkit::RawSocketServer server([](testkit::RawConnection& connection) {
        if (connection.pause(8s))
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                            "<img src=\"a.png\">");
    });
    WatchedPage page;
    const FB::GetResult result = fetch(page, server.hostText());
    download_helper::internal::setSilenceLimit(download_helper::internal::defaultSilenceLimit);
    EXPECT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(readFile("work.html"), "<img src=\"a.png\">");
}

TEST_F(DownloadHelperTest, TheHelperStartedAheadServesTheRunAndOneThatDiedIsReplaced)
{
    testkit::LocalHttpServer server;
    // Slow enough that the sink is asked whether to go on while the helper waits for it.
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(50ms);
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();

    FB::prepareNextDownload();
    const pid_t ahead = theHelper();
    ASSERT_GT(ahead, 0);
    WatchedPage page;
    pid_t served = -1;
    page.onKeepGoing = [&](WatchedPage&) {
        served = theHelper();
        return true;
    };
    const FB::GetResult first = fetch(page, server.hostText());
    ASSERT_TRUE(first.ok()) << first.detail();
    EXPECT_EQ(served, ahead);
    EXPECT_EQ(readFile("work.html"), "<img src=\"a.png\">");
    // Its result sent, it waits for the run to be over rather than ending on the report's way:
    // a while later it is still there, and not a zombie.
    std::this_thread::sleep_for(100ms);
    const std::optional<testkit::ProcessEntry> waiting = testkit::processNow(ahead);
    ASSERT_TRUE(waiting);
    EXPECT_NE(waiting->state, 'Z');

    // The next one, started once the run is over, dies while it waits.
    FB::prepareNextDownload();
    EXPECT_FALSE(testkit::processNow(ahead)) << "the last run's helper was not reaped";
    const pid_t next = theHelper();
    ASSERT_GT(next, 0);
    ASSERT_NE(next, ahead);
    // It dies once it has said it is ready, as one that waited long.
    waitUntilConfined(next);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(next, SIGKILL), 0);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         testkit::processNow(next) && testkit::processNow(next)->state != 'Z' &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);

    WatchedPage again;
    const FB::GetResult second = fetch(again, server.hostText());
    EXPECT_TRUE(second.ok()) << second.detail();
    EXPECT_FALSE(testkit::processNow(next));
}

// As root, in a private mount namespace of one thread with an /etc of its own: the helper started
// ahead confines itself while /etc/hosts knows one name; the file is then replaced by rename with
// another name, as an editor saves it. That helper could not read the new file (its rule holds the
// old one), so the run ends it unused and a new helper finds the new name.
TEST_F(DownloadHelperTest, AHelperThatWaitedIsNotUsedOnceAFileItReadsWasReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    testkit::LocalHttpServer server;
    // Slow enough that the sink is asked whether to go on while the helper waits for it.
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(50ms);
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();
    const testkit::ScratchDirectory root(testkit::ScratchDirectory::Enter::No);
    const testkit::PrivateSystemFiles files(root.path());
    std::string skipped;

    std::thread inNamespace([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            skipped = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
            return;
        }
        std::string error;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // Inside a chroot the root is no mount point, and the files bound over below would
            // reach the system's own mounts: there the case cannot run.
            if (errno == EINVAL) {
                skipped = "the root is not a mount point (a chroot): its mounts cannot be made "
                          "private";
                return;
            }
            FAIL() << "cannot make the mounts private: " << std::strerror(errno);
        }
        ASSERT_TRUE(files.mount(error)) << error;

        FB::prepareNextDownload();
        const pid_t ahead = theHelper();
        ASSERT_GT(ahead, 0);
        waitUntilConfined(ahead);
        files.writeHosts("127.0.0.1 localhost\n127.0.0.1 renamed.tovanel.test\n");

        WatchedPage page;
        pid_t served = -1;
        page.onKeepGoing = [&](WatchedPage&) {
            served = theHelper();
            return true;
        };
        const FB::GetResult result =
            fetch(page, "renamed.tovanel.test:" + std::to_string(server.port()));
        EXPECT_TRUE(result.ok()) << result.detail();
        EXPECT_GT(served, 0);
        EXPECT_NE(served, ahead);
        EXPECT_FALSE(testkit::processNow(ahead)) << "the helper that waited was left running";
    });
    inNamespace.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(DownloadHelperTest, ManyRunsLeaveNoDescriptorAndNoProcessBehind)
{
    testkit::LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();
    std::size_t descriptorsAfterFirst = 0;
    for (int run = 0; run < 30; ++run) {
        WatchedPage page;
        const FB::GetResult result = fetch(page, server.hostText());
        ASSERT_TRUE(result.ok()) << run << ": " << result.detail();
        // As a run ends in the program: the replaced page let go of, the next helper started,
        // the last one reaped.
        files::releaseReplacedVersions();
        FB::prepareNextDownload();
        if (run == 0)
            descriptorsAfterFirst = openDescriptors();
    }
    // The server's connections come and go; what a run left open would add up.
    EXPECT_LE(openDescriptors(), descriptorsAfterFirst);
    const auto left = helpers();
    ASSERT_EQ(left.size(), 1u) << "only the helper for the next run";
    EXPECT_NE(left.front().state, 'Z');
}

// A copy of this test program in a folder with no helper beside it: one download, and what came
// of it.
TEST_F(DownloadHelperTest, AMissingHelperFailsTheRunAndSaysWhy)
{
    const testkit::ScratchDirectory elsewhere(testkit::ScratchDirectory::Enter::No);
    const fs::path bin = elsewhere.path() / "bin";
    fs::create_directories(bin);
    const fs::path copy = bin / "helper-test";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);

    const testkit::Finished child = testkit::runToEnd(
        {copy.string()},
        testkit::environmentWithout({}, {std::string(childVariable) + "=no helper"}), 30s,
        scratch_.path().string());
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errors;
    EXPECT_NE(child.output.find("kind: HelperNotStarted, stored: no"), std::string::npos)
        << child.output;
    // The system's own words with the file, in the user's language (here C.UTF-8's), and the
    // error's name: no sentence of ours joined to them.
    EXPECT_NE(child.output.find("reason: " + bin.string() + "/" +
                                TOVANEL_DOWNLOAD_HELPER_FROM_PROGRAM +
                                ": No such file or directory (ENOENT)\n"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("told: ページを取得できませんでした\n"
                                "ダウンロード用の補助プログラムを起動できませんでした"),
              std::string::npos)
        << child.output;
    expectEarlierPageKept();
}

// The last of `lines`; empty when there is none.
std::string lastOf(const std::vector<std::string>& lines)
{
    return lines.empty() ? std::string() : lines.back();
}

// Every kind of transfer a user's setup can ask for beyond plain http, https and an http proxy,
// through the confined helper and its allow-list: HTTP/2 over TLS (nghttpd speaks nothing else),
// a SOCKS proxy that is handed the host (socks5h) for an http and an https page, a proxy
// spoken to over TLS for an http page and as a tunnel to an https one, and servers on the IPv6
// loopback.
TEST_F(DownloadHelperTest, EveryKindOfTransferPassesTheConfinedHelper)
{
    const std::string page = "<img src=\"a.png\">";
    FB::internal::setCertificateAuthorityFile(testkit::TestCertificates::get().authorityFile());
    const testkit::ScratchDirectory folder(testkit::ScratchDirectory::Enter::No);
    writeFile(folder.path() / "page.html", page);
    testkit::Http2Server http2(folder.path());
    testkit::LocalHttpServer http, https(testkit::TestCertificates::get().loopback()), http6,
        https6(testkit::TestCertificates::get().loopback());
    for (testkit::LocalHttpServer* server : {&http, &https, &http6, &https6})
        server->get("/page.html", [&page](const httplib::Request&, httplib::Response& response) {
            response.set_content(page, "text/html");
        });
    http.start();
    https.start();
    http6.start(testkit::LocalHttpServer::Loopback::Ipv6);
    https6.start(testkit::LocalHttpServer::Loopback::Ipv6);
    testkit::SocksProxy socks;
    testkit::LocalProxyServer proxy;
    testkit::TlsFront proxyOverTls(proxy.port());

    struct Case {
        std::string kind;
        std::string host;
        FB::Scheme scheme;
        std::string route;  // empty: direct
        std::function<void()> wentThrough;
    };
    const Case cases[] = {
        {"HTTP/2", http2.hostText(), FB::Scheme::Https, "", [] {}},
        {"socks5h, http", http.hostText(), FB::Scheme::Http, socks.address(),
         [&] { EXPECT_EQ(lastOf(socks.connections()), http.hostText()); }},
        {"socks5h, https", https.hostText(), FB::Scheme::Https, socks.address(),
         [&] { EXPECT_EQ(lastOf(socks.connections()), https.hostText()); }},
        {"proxy over TLS, http", http.hostText(), FB::Scheme::Http, proxyOverTls.address(),
         [&] {
             EXPECT_EQ(lastOf(proxy.requestLines()),
                       "GET http://" + http.hostText() + "/page.html HTTP/1.1");
         }},
        {"proxy over TLS, a tunnel", https.hostText(), FB::Scheme::Https, proxyOverTls.address(),
         [&] {
             EXPECT_EQ(lastOf(proxy.requestLines()), "CONNECT " + https.hostText() + " HTTP/1.1");
         }},
        {"IPv6, http", http6.hostText(), FB::Scheme::Http, "", [] {}},
        {"IPv6, https", https6.hostText(), FB::Scheme::Https, "", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        writeFile("work.html", earlierPage);
        WatchedPage watched;
        ASSERT_EQ(FB::HTTPOPEN(1, c.host, c.scheme), 0);
        FB::ProxySetting route;
        if (!c.route.empty())
            route.routes = {c.route};
        const FB::GetResult result = FB::HTTPGET(1, "/page.html", watched, 0, route);
        EXPECT_EQ(FB::HTTPCLOSE(1), 0);
        EXPECT_TRUE(result.ok()) << result.detail();
        EXPECT_EQ(readFile("work.html"), page);
        EXPECT_EQ(result.note(), "");
        c.wentThrough();
        FB::prepareNextDownload();
    }
    EXPECT_EQ(proxyOverTls.connections(), 2);
    FB::internal::setCertificateAuthorityFile("");
}

// The helper's bounds on processor time and memory leave room for the largest page it takes:
// 1 GiB decoded from brotli, a stream of a few megabytes, comes whole.
TEST_F(DownloadHelperTest, AOneGibibytePageDecodedFromBrotliPassesTheHelpersBounds)
{
    const std::string line = "<img src=\"pictures/a.png\">\n";
    const std::string body = testkit::brotliOfRepeated(line, FB::internal::defaultPageSizeLimit);
    testkit::LocalHttpServer server;
    server.get("/page.html", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "br");
        response.set_content(body, "text/html");
    });
    server.start();
    WatchedPage page;
    const FB::GetResult result = fetch(page, server.hostText());
    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(fs::file_size("work.html"), FB::internal::defaultPageSizeLimit);
    std::ifstream stored("work.html", std::ios::binary);
    std::string first(line.size(), '\0');
    stored.read(first.data(), std::streamsize(first.size()));
    EXPECT_EQ(first, line);
}

// Where the kernel refuses seccomp filters (a copy of this program on a kernel made to look so),
// the helper confines itself with what is left and says why the filter is missing; the program
// does not give it the run: the run fails with a line of its own, the kernel's refusal in the
// system's words as the detail, the earlier page byte for byte and nothing sent. Accepted as
// --allow-unconfined-download accepts it, the same download runs, and its note says how.
TEST_F(DownloadHelperTest, WithoutSeccompADownloadRunsOnlyWhenTheUserAcceptsIt)
{
    testkit::LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();
    const auto runChild = [&](const std::string& mode) {
        return testkit::runToEnd(
            {"/proc/self/exe"},
            testkit::environmentWithout({}, {std::string(childVariable) + "=" + mode,
                                             std::string(pageVariable) + "=" + server.hostText()}),
            30s, scratch_.path().string());
    };
    const std::string refusal = "seccomp: Invalid argument (EINVAL)";

    const testkit::Finished refused = runChild("no seccomp");
    EXPECT_EQ(refused.exitCode, 0) << refused.output << refused.errors;
    EXPECT_EQ(refused.output, "kind: ConfinementMissing\n"
                              "detail: " +
                                  refusal +
                                  "\n"
                                  "note: \n"
                                  "told: ページを取得できませんでした\n"
                                  "このシステムではダウンロードを安全に実行できません\n"
                                  "details: " +
                                  refusal + "\n");
    expectEarlierPageKept();
    EXPECT_TRUE(server.requests().empty());

    const testkit::Finished accepted = runChild("no seccomp, accepted");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.output << accepted.errors;
    EXPECT_EQ(accepted.output, "kind: none\n"
                               "detail: \n"
                               "note: the download ran without its system-call filter, as "
                               "--allow-unconfined-download accepts (" +
                                   refusal + ")\n");
    EXPECT_EQ(readFile("work.html"), "<img src=\"a.png\">");
    EXPECT_EQ(server.requests().size(), 1u);
}

// This test program started again as a shell starts a program, with nothing open but 0-2: the
// descriptor it holds its folder by is then 3, the one the helper gets its socket on, and the
// helper must still be found through it. One download from a server on 127.0.0.1.
TEST_F(DownloadHelperTest, AProgramStartedWithOnlyItsStandardDescriptorsStartsItsHelper)
{
    testkit::LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.png\">", "text/html");
    });
    server.start();

    const testkit::Finished child = testkit::runToEnd(
        {fs::read_symlink("/proc/self/exe").string()},
        testkit::environmentWithout({}, {std::string(childVariable) + "=" + startedBare,
                                         std::string(addressVariable) + "=" + server.hostText()}),
        30s, scratch_.path().string());
    EXPECT_EQ(child.exitCode, 0) << child.output << child.errors;
    const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_NE(child.output.find("descriptor 3 at start: " + folder + "\n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("kind: none, stored: yes\n"), std::string::npos) << child.output;
    EXPECT_EQ(readFile(scratch_.path() / "page.html"), "<img src=\"a.png\">");
}

// What this process's descriptor 3 leads to, as main begins.
std::string descriptorThree()
{
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/fd/3", error);
    return error ? "nothing" : target.string();
}

// One download from the address the parent gave, 127.0.0.1:9 (where nothing listens) unless it
// gave one, and what came of it.
int runOneDownload(const std::string& threeAtStart)
{
    const char* given = std::getenv(addressVariable);
    const std::string address = given != nullptr ? given : "127.0.0.1:9";
    // With no helper beside the program there is nothing to start: the run is told why.
    FB::prepareNextDownload();
    WatchedPage page("page.html");
    FB::HTTPOPEN(1, address);
    const FB::GetResult result = FB::HTTPGET(1, "/page.html", page, 0, FB::ProxySetting{});
    FB::HTTPCLOSE(1);
    const FB::DownloadFailure* failed = result.failure();
    std::cout << "descriptor 3 at start: " << threeAtStart << '\n'
              << "kind: "
              << (failed == nullptr                                   ? "none"
                  : failed->kind == FB::FailureKind::HelperNotStarted ? "HelperNotStarted"
                                                                      : "another")
              << ", stored: " << (fs::exists("page.html") ? "yes" : "no") << '\n'
              << "reason: " << result.detail() << '\n';
    if (const std::optional<RunReport> report = downloadFailureReport(result))
        std::cout << "told: " << report->text << '\n';
    return 0;
}

}  // namespace

// One download of the page pageVariable names on a kernel that refuses seccomp filters, into
// work.html, and what came of it.
int runWithoutSeccomp(bool accepted)
{
    if (!testkit::pretendKernelWithout("seccomp"))
        return 125;
    if (accepted)
        download_helper::acceptUnconfinedDownloads();
    testkit::reachLocalServersDirectly();
    WatchedPage page;
    FB::HTTPOPEN(1, std::getenv(pageVariable));
    const FB::GetResult result = FB::HTTPGET(1, "/page.html", page, 0, FB::ProxySetting{});
    FB::HTTPCLOSE(1);
    const FB::DownloadFailure* failed = result.failure();
    std::cout << "kind: "
              << (result.ok() ? "none"
                  : failed != nullptr && failed->kind == FB::FailureKind::ConfinementMissing
                      ? "ConfinementMissing"
                      : "another")
              << "\ndetail: " << result.detail() << "\nnote: " << result.note() << '\n';
    if (const std::optional<RunReport> report = downloadFailureReport(result))
        std::cout << "told: " << report->text << "\ndetails: " << report->details << '\n';
    return 0;
}

int main(int argc, char** argv)
{
    const std::string threeAtStart = descriptorThree();
    if (const char* mode = std::getenv(childVariable)) {
        const std::string_view child = mode;
        if (child == "no seccomp" || child == "no seccomp, accepted")
            return runWithoutSeccomp(child == "no seccomp, accepted");
        if (child != std::string_view(startedBare))
            return runOneDownload(threeAtStart);
        ::close_range(3, ~0U, 0);
        ::setenv(childVariable, "1", 1);
        ::execv("/proc/self/exe", argv);
        std::perror("cannot start this program again");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
