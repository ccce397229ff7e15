// The desktop's proxy for an address, through the real libproxy and its plugins: GNOME's settings
// in a keyfile under a temporary HOME (GSETTINGS_BACKEND=keyfile, in a GNOME session), PAC scripts
// from a file and from servers on 127.0.0.1, and the environment. libproxy reads the kind of
// desktop when its factory is made, and the factory lasts as long as the process, so each
// configuration runs in a process of its own (PROXY_LOOKUP_CHILD, commands on its stdin), as each
// start of the program does. Where Debian 12's libproxy 0.4.18 and Debian 13's 0.5.9 answer
// differently, the test says what each does.

#include "proxy/proxy_source.h"
#include "tests/support/child_process.h"
#include "tests/support/gnome_proxy_settings.h"
#include "tests/support/libproxy_version.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scratch_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testkit::automaticProxyKeyfile;
using testkit::GnomeProxySettings;
using testkit::libproxy05;
using testkit::manualProxyKeyfile;
using testkit::RawConnection;
using testkit::RawSocketServer;
namespace fs = std::filesystem;

// What the child answered for one lookup.
struct Answer {
    std::string outcome;
    int keepGoingCalls = 0;
    std::vector<std::string> routes;  // "" a direct connection
    std::string noProxy;
    std::string detail;
};

Answer parseAnswer(const std::string& line)
{
    Answer answer;
    if (std::count(line.begin(), line.end(), ' ') < 2) {
        answer.outcome = "no answer line: " + line;
        return answer;
    }
    std::size_t separator = line.find(" ; ");
    std::string head = line.substr(0, separator);
    answer.detail = separator == std::string::npos ? "" : line.substr(separator + 3);
    std::size_t space = head.find(' ');
    answer.outcome = head.substr(0, space);
    std::size_t next = head.find(' ', space + 1);
    answer.keepGoingCalls = std::stoi(head.substr(space + 1, next - space - 1));
    std::size_t brace = head.rfind('{');
    for (std::size_t open = head.find('[', next); open < brace; open = head.find('[', open + 1)) {
        std::size_t close = head.find(']', open);
        answer.routes.push_back(head.substr(open + 1, close - open - 1));
        open = close;
    }
    if (brace != std::string::npos)
        answer.noProxy = head.substr(brace + 1, head.rfind('}') - brace - 1);
    return answer;
}

// The lookup program, spoken to a line at a time.
class LookupChild {
public:
    explicit LookupChild(std::vector<std::string> environment)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        testkit::SpawnOptions options;
        options.stdinFd = toChild[0];
        options.stdoutFd = fromChild[1];
        options.stderrPath = (stderrDirectory_.path() / "stderr").string();
        std::string error;
        bool started = child_.start({PROXY_LOOKUP_CHILD}, std::move(environment), options, error);
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = toChild[1];
        replies_ = fromChild[0];
        if (!started)
            throw std::runtime_error(error);
    }
    ~LookupChild()
    {
        closeInput();
        close(replies_);
    }
    LookupChild(const LookupChild&) = delete;
    LookupChild& operator=(const LookupChild&) = delete;

    // Sends one command and gives the line it was answered with ("" when none came in time).
    std::string say(const std::string& command, std::chrono::milliseconds timeout = 20s)
    {
        std::string line = command + "\n";
        if (write(commands_, line.data(), line.size()) != ssize_t(line.size()))
            return "";
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (std::size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string reply = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return reply;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{replies_, POLLIN, 0};
            if (left <= 0ms || poll(&readable, 1, int(left.count())) <= 0)
                return "";
            char buffer[4096];
            ssize_t got = read(replies_, buffer, sizeof buffer);
            if (got <= 0)
                return "";
            pending_.append(buffer, std::size_t(got));
        }
    }

    Answer ask(const std::string& address) { return parseAnswer(say("ask " + address)); }

    // Ends its input, as the program's end does, and gives its exit code.
    std::optional<int> finish()
    {
        closeInput();
        return child_.wait(10s);
    }

    std::string errors() const
    {
        std::ifstream file(stderrDirectory_.path() / "stderr");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    void closeInput()
    {
        if (commands_ >= 0)
            close(commands_);
        commands_ = -1;
    }

    testkit::ScratchDirectory stderrDirectory_{testkit::ScratchDirectory::Enter::No};
    testkit::ChildProcess child_;
    int commands_ = -1;
    int replies_ = -1;
    std::string pending_;
};

// "PROXY 127.0.0.1:P; DIRECT" for the page's host, and the other kinds of answer for hosts of
// their own. An address that reaches the script with user information says so.
std::string pacScript()
{
    return R"(function FindProxyForURL(url, host) {
    if (url.indexOf("@") >= 0 || url.indexOf("secret") >= 0) return "PROXY userinfo.leaked:1";
    if (host == "direct.test") return "DIRECT";
    if (host == "socks.test") return "SOCKS 127.0.0.1:1080; SOCKS5 127.0.0.1:1081";
    return "PROXY 127.0.0.1:3128; DIRECT";
})";
}

std::string pacResponse()
{
    std::string body = pacScript();
    return "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Until the child's libproxy factory is made, or 10 s.
bool factoryMadeSoon(LookupChild& child)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (child.say("factory") == "factory made")
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(DesktopProxy, ManualSettingsNameTheProxyAndTheLastingFactoryFollowsTheirChanges)
{
    GnomeProxySettings settings(manualProxyKeyfile(3128, "@as []",
                                         "use-authentication=true\n"
                                         "authentication-user='us er'\n"
                                         "authentication-password='p@ss:w/rd%'\n"
                                         "\n[system/proxy/https]\nhost='127.0.0.2'\nport=3129\n"
                                         "\n[system/proxy/socks]\nhost='127.0.0.3'\nport=1080\n"));
    LookupChild child(settings.environment());
    // Nothing is made before the start call: the program's start pays nothing for it.
    EXPECT_EQ(child.say("factory"), "factory none");
    EXPECT_EQ(child.say("start"), "started");
    EXPECT_TRUE(factoryMadeSoon(child)) << "the start call made no factory";

    Answer plain = child.ask("http://page.test/a.html");
    EXPECT_EQ(plain.outcome, "Routes");
    EXPECT_EQ(plain.detail, "");
    Answer secure = child.ask("https://page.test/");
    if (!libproxy05) {
        // libproxy 0.4: the credentials apply to every proxy, percent-encoded for libcurl to
        // decode, and the SOCKS proxy follows each scheme's own.
        const std::string credentials = "us%20er:p%40ss%3aw%2frd%25@";
        EXPECT_EQ(plain.routes,
                  (std::vector<std::string>{"http://" + credentials + "127.0.0.1:3128",
                                            "socks5h://" + credentials + "127.0.0.3:1080"}));
        EXPECT_EQ(secure.routes,
                  (std::vector<std::string>{"http://" + credentials + "127.0.0.2:3129",
                                            "socks5h://" + credentials + "127.0.0.3:1080"}));
    } else {
        // libproxy 0.5 answers a direct connection, saying nothing, for credentials that hold a
        // "/" or a "%" (ProxyCredentials below has each character on its own).
        EXPECT_EQ(plain.routes, std::vector<std::string>{""});
        EXPECT_EQ(secure.routes, std::vector<std::string>{""});
    }

    // Settings changed while the program runs apply to later lookups. libproxy hears of them key
    // by key from its settings reader, so a lookup may meet a change half heard: wait for all of it.
    settings.write(manualProxyKeyfile(4128));
    const std::vector<std::string> changedRoutes{"http://127.0.0.1:4128"};
    Answer changed;
    for (int attempt = 0; attempt < 200; ++attempt) {
        changed = child.ask("http://page.test/a.html");
        if (changed.routes == changedRoutes)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(changed.routes, changedRoutes);
    EXPECT_EQ(child.finish(), 0) << child.errors();
}

// GNOME's proxy user name and password, one character libcurl must see decoded in each: libproxy
// 0.4 writes each percent-encoded, for libcurl to decode; libproxy 0.5 encodes a space, writes ":"
// as it is (libcurl takes the password up to the "@", so it still arrives whole), and for "/" and
// "%" answers a direct connection, saying nothing. For "@" it answers a proxy whose host holds the
// password's end, a name libcurl refuses. Every scheme's proxy takes the credentials.
TEST(DesktopProxy, TheDesktopsCredentialsReachEveryProxyAsEachVersionWritesThem)
{
    struct Case {
        std::string user, password;
        // What stands before each proxy's host: "user:password@" as written; nothing for a direct
        // connection.
        std::optional<std::string> libproxy04, libproxy05;
    };
    const Case cases[] = {
        {"alice", "s3cret", "alice:s3cret@", "alice:s3cret@"},
        {"al ice", "s3cret", "al%20ice:s3cret@", "al%20ice:s3cret@"},
        {"alice", "a:b", "alice:a%3ab@", "alice:a:b@"},
        {"alice", "a@b", "alice:a%40b@", "alice:a@b%40"},
        {"alice", "a/b", "alice:a%2fb@", std::nullopt},
        {"alice", "a%b", "alice:a%25b@", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.password);
        GnomeProxySettings settings(
            manualProxyKeyfile(3128, "@as []",
                               "use-authentication=true\nauthentication-user='" + c.user +
                                   "'\nauthentication-password='" + c.password +
                                   "'\n\n[system/proxy/https]\nhost='127.0.0.2'\nport=3129\n"));
        LookupChild child(settings.environment());
        const std::optional<std::string>& written = libproxy05 ? c.libproxy05 : c.libproxy04;
        const auto route = [&](const std::string& proxy) {
            return written ? std::vector<std::string>{"http://" + *written + proxy}
                           : std::vector<std::string>{""};
        };
        EXPECT_EQ(child.ask("http://page.test/").routes, route("127.0.0.1:3128"));
        EXPECT_EQ(child.ask("https://page.test/").routes, route("127.0.0.2:3129"));
        EXPECT_EQ(child.finish(), 0) << child.errors();
    }
}

TEST(DesktopProxy, HostsTheSettingsIgnoreGoDirect)
{
    GnomeProxySettings settings(manualProxyKeyfile(3128, "['page.test', '*.intra.test', '10.0.0.0/8']"));
    LookupChild child(settings.environment());
    EXPECT_EQ(child.ask("http://page.test/a.html").routes, std::vector<std::string>{""});
    EXPECT_EQ(child.ask("http://www.intra.test/").routes, std::vector<std::string>{""});
    EXPECT_EQ(child.ask("http://10.1.2.3/").routes, std::vector<std::string>{""});
    EXPECT_EQ(child.ask("http://other.test/").routes,
              std::vector<std::string>{"http://127.0.0.1:3128"});
    EXPECT_EQ(child.finish(), 0) << child.errors();
}

TEST(DesktopProxy, APacScriptFromAFileOrAServerNamesTheProxiesInOrder)
{
    testkit::ScratchDirectory pacDirectory(testkit::ScratchDirectory::Enter::No);
    fs::path pacFile = pacDirectory.path() / "proxy.pac";
    std::ofstream(pacFile) << pacScript();
    RawSocketServer pacServer(pacResponse());

    for (const std::string& pacAddress :
         {"file://" + pacFile.string(), "http://" + pacServer.hostText() + "/proxy.pac"}) {
        SCOPED_TRACE(pacAddress);
        GnomeProxySettings settings(automaticProxyKeyfile(pacAddress));
        LookupChild child(settings.environment());
        EXPECT_EQ(child.say("start"), "started");
        Answer page = child.ask("http://page.test/a.html");
        EXPECT_EQ(page.outcome, "Routes") << page.detail;
        EXPECT_EQ(page.routes, (std::vector<std::string>{"http://127.0.0.1:3128", ""}));
        // The page's user name and password never reach the script.
        EXPECT_EQ(child.ask("https://user:secret@page.test/").routes, page.routes);
        EXPECT_EQ(child.ask("http://direct.test/").routes, std::vector<std::string>{""});
        EXPECT_EQ(
            child.ask("http://socks.test/").routes,
            (std::vector<std::string>{"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1081"}));
        EXPECT_EQ(child.finish(), 0) << child.errors();
    }
    // libproxy fetched the script once and kept it for the lookups after.
    EXPECT_EQ(pacServer.requestHeads().size(), 1u);
}

// The answer is then what libcurl finds in the environment for the address's scheme, for a
// download that has no environment to read.
TEST(DesktopProxy, AProxyVariableLibcurlReadsKeepsLibproxyOut)
{
    GnomeProxySettings settings(manualProxyKeyfile(3128));
    const std::string value = "http://127.0.0.1:9";
    struct Case {
        std::string_view variable;
        std::string forHttp, forHttps, noProxy;
    };
    const Case cases[] = {
        {"http_proxy", value, "", ""},   {"https_proxy", "", value, ""},
        {"HTTPS_PROXY", "", value, ""},  {"all_proxy", value, value, ""},
        {"ALL_PROXY", value, value, ""}, {"no_proxy", "", "", value},
        {"NO_PROXY", "", "", value},
    };
    ASSERT_EQ(std::size(cases), std::size(proxy::variablesLibcurlReads));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        LookupChild child(settings.environment({std::string(c.variable) + "=" + value}));
        EXPECT_EQ(child.say("start"), "started");
        Answer answer = child.ask("http://page.test/");
        EXPECT_EQ(answer.outcome, "FromEnvironment");
        EXPECT_EQ(answer.detail, c.variable);
        EXPECT_EQ(answer.routes, std::vector<std::string>{c.forHttp});
        EXPECT_EQ(answer.noProxy, c.noProxy);
        EXPECT_EQ(child.ask("HTTPS://page.test/").routes, std::vector<std::string>{c.forHttps});
        // No factory was made, before or after the lookup.
        EXPECT_EQ(child.say("factory"), "factory none");
        EXPECT_EQ(child.finish(), 0) << child.errors();
    }
    // HTTP_PROXY is not one of them, so libproxy is asked. Under GNOME, libproxy 0.4 answers
    // GNOME's proxy alone; libproxy 0.5 reads the environment first and answers HTTP_PROXY's
    // proxy, then GNOME's.
    LookupChild child(settings.environment({"HTTP_PROXY=http://127.0.0.1:9"}));
    const std::vector<std::string> expected =
        libproxy05 ? std::vector<std::string>{"http://127.0.0.1:9", "http://127.0.0.1:3128"}
                   : std::vector<std::string>{"http://127.0.0.1:3128"};
    EXPECT_EQ(child.ask("http://page.test/").routes, expected);
    EXPECT_EQ(child.finish(), 0) << child.errors();
}

// Outside a desktop libproxy reads the environment itself, HTTP_PROXY included, which libcurl
// ignores: its value is the answer, with or without a scheme, and one libcurl cannot use is no
// route at all, named without its password.
TEST(DesktopProxy, OutsideADesktopLibproxysOwnReadingOfHttpProxyIsTheAnswer)
{
    struct Case {
        std::string httpProxy;
        std::string outcome;
        std::vector<std::string> routes;
        std::string detail;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3128", "Routes", {"http://127.0.0.1:3128"}, ""},
        {"proxy.test:3128", "Routes", {"http://proxy.test:3128"}, ""},
        {"ftp://u:secret@127.0.0.1:21",
         "NoUsableProxy",
         {},
         "libproxy named no proxy libcurl can use: ftp://u:***@127.0.0.1:21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.httpProxy);
        LookupChild child(
            testkit::environmentWithout(testkit::proxyAndDesktopVariables(), {"HTTP_PROXY=" + c.httpProxy}));
        Answer answer = child.ask("http://page.test/");
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.routes, c.routes);
        EXPECT_EQ(answer.detail, c.detail);
        EXPECT_EQ(child.finish(), 0) << child.errors();
    }
}

// A PAC server that accepts and never answers holds libproxy's query without limit. The lookup
// fails at its limit however long libproxy is held; a lookup abandoned by its caller does not
// block the next one; the program ends while its worker is held; and once the server answers at
// last, the worker serves lookups again, with the script it got.
TEST(DesktopProxy, APacServerThatNeverAnswersCostsEachLookupItsLimitAndNoMore)
{
    std::atomic<bool> answerNow = false;
    RawSocketServer pacServer([&](RawConnection& connection) {
        while (!answerNow && connection.pause(20ms)) {}
        connection.send(pacResponse());
    });
    GnomeProxySettings settings(automaticProxyKeyfile("http://" + pacServer.hostText() + "/proxy.pac"));

    LookupChild child(settings.environment());
    EXPECT_EQ(child.say("limit 500"), "limit");
    Answer stopped = parseAnswer(child.say("abandon 100 http://page.test/"));
    EXPECT_EQ(stopped.outcome, "Stopped");
    EXPECT_GE(stopped.keepGoingCalls, 1);
    // libproxy is still inside the first query; the next lookup waits its own limit, polling.
    Answer late = child.ask("http://page.test/");
    EXPECT_EQ(late.outcome, "NotFetched");
    EXPECT_EQ(late.detail, "libproxy gave no answer within 500 ms");
    EXPECT_GE(late.keepGoingCalls, 1);
    EXPECT_TRUE(late.routes.empty());

    // A second program, whose lookup the same silent server holds, ends as the program does.
    LookupChild ending(settings.environment());
    EXPECT_EQ(ending.say("limit 200"), "limit");
    EXPECT_EQ(ending.ask("http://page.test/").outcome, "NotFetched");
    EXPECT_EQ(ending.finish(), 0) << ending.errors();

    answerNow = true;
    Answer served;
    for (int attempt = 0; attempt < 40 && served.outcome != "Routes"; ++attempt)
        served = child.ask("http://page.test/");
    EXPECT_EQ(served.outcome, "Routes");
    EXPECT_EQ(served.routes, (std::vector<std::string>{"http://127.0.0.1:3128", ""}));
    EXPECT_EQ(child.finish(), 0) << child.errors();
}

}  // namespace
