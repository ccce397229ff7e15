// The built program behind a proxy, as a person in an office meets it: started with the desktop's
// proxy settings (GNOME's, in a keyfile under a temporary HOME, read through libproxy) or with a
// proxy variable libcurl reads, the page fetched from 127.0.0.1 through a real tinyproxy or past
// it. Each case is checked by tinyproxy's log (did the request go through it?), by LIST.TXT, and,
// when the run fails, by the earlier work.html and LIST.TXT; the report's text comes from the
// program's own trace.

#include "tests/support/file_bytes.h"
#include "tests/support/gnome_proxy_settings.h"
#include "tests/support/libproxy_version.h"
#include "tests/support/local_http_server.h"
#include "tests/support/local_proxy_server.h"
#include "tests/support/program_on_x.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testkit::automaticProxyKeyfile;
using testkit::exitX;
using testkit::exitY;
using testkit::GnomeProxySettings;
using testkit::LocalHttpServer;
using testkit::LocalProxyServer;
using testkit::manualProxyKeyfile;
using testkit::readFile;
using testkit::runX;
using testkit::runY;
namespace fs = std::filesystem;

const std::string page = "<html><img src=\"a.jpg\"> <img src=\"b/c.png\"></html>\n";

// A page server on 127.0.0.1 with the page at /dir/page.html.
class PageServer {
public:
    // Over https when `tls` names the certificate to present.
    explicit PageServer(const testkit::TlsIdentity* tls = nullptr)
        : server_(tls != nullptr ? std::make_unique<LocalHttpServer>(*tls)
                                 : std::make_unique<LocalHttpServer>()),
          scheme_(tls != nullptr ? "https" : "http")
    {
        server_->get("/dir/page.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(page, "text/html");
        });
        server_->start();
    }

    std::string address() const { return scheme_ + "://" + server_->hostText() + "/dir/page.html"; }
    // The list a run of the page writes.
    std::string list() const
    {
        const std::string base = scheme_ + "://" + server_->hostText() + "/dir/";
        return base + "a.jpg\n" + base + "b/c.png\n";
    }
    std::size_t requests() const { return server_->requests().size(); }
    int port() const { return server_->port(); }

private:
    std::unique_ptr<LocalHttpServer> server_;
    std::string scheme_;
};

// The run folder as a run that stored the page leaves it.
void expectThisRunsFiles(const fs::path& runDir, const PageServer& server)
{
    EXPECT_EQ(readFile(runDir / "work.html"), page);
    EXPECT_EQ(readFile(runDir / "LIST.TXT"), server.list());
}

class ProxiedRun : public testkit::ProgramOnX {
protected:
    // Starts the program with the earlier files and the address typed in, with `variables`
    // instead of the test's own proxy and desktop variables, its trace on.
    std::string startBehind(const std::string& address, std::vector<std::string> variables)
    {
        variables.push_back("TOVANEL_TRACE_FILE=" + tracePath().string());
        return startWithAddress(address, std::move(variables), testkit::proxyAndDesktopVariables());
    }

    // Types `address` over what the address box holds.
    void retype(const std::string& window, const std::string& address)
    {
        clickAt(window, testkit::addressX, testkit::addressY);
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "10", address});
    }

    // Runs the address in the box and closes the report; gives the report's text.
    std::string run(const std::string& window)
    {
        const std::size_t before = reports().size();
        clickAt(window, runX, runY);
        closeReport();
        const std::vector<std::string> shown = reports();
        EXPECT_EQ(shown.size(), before + 1) << "the trace holds no new report";
        return shown.size() > before ? shown.back() : std::string();
    }

    // The details of each traced step `step`, in order.
    std::vector<std::string> traced(const std::string& step) const
    {
        std::vector<std::string> details;
        std::ifstream trace(tracePath());
        for (std::string line; std::getline(trace, line);) {
            if (!line.starts_with(step + " "))
                continue;
            const std::size_t detailStart = line.find(' ', step.size() + 1);
            std::string detail;
            for (std::size_t i = detailStart == std::string::npos ? line.size() : detailStart + 1;
                 i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    detail += line[i + 1] == 'n' ? '\n' : line[i + 1];
                    ++i;
                } else {
                    detail += line[i];
                }
            }
            details.push_back(detail);
        }
        return details;
    }

    std::vector<std::string> reports() const { return traced("report-box"); }

    // The report of a run that listed the page's two references.
    std::string completion() const
    {
        return "処理が完了しました\n2件のアドレスを " + (runDir() / "LIST.TXT").string() +
               " に書き出しました";
    }

    fs::path tracePath() const { return workDir_ / "trace"; }

    // Exit, and the program's end with 0.
    void exitProgram(const std::string& window)
    {
        clickAt(window, exitX, exitY);
        EXPECT_EQ(programEnd(), std::optional<int>(0));
    }

    // Whether the running program has made libproxy's factory (testkit::libproxyFactoryMade).
    bool libproxyFactoryMade(const GnomeProxySettings& settings)
    {
        return testkit::libproxyFactoryMade(program_.pid(), settings.directory());
    }
};

// "GET http://host:port/path HTTP/1.1" or "CONNECT host:port HTTP/1.1", as tinyproxy logs them.
std::string getLine(const std::string& address)
{
    return "GET " + address + " HTTP/1.1";
}

std::string connectLine(const PageServer& server)
{
    return "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
}

// GNOME's manual proxy, for http and for https, is tinyproxy: a plain page goes through it, an
// https page through its tunnel (the test server's certificate is one the program cannot trust,
// which the report then says; the tunnel is what is checked here, a transfer through one is the
// download test's). With the page's host among the hosts the settings send direct, the page goes
// past the proxy.
TEST_F(ProxiedRun, GnomesManualProxyTakesHttpAndTunnelsHttpsAndItsIgnoredHostsGoDirect)
{
    LocalProxyServer tinyproxy;
    PageServer plain;
    PageServer secure(&testkit::TestCertificates::get().loopback());
    const std::string bothSchemes =
        "\n[system/proxy/https]\nhost='127.0.0.1'\nport=" + std::to_string(tinyproxy.port()) + "\n";
    GnomeProxySettings settings(manualProxyKeyfile(tinyproxy.port(), "@as []", bothSchemes));
    std::string window = startBehind(plain.address(), settings.variables());
    ASSERT_FALSE(window.empty());

    EXPECT_EQ(run(window), completion());
    EXPECT_EQ(tinyproxy.requestLines(), std::vector<std::string>{getLine(plain.address())});
    expectThisRunsFiles(runDir(), plain);
    EXPECT_EQ(traced("proxy-chosen"), std::vector<std::string>{"desktop: http://127.0.0.1:" +
                                                               std::to_string(tinyproxy.port())});
    EXPECT_TRUE(libproxyFactoryMade(settings));

    ASSERT_NO_FATAL_FAILURE(retype(window, secure.address()));
    EXPECT_EQ(run(window), "ページを取得できませんでした\nサーバーの証明書を信頼できません");
    const std::vector<std::string> lines = tinyproxy.requestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], connectLine(secure));
    EXPECT_EQ(secure.requests(), 0u);
    expectThisRunsFiles(runDir(), plain);  // the first run's, whole
    exitProgram(window);

    settings.write(manualProxyKeyfile(tinyproxy.port(), "['127.0.0.1']", bothSchemes));
    window = startBehind(plain.address(), settings.variables());
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run(window), completion());
    EXPECT_EQ(tinyproxy.requestLines().size(), 2u) << "the ignored host went through the proxy";
    EXPECT_EQ(plain.requests(), 2u);
    EXPECT_EQ(traced("proxy-chosen").back(), "desktop: direct");
    expectThisRunsFiles(runDir(), plain);
    exitProgram(window);
}

// An automatic configuration from a file: "PROXY 127.0.0.1:P; DIRECT" sends the page through the
// proxy; the same script naming a proxy that refuses connections falls back to going direct.
TEST_F(ProxiedRun, APacScriptsProxyIsUsedAndWhenItIsDownThePageComesDirect)
{
    LocalProxyServer tinyproxy;
    testkit::RefusingPort down;
    PageServer plain;
    const fs::path upScript = workDir_ / "up.pac";
    const fs::path downScript = workDir_ / "down.pac";
    const auto script = [](int port) {
        return "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
               std::to_string(port) + "; DIRECT\"; }\n";
    };
    testkit::writeFile(upScript, script(tinyproxy.port()));
    testkit::writeFile(downScript, script(down.port()));

    for (const bool proxyUp : {true, false}) {
        SCOPED_TRACE(proxyUp ? "the script's proxy up" : "the script's proxy down");
        const fs::path& pac = proxyUp ? upScript : downScript;
        GnomeProxySettings settings(automaticProxyKeyfile("file://" + pac.string()));
        const std::string window = startBehind(plain.address(), settings.variables());
        ASSERT_FALSE(window.empty());
        const std::size_t logged = tinyproxy.requestLines().size();
        const std::size_t pageRequests = plain.requests();

        EXPECT_EQ(run(window), completion());
        EXPECT_EQ(tinyproxy.requestLines().size(), logged + (proxyUp ? 1 : 0));
        EXPECT_EQ(plain.requests(), pageRequests + 1);
        expectThisRunsFiles(runDir(), plain);
        const std::string port = std::to_string(proxyUp ? tinyproxy.port() : down.port());
        EXPECT_EQ(traced("proxy-chosen").back(), "desktop: http://127.0.0.1:" + port + ", direct");
        exitProgram(window);
    }
}

// A proxy variable libcurl reads stands as it always has: libcurl takes the proxy from there, and
// libproxy is never asked, nor its factory made, whatever GNOME's settings name (here a proxy
// that refuses every connection).
TEST_F(ProxiedRun, AProxyVariableInTheEnvironmentWinsAndLibproxyIsNotAsked)
{
    LocalProxyServer tinyproxy;
    testkit::RefusingPort refusing;
    PageServer plain;
    GnomeProxySettings settings(manualProxyKeyfile(refusing.port()));
    const std::string window =
        startBehind(plain.address(), settings.variables({"http_proxy=" + tinyproxy.address()}));
    ASSERT_FALSE(window.empty());

    EXPECT_EQ(run(window), completion());
    EXPECT_EQ(tinyproxy.requestLines(), std::vector<std::string>{getLine(plain.address())});
    expectThisRunsFiles(runDir(), plain);
    EXPECT_EQ(traced("proxy-chosen"),
              std::vector<std::string>{"environment (http_proxy): " + tinyproxy.address()});
    EXPECT_FALSE(libproxyFactoryMade(settings));
    exitProgram(window);
}

// A proxy that asks for credentials: without them the run says so and leaves the earlier files;
// with the desktop's user name and password (a new start, as after logging in again) the page
// comes through it. The password is in no trace line and no message of the program's.
TEST_F(ProxiedRun, AProxyThatWantsCredentialsIsToldOfAndTheDesktopsCredentialsPass)
{
    const LocalProxyServer::BasicAuth alice{"alice", "s3cret"};
    LocalProxyServer guarded(alice);
    PageServer plain;
    GnomeProxySettings settings(manualProxyKeyfile(guarded.port()));
    std::string window = startBehind(plain.address(), settings.variables());
    ASSERT_FALSE(window.empty());

    EXPECT_EQ(run(window), "ページを取得できませんでした\nプロキシの認証に失敗しました");
    EXPECT_EQ(guarded.requestLines(), std::vector<std::string>{getLine(plain.address())});
    EXPECT_EQ(plain.requests(), 0u);
    expectEarlierFilesOnly();
    exitProgram(window);

    settings.write(manualProxyKeyfile(guarded.port(), "@as []",
                                      "use-authentication=true\nauthentication-user='alice'\n"
                                      "authentication-password='s3cret'\n"));
    window = startBehind(plain.address(), settings.variables());
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run(window), completion());
    EXPECT_EQ(guarded.requestLines().size(), 2u);
    EXPECT_EQ(plain.requests(), 1u);
    expectThisRunsFiles(runDir(), plain);
    EXPECT_EQ(traced("proxy-chosen").back(),
              "desktop: http://alice:***@127.0.0.1:" + std::to_string(guarded.port()));
    exitProgram(window);
    EXPECT_EQ(readFile(tracePath()).find("s3cret"), std::string::npos);
    EXPECT_EQ(readFile(workDir_ / "tovanel.log").find("s3cret"), std::string::npos);
}

// A PAC server that takes the connection and never answers: the run fails at the lookup's limit
// (lowered for the test) with its own line and leaves the earlier files; the next run waits in
// line behind the held lookup, and Esc stops it at once with the user's cancel report. 終了 then
// ends the program with 0, though libproxy is still held inside its worker.
TEST_F(ProxiedRun, APacServerThatNeverAnswersFailsTheRunAtTheLimitAndEscStopsTheWait)
{
    testkit::RawSocketServer silentPacServer(testkit::RawSocketServer::neverAnswers);
    PageServer plain;
    GnomeProxySettings settings(
        automaticProxyKeyfile("http://" + silentPacServer.hostText() + "/proxy.pac"));
    const std::string window = startBehind(
        plain.address(), settings.variables({"TOVANEL_INTERNAL_PROXY_LOOKUP_LIMIT_MS=2000"}));
    ASSERT_FALSE(window.empty());

    EXPECT_EQ(run(window),
              "ページを取得できませんでした\nプロキシの自動設定を取得できませんでした");
    EXPECT_EQ(traced("proxy-chosen"),
              std::vector<std::string>{"libproxy gave no answer within 2 s"});
    expectEarlierFilesOnly();

    ASSERT_NO_FATAL_FAILURE(startRun(window));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
    ASSERT_NO_FATAL_FAILURE(closeReport());
    EXPECT_EQ(reports().back(), "取得を中止しました\nwork.html と LIST.TXT は変更していません");
    EXPECT_EQ(traced("proxy-chosen").back(), "stopped");
    expectEarlierFilesOnly();
    EXPECT_EQ(plain.requests(), 0u);
    exitProgram(window);
}

// On GNOME, with Qt's GTK theme loaded, the program's end raced libproxy's worker: closed in its
// first second, while the worker's factory loaded libproxy's modules and their GLib, the program
// aborted ("cannot register existing fundamental type 'gchar'", end code 134). Started many times
// in a GNOME session, without a proxy and with a PAC script, and closed as soon as its window
// shows, it ends with 0 every time and says nothing of GLib's.
TEST_F(ProxiedRun, ClosedAsItsWindowAppearsInAGnomeSessionItEndsWithZeroEveryTime)
{
    const fs::path gtkTheme = fs::path(QT_PLUGINS_DIR) / "platformthemes/libqgtk3.so";
    if (!fs::exists(gtkTheme))
        GTEST_SKIP() << "Qt's GTK platform theme (qt6-gtk-platformtheme) is not installed";
    ASSERT_NO_FATAL_FAILURE(startWindowManager());
    const fs::path pac = workDir_ / "proxy.pac";
    testkit::writeFile(pac, "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:9; "
                            "DIRECT\"; }\n");
    const struct {
        const char* what;
        std::string keyfile;
    } cases[] = {
        {"no proxy", "[system/proxy]\nmode='none'\n"},
        {"a PAC script", automaticProxyKeyfile("file://" + pac.string())},
    };
    constexpr int starts = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GnomeProxySettings settings(c.keyfile);
        int clean = 0;
        for (int start = 1; start <= starts; ++start) {
            const std::string window =
                startProgram(settings.variables(), testkit::proxyAndDesktopVariables());
            ASSERT_FALSE(window.empty()) << "start " << start;
            if (start == 1) {
                std::ifstream maps("/proc/" + std::to_string(program_.pid()) + "/maps");
                const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
                ASSERT_NE(mapped.find(gtkTheme.filename().string()), std::string::npos)
                    << "Qt did not load its GTK theme in the GNOME session";
            }
            // The pointer goes to a corner first: xdotool waits for ever for a move to where the
            // pointer already is, as it is when the window opens where the last one was.
            ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--sync", "--window", window, "2", "2"}));
            ASSERT_NO_FATAL_FAILURE(clickAt(window, exitX, exitY));
            const std::optional<int> end = programEnd();
            const std::string messages = readFile(workDir_ / "tovanel.log");
            if (end == std::optional<int>(0) && messages.find("GLib") == std::string::npos)
                ++clean;
            else
                ADD_FAILURE() << "start " << start << " ended with "
                              << (end ? std::to_string(*end) : "nothing within the time-out")
                              << "; its messages:\n"
                              << messages;
            if (!end)
                return;
        }
        EXPECT_EQ(clean, starts);
    }
}

}  // namespace
