// The HTTP client against real servers on 127.0.0.1, saving into real files in a fresh directory.
// A case about a run downloads through the confined helper as the program does (FB::HTTPGET); a
// case about the transfer itself runs the helper's engine in the test's own process, through the
// engine's API, on the request the program's connection table makes (the test program sits beside
// the built tovanel, to find the helper where the program does).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "files/replacing_file.h"
#include "helper/curl_download.h"
#include "helper/multi_loop.h"
#include "http/connections.h"
#include "http/fb.h"
#include "http/fb_internal.h"
#include "listgen/run_messages.h"
#include "proxy/proxy_source.h"
#include "services/fe.h"
#include "tests/support/coded_bodies.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/local_proxy_server.h"
#include "tests/support/page_recorder.h"
#include "tests/support/scratch_directory.h"

namespace {

using testkit::gzipped;
using testkit::readFile;
using testkit::writeFile;

using namespace std::string_literals;
using namespace std::chrono_literals;
using FB::FailureKind;
using FB::FileStep;
using testkit::LocalHttpServer;
using testkit::namesIn;
using testkit::PageRecorder;
using testkit::RawConnection;
using testkit::RawSocketServer;
using testkit::RefusingPort;
using testkit::TestCertificates;
namespace fs = std::filesystem;

// Every byte value, NUL and bytes >= 0x80 included, a few times over.
std::string everyByteValue()
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value)
            bytes += static_cast<char>(value);
    return bytes;
}

std::string okResponse(const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// A body that ends where the connection closes, with no length to check it against.
std::string closedResponse(const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// A page with 4000 references, as a coded body's whole.
std::string referencePage()
{
    std::string page;
    for (int i = 0; i < 4000; ++i)
        page += "<img src=\"pictures/p" + std::to_string(i) + ".jpg\">\n";
    return page + "\x82\xA0\0end"s;
}

std::string half(const std::string& bytes)
{
    return bytes.substr(0, bytes.size() / 2);
}

std::string requestLine(const std::string& head)
{
    return head.substr(0, head.find("\r\n"));
}

const std::string earlierPage = "earlier page\0\x82\xA0 kept\n"s;

// What a download came to, as these tests name it: nothing for a page stored, the kind of a
// failure, or the step on the page's file that failed.
using Outcome = std::variant<std::monostate, FailureKind, FileStep>;
Outcome outcomeOf(const FB::GetResult& result)
{
    if (const FB::DownloadFailure* failed = result.failure())
        return failed->kind;
    if (const FB::PageFileFailure* file = result.fileFailure())
        return file->step;
    return std::monostate{};
}

// The file failure `result` carries; fails the test when it carries none.
failures::FileError fileErrorOf(const FB::GetResult& result)
{
    const FB::PageFileFailure* file = result.fileFailure();
    EXPECT_NE(file, nullptr) << "no file failure: " << result.detail();
    return file != nullptr ? file->error : failures::FileError{};
}

// Every setting a test may change, back to what users get.
void resetClientSettings()
{
    FB::internal::setTimeouts(FB::internal::defaultTimeouts());
    FB::internal::setPageSizeLimit(FB::internal::defaultPageSizeLimit);
    FB::internal::setCertificateAuthorityFile("");
    FB::internal::setConnectTo("");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { testkit::reachLocalServersDirectly(); }

    void TearDown() override
    {
        FB::HTTPCLOSE(1);
        resetClientSettings();
    }

    // The three calls of one run, on connection 1, through `page` and the test's proxy setting:
    // HTTPGET through the helper, or, for a case of the engine's, the request the connection makes
    // fetched by the engine in this process.
    FB::GetResult fetchInto(PageRecorder& page, const std::string& host, std::string_view path,
                            FB::Scheme scheme = FB::Scheme::Http)
    {
        EXPECT_EQ(FB::HTTPOPEN(1, host, scheme), 0);
        FB::GetResult result = way_ == Way::ThroughHelper ? FB::HTTPGET(1, path, page, 0, proxy_)
                                                          : withTheEngine(path, page);
        EXPECT_EQ(FB::HTTPCLOSE(1), 0);
        return result;
    }

    FB::GetResult withTheEngine(std::string_view path, PageRecorder& page)
    {
        std::variant<download::Request, FB::GetResult> request =
            FB::detail::requestFor(1, path, 0, proxy_);
        if (FB::GetResult* refused = std::get_if<FB::GetResult>(&request))
            return std::move(*refused);
        if (std::optional<std::string> error = download::engine::startLibcurl())
            return FB::GetResult::failed(FB::FailureKind::Other, *error);
        const download::engine::MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
        EXPECT_NE(multi, nullptr);
        return download::engine::download(std::get<download::Request>(request), page, multi.get());
    }

    // A case of the engine's own calls this first.
    void inThisProcess() { way_ = Way::InProcess; }

    // The same into `localFile`: what the sink read back as the page arrived is, once stored, the
    // file's bytes.
    FB::GetResult fetch(const std::string& host, std::string_view path,
                        FB::Scheme scheme = FB::Scheme::Http,
                        const std::string& localFile = "work.html")
    {
        PageRecorder page(localFile);
        FB::GetResult result = fetchInto(page, host, path, scheme);
        EXPECT_FALSE(page.readBackFailed);
        EXPECT_LE(page.begins.size(), 1u);
        if (result.ok()) {
            EXPECT_TRUE(page.readBack == readFile(localFile)) << "the page read back as it arrived";
        }
        return result;
    }

    // A failed download leaves the earlier work.html byte for byte, and no temporary file.
    static void expectEarlierPageKept()
    {
        EXPECT_EQ(readFile("work.html"), earlierPage);
        EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    }

    enum class Way { ThroughHelper, InProcess };

    testkit::ScratchDirectory scratch_;
    // Direct unless a test names its proxies.
    FB::ProxySetting proxy_;
    Way way_ = Way::ThroughHelper;
};

TEST_F(HttpClientTest, A200BodyReplacesWorkHtmlByteForByteWithOrdinaryPermissions)
{
    const std::string body = everyByteValue();
    LocalHttpServer server;
    server.get("/page.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    writeFile("work.html", earlierPage);
    ASSERT_EQ(::chmod("work.html", 0600), 0);

    const mode_t previousMask = ::umask(027);
    FB::GetResult result = fetch(server.hostText(), "/page.html");
    ::umask(previousMask);

    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(result.status(), 200);
    EXPECT_EQ(outcomeOf(result), Outcome{});
    EXPECT_EQ(result.detail(), "");
    EXPECT_EQ(readFile("work.html"), body);
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    EXPECT_EQ(fs::status("work.html").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(HttpClientTest, SavesUnderAnAbsolutePathWithTheTemporaryFileBesideIt)
{
    LocalHttpServer server;
    server.get("/p.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<p>", "text/html");
    });
    server.start();
    fs::create_directory("pages");
    const fs::path target = fs::absolute("pages/copy.html");

    const FB::GetResult result =
        fetch(server.hostText(), "/p.html", FB::Scheme::Http, target.string());

    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(readFile(target), "<p>");
    EXPECT_EQ(namesIn("pages"), std::set<std::string>{"copy.html"});
    EXPECT_EQ(namesIn("."), std::set<std::string>{"pages"});
}

TEST_F(HttpClientTest, OnlyA2xxFinalStatusReplacesWorkHtml)
{
    LocalHttpServer server;
    server.get(R"(/status/(\d+))",
               [](const httplib::Request& request, httplib::Response& response) {
                   response.status = std::stoi(request.matches[1]);
                   response.set_content("body of " + std::string(request.matches[1]), "text/html");
               });
    server.start();
    struct Case {
        int status;
        std::string reason;  // empty for a success
    };
    const std::vector<Case> cases = {
        {201, ""},
        {203, ""},
        {404, "HTTP 404 Not Found"},
        {500, "HTTP 500 Internal Server Error"},
        {301, "HTTP 301 Moved Permanently"},  // no Location, so nothing to follow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        writeFile("work.html", earlierPage);
        const FB::GetResult result =
            fetch(server.hostText(), "/status/" + std::to_string(c.status));
        EXPECT_EQ(result.status(), c.status);
        EXPECT_EQ(result.detail(), c.reason);
        EXPECT_EQ(result.ok(), c.reason.empty());
        EXPECT_EQ(outcomeOf(result),
                  c.reason.empty() ? Outcome{} : Outcome(FailureKind::HttpStatus));
        if (c.reason.empty()) {
            EXPECT_EQ(readFile("work.html"), "body of " + std::to_string(c.status));
            EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
        } else {
            const RunReport report = *downloadFailureReport(result);
            EXPECT_EQ(report.text, "ページを取得できませんでした\nサーバーがエラー " +
                                       std::to_string(c.status) + " を返しました");
            EXPECT_EQ(report.details, c.reason);
            expectEarlierPageKept();
        }
    }
}

TEST_F(HttpClientTest, RedirectIsFollowedToTheFinalDocument)
{
    LocalHttpServer server;
    server.get("/old.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/new/page.html");
    });
    server.get("/new/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("moved here", "text/html");
    });
    server.start();

    PageRecorder page;
    FB::GetResult result = fetchInto(page, server.hostText(), "/old.html");

    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(result.status(), 200);
    EXPECT_EQ(readFile("work.html"), "moved here");
    // Told once, before the body, where the page came from.
    EXPECT_EQ(page.begins, (std::vector<std::optional<std::string>>{"http://" + server.hostText() +
                                                                    "/new/page.html"}));
    EXPECT_FALSE(page.readBackFailed);
    EXPECT_EQ(page.readBack, "moved here");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/old.html");
    EXPECT_EQ(requests[1].target, "/new/page.html");
}

TEST_F(HttpClientTest, MissingDirectoryFailsBeforeAnyRequest)
{
    LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("page", "text/html");
    });
    server.start();

    const FB::GetResult result =
        fetch(server.hostText(), "/page.html", FB::Scheme::Http, "missing/work.html");

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(outcomeOf(result), Outcome(FileStep::Write));
    EXPECT_EQ(fileErrorOf(result).file, "missing/work.html");
    EXPECT_EQ(fileErrorOf(result).number, ENOENT);
    EXPECT_NE(result.detail().find("missing/work.html"), std::string::npos) << result.detail();
    EXPECT_NE(result.detail().find("No such file or directory"), std::string::npos)
        << result.detail();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(namesIn(".").empty());
}

TEST_F(HttpClientTest, RequestLineCarriesEveryTypedByteWithoutSplittingTheRequest)
{
    inThisProcess();
    struct Case {
        std::string typedPath;
        std::string target;
    };
    // Every escape the request makes is in upper case, as RFC 3986 asks of producers; a server
    // that matches paths byte for byte sees what a browser would send. Typed escapes go as typed.
    const std::vector<Case> cases = {
        {"index.html", "/index.html"},
        {"/", "/"},
        {"/dir name/a\r\nX-Injected: 1\x82\xA0.html",
         "/dir%20name/a%0D%0AX-Injected:%201%82%A0.html"},
        {"/nul\0\t\x1F\x7F\xFF.html"s, "/nul%00%09%1F%7F%FF.html"},
        {"/cgi?u=/p/q&v=%41~", "/cgi?u=/p/q&v=%41~"},
        {"/画像/ページ.html", "/%E7%94%BB%E5%83%8F/%E3%83%9A%E3%83%BC%E3%82%B8.html"},
        {"/資料/?q=資料", "/%E8%B3%87%E6%96%99/?q=%E8%B3%87%E6%96%99"},
        // The query is what follows the first "?", up to the first "#"; the fragment is not
        // sent, and a "?" inside it is no query. Typed escapes are not escaped again, nor
        // re-cased.
        {"/a b?q=1 2&r=%2F?s#frag?t", "/a%20b?q=1%202&r=%2F?s"},
        {"/a#b?c", "/a"},
        {"/%41%2F%e8.html?", "/%41%2F%e8.html"},
        // Dot segments go as typed, for the server to resolve.
        {"/x/../y/./z.html", "/x/../y/./z.html"},
        // Every other printable byte stands as typed, in the path and in the query.
        {"/!\"$&'()*+,-.:;<=>@[\\]^_`{|}~?!\"$&'()*+,-./:;<=>?@[\\]^_`{|}~",
         "/!\"$&'()*+,-.:;<=>@[\\]^_`{|}~?!\"$&'()*+,-./:;<=>?@[\\]^_`{|}~"},
    };
    RawSocketServer server(okResponse("ok"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        FB::GetResult result = fetch(server.hostText(), c.typedPath);
        EXPECT_TRUE(result.ok()) << result.detail();
        const auto heads = server.requestHeads();
        ASSERT_FALSE(heads.empty());
        EXPECT_EQ(requestLine(heads.back()), "GET " + c.target + " HTTP/1.1");
        EXPECT_EQ(heads.back().find("\r\nX-Injected"), std::string::npos);
    }
    EXPECT_EQ(server.requestHeads().size(), cases.size());
}

TEST_F(HttpClientTest, UserAgentNamesTovanelAndItsVersion)
{
    inThisProcess();
    RawSocketServer server(okResponse("ok"));

    FB::GetResult result = fetch(server.hostText(), "/");

    ASSERT_TRUE(result.ok()) << result.detail();
    const auto heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("\r\nUser-Agent: Tovanel/1.00\r\n"), std::string::npos) << heads[0];
}

TEST_F(HttpClientTest, HostThatCouldSplitTheRequestFailsWithoutSendingAnything)
{
    RawSocketServer server(okResponse("ok"));
    const std::string host = server.hostText();
    const std::string port = std::to_string(server.port());
    const std::vector<std::string> hosts = {
        host + "\r\nX-Injected: 1",
        "127.0.0.1\r\n:" + port,
        "127.0.0.1 :" + port,
        host + " ",
        host + "\t",
    };
    for (const std::string& typed : hosts) {
        SCOPED_TRACE(typed);
        FB::GetResult result = fetch(typed, "/page.html");
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(outcomeOf(result), Outcome(FailureKind::BadAddress));
        EXPECT_FALSE(result.detail().empty());
        EXPECT_EQ(result.detail().find_first_of("\r\n\t"), std::string::npos) << result.detail();
    }
    EXPECT_TRUE(server.requestHeads().empty());
    EXPECT_TRUE(namesIn(".").empty());
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsUsed)
{
    RawSocketServer proxy(okResponse("through the proxy"));
    ::setenv("http_proxy", ("http://" + proxy.hostText()).c_str(), 1);
    const proxy::EnvironmentProxy found =
        proxy::environmentProxyFor("http", proxy::processEnvironment());
    proxy_ = FB::ProxySetting{{found.proxy}, found.noProxy};

    FB::GetResult result = fetch("pages.tovanel.test", "/page.html");
    ::unsetenv("http_proxy");

    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(readFile("work.html"), "through the proxy");
    const auto heads = proxy.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(requestLine(heads[0]), "GET http://pages.tovanel.test/page.html HTTP/1.1");
}

// What the program reads from the environment, set as the transfer's own proxy, sends each page
// where libcurl's own reading of the same environment sends it: through tinyproxy (a tunnel for
// https) or direct. A download in a process without that environment can take it as it is.
TEST_F(HttpClientTest, TheEnvironmentsProxySetByTheProgramGoesWhereLibcurlsOwnReadingGoes)
{
    testkit::LocalProxyServer tinyproxy;
    const std::string via = tinyproxy.address();
    LocalHttpServer plain;
    LocalHttpServer secure(TestCertificates::get().loopback());
    for (LocalHttpServer* server : {&plain, &secure}) {
        server->get("/page.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("page", "text/html");
        });
        server->start();
    }
    FB::internal::setCertificateAuthorityFile(TestCertificates::get().authorityFile());
    struct Case {
        std::vector<std::string> environment;
        bool httpThroughProxy, httpsThroughProxy;
    };
    const Case cases[] = {
        {{"http_proxy=" + via}, true, false},
        {{"HTTP_PROXY=" + via}, false, false},
        {{"https_proxy=" + via}, false, true},
        {{"HTTPS_PROXY=" + via}, false, true},
        {{"ALL_PROXY=" + via}, true, true},
        // libcurl reads an empty variable as unset.
        {{"https_proxy=", "all_proxy=" + via}, true, true},
        {{"all_proxy=" + via, "no_proxy=127.0.0.1"}, false, false},
        {{"all_proxy=" + via, "NO_PROXY=localhost,127.0.0.1"}, false, false},
        {{"all_proxy=" + via, "no_proxy=", "NO_PROXY=127.0.0.1"}, false, false},
        {{"https_proxy=" + via, "no_proxy=localhost"}, false, true},
    };
    std::vector<std::string> names(std::begin(proxy::variablesLibcurlReads),
                                   std::end(proxy::variablesLibcurlReads));
    names.push_back("HTTP_PROXY");
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& name : names)
            ::unsetenv(name.c_str());
        for (const std::string& entry : c.environment) {
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            shown += entry + " ";
        }
        for (const auto& [server, scheme, expected] :
             {std::tuple{&plain, FB::Scheme::Http, c.httpThroughProxy},
              std::tuple{&secure, FB::Scheme::Https, c.httpsThroughProxy}}) {
            SCOPED_TRACE(shown + (scheme == FB::Scheme::Https ? "https" : "http"));
            const proxy::EnvironmentProxy found = proxy::environmentProxyFor(
                scheme == FB::Scheme::Https ? "https" : "http", proxy::processEnvironment());
            proxy_ = FB::ProxySetting{{found.proxy}, found.noProxy};
            const std::size_t logged = tinyproxy.requestLines().size();
            FB::GetResult result = fetch(server->hostText(), "/page.html", scheme);
            ASSERT_TRUE(result.ok()) << result.detail();
            EXPECT_EQ(tinyproxy.requestLines().size(), logged + (expected ? 1 : 0));
        }
    }
    for (const std::string& name : names)
        ::unsetenv(name.c_str());
    ::setenv("no_proxy", "127.0.0.1", 1);
}

// A setting's routes tried in order while their proxies cannot be reached, each proxy fault told
// as the proxy's, in its own words, and no password of a proxy in any detail or report. Each
// failure leaves the earlier page as it was.
TEST_F(HttpClientTest, ProxyFaultsSpeakForThemselvesAndAnUnreachableProxyIsPassedBy)
{
    const TestCertificates& certificates = TestCertificates::get();
    FB::internal::setCertificateAuthorityFile(certificates.authorityFile());
    testkit::LocalProxyServer plainProxy;
    const testkit::LocalProxyServer::BasicAuth alice{"alice", "s3cret"};
    const testkit::LocalProxyServer::BasicAuth wrongPassword{"alice", "wrong"};
    testkit::LocalProxyServer guarded(alice);
    RefusingPort refusing;
    const std::string refusingProxy = "http://" + refusing.hostText();
    const std::string unknownProxy = "http://al:s3cret@proxy.invalid:3128";
    LocalHttpServer plain;
    LocalHttpServer secure(certificates.loopback());
    for (LocalHttpServer* server : {&plain, &secure}) {
        server->get("/page.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<img src=\"a.jpg\">", "text/html");
        });
        server->get("/missing.html", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        server->get("/moved.html", [&plain](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("http://" + plain.hostText() + "/page.html");
        });
        server->start();
    }
    // Where a download asks: a page on one of the servers, or a port nothing listens on, which only
    // a proxy's tunnel tries to reach.
    struct Target {
        std::string host;
        std::string path;
        FB::Scheme scheme;
    };
    const Target httpPage{plain.hostText(), "/page.html", FB::Scheme::Http};
    const Target httpsPage{secure.hostText(), "/page.html", FB::Scheme::Https};
    const Target missingPage{plain.hostText(), "/missing.html", FB::Scheme::Http};
    const Target movedPage{secure.hostText(), "/moved.html", FB::Scheme::Https};
    const Target closedPort{refusing.hostText(), "/page.html", FB::Scheme::Https};
    // What each proxy logged and what reached the page's servers during one download.
    struct Seen {
        Seen(std::size_t plainProxyLines, std::size_t guardedLines, std::size_t pageRequests)
            : plainProxy(plainProxyLines), guarded(guardedLines), pages(pageRequests)
        {
        }
        bool operator==(const Seen&) const = default;

        std::size_t plainProxy, guarded, pages;
    };
    const auto seenNow = [&] {
        return Seen{plainProxy.requestLines().size(), guarded.requestLines().size(),
                    plain.requests().size() + secure.requests().size()};
    };
    struct Case {
        std::string name;
        std::vector<std::string> routes;
        const Target& target;
        Outcome outcome;
        Seen seen;
        long status;
        std::string told = {};    // the report's second line for a failure
        std::string detail = {};  // a part of the failure's detail
    };
    const std::string unreachable = "プロキシに接続できません";
    const std::string unknown = "プロキシのホスト名が見つかりません";
    const std::string refused = "プロキシの認証に失敗しました";
    // The routes of a case, in order.
    const auto via = [](auto... routes) { return std::vector<std::string>{routes...}; };
    const std::vector<Case> cases = {
        {"unknown proxy", via(unknownProxy), httpPage, FailureKind::ProxyUnknownHost, Seen(0, 0, 0),
         0, unknown, "Could not resolve proxy: proxy.invalid"},
        {"refusing proxy", via(refusingProxy), httpsPage, FailureKind::ProxyUnreachable,
         Seen(0, 0, 0), 0, unreachable, "port " + std::to_string(refusing.port())},
        {"every route down: the last one's failure", via(refusingProxy, unknownProxy), httpPage,
         FailureKind::ProxyUnknownHost, Seen(0, 0, 0), 0, unknown, "proxy.invalid"},
        {"no credentials for http", via(guarded.address()), httpPage,
         FailureKind::ProxyAuthentication, Seen(0, 1, 0), 407, refused, "HTTP 407"},
        {"no credentials for a tunnel", via(guarded.address()), httpsPage,
         FailureKind::ProxyAuthentication, Seen(0, 1, 0), 407, refused,
         "CONNECT tunnel failed, response 407"},
        // tinyproxy refuses a wrong password with a 401.
        {"a wrong password, tunnelled", via(guarded.addressWith(wrongPassword)), httpsPage,
         FailureKind::ProxyAuthentication, Seen(0, 1, 0), 401, refused,
         "CONNECT tunnel failed, response 401"},
        // The proxy was reached: its answer is the end, not a reason to try the next route.
        {"a tunnel to a closed port", via(plainProxy.address(), ""), closedPort,
         FailureKind::HttpStatus, Seen(1, 0, 0), 500, "サーバーがエラー 500 を返しました",
         "CONNECT tunnel failed, response 500"},
        {"the page missing behind the proxy", via(plainProxy.address(), ""), missingPage,
         FailureKind::HttpStatus, Seen(1, 0, 1), 404, "サーバーがエラー 404 を返しました",
         "HTTP 404"},
        {"down, then direct", via(refusingProxy, ""), httpPage, Outcome{}, Seen(0, 0, 1), 200},
        {"unknown, then a proxy", via(unknownProxy, plainProxy.address()), httpsPage, Outcome{},
         Seen(1, 0, 1), 200},
        {"with credentials", via(guarded.addressWith(alice)), httpPage, Outcome{}, Seen(0, 1, 1),
         200},
        {"with credentials, tunnelled", via(guarded.addressWith(alice)), httpsPage, Outcome{},
         Seen(0, 1, 1), 200},
        // The redirect from the https server to the http one goes through the same proxy.
        {"redirected", via(plainProxy.address()), movedPage, Outcome{}, Seen(2, 0, 2), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("work.html", earlierPage);
        proxy_ = FB::ProxySetting{c.routes, ""};
        const Seen before = seenNow();

        FB::GetResult result = fetch(c.target.host, c.target.path, c.target.scheme);

        EXPECT_EQ(outcomeOf(result), c.outcome) << result.detail();
        EXPECT_EQ(result.status(), c.status);
        EXPECT_NE(result.detail().find(c.detail), std::string::npos) << result.detail();
        const Seen after = seenNow();
        EXPECT_EQ(Seen(after.plainProxy - before.plainProxy, after.guarded - before.guarded,
                       after.pages - before.pages),
                  c.seen);
        if (c.outcome == Outcome{}) {
            EXPECT_EQ(readFile("work.html"), "<img src=\"a.jpg\">");
            continue;
        }
        const RunReport report = *downloadFailureReport(result);
        EXPECT_EQ(report.text, "ページを取得できませんでした\n" + c.told);
        for (const std::string& text : {report.text, report.details}) {
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
        }
        expectEarlierPageKept();
    }
}

// Coded bodies land as the document, whichever coding, however delimited, whatever the answers
// before the final one carried; the request offers exactly the codings decoded.
TEST_F(HttpClientTest, CodedBodiesLandDecoded)
{
    inThisProcess();
    using download::engine::Coding;
    const std::string page = referencePage();
    const Coding gzipThenBr[] = {Coding::Gzip, Coding::Brotli};
    struct Case {
        std::string name;
        std::string reply;
        std::string page;  // what work.html holds after it
    };
    const std::vector<Case> cases = {
        {"gzip", okResponse(gzipped(page), "Content-Encoding: gzip\r\n"), page},
        {"deflate, zlib-wrapped, close-delimited",
         closedResponse(testkit::zlibDeflated(page), "Content-Encoding: deflate\r\n"), page},
        {"deflate, raw", okResponse(testkit::rawDeflated(page), "Content-Encoding: deflate\r\n"),
         page},
        {"br, close-delimited",
         closedResponse(testkit::brotliCompressed(page), "Content-Encoding: br\r\n"), page},
        {"zstd, two frames",
         okResponse(testkit::zstdCompressed(page) + testkit::zstdCompressed("tail"),
                    "Content-Encoding: zstd\r\n"),
         page + "tail"},
        {"gzip, br, names in any case, over two header lines",
         okResponse(testkit::codedInTurn(page, gzipThenBr),
                    "Content-Encoding: X-GZip\r\nContent-Encoding: BR\r\n"),
         page},
        {"empty body with a coding", okResponse("", "Content-Encoding: gzip\r\n"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("work.html", earlierPage);
        RawSocketServer server(c.reply);
        const FB::GetResult result = fetch(server.hostText(), "/page.html");
        ASSERT_TRUE(result.ok()) << result.detail();
        EXPECT_TRUE(readFile("work.html") == c.page);
        EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
        const auto heads = server.requestHeads();
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_NE(heads[0].find("\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"),
                  std::string::npos)
            << heads[0];
    }

    // A redirect's own coding is not the page's: only the final answer's is undone.
    LocalHttpServer server;
    server.get("/old.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/new.html");
        response.set_header("Content-Encoding", "br");
    });
    server.get("/new.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(gzipped(page), "text/html");
        response.set_header("Content-Encoding", "gzip");
    });
    server.start();
    const FB::GetResult redirected = fetch(server.hostText(), "/old.html");
    ASSERT_TRUE(redirected.ok()) << redirected.detail();
    EXPECT_TRUE(readFile("work.html") == page);
}

TEST_F(HttpClientTest, ConnectionNumbersKeepTheirHostUntilClosed)
{
    LocalHttpServer first;
    first.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("first", "text/html");
    });
    first.start();
    LocalHttpServer second;
    second.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("second", "text/html");
    });
    second.start();

    PageRecorder page;
    const FB::GetResult unopened = FB::HTTPGET(7, "/page.html", page, 0, FB::ProxySetting{});
    EXPECT_FALSE(unopened.ok());
    EXPECT_EQ(outcomeOf(unopened), Outcome(FailureKind::Other));
    EXPECT_EQ(unopened.detail(), "connection 7 is not open");

    EXPECT_EQ(FB::HTTPOPEN(1, first.hostText()), 0);
    EXPECT_EQ(FB::HTTPOPEN(1, second.hostText()), -1);  // the first host stays
    const FB::GetResult fetched = FB::HTTPGET(1, "/page.html", page, 0, FB::ProxySetting{});
    ASSERT_TRUE(fetched.ok()) << fetched.detail();
    EXPECT_EQ(readFile("work.html"), "first");
    EXPECT_EQ(FB::HTTPCLOSE(1), 0);
    EXPECT_EQ(FB::HTTPCLOSE(1), -1);

    PageRecorder again;
    const FB::GetResult closed = FB::HTTPGET(1, "/page.html", again, 0, FB::ProxySetting{});
    EXPECT_FALSE(closed.ok());
    EXPECT_EQ(closed.detail(), "connection 1 is not open");
    EXPECT_TRUE(second.requests().empty());
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

TEST_F(HttpClientTest, EmptyHostFailsWithoutARequest)
{
    FB::GetResult result = fetch("", "/a/b.html");

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(outcomeOf(result), Outcome(FailureKind::BadAddress));
    EXPECT_EQ(result.detail(), "the address names no host");
    EXPECT_TRUE(namesIn(".").empty());
}

// The sink hears of the final answer's body in order, each part already readable from its file,
// after being told the page came without a redirect; the first failure it gives is the download's
// one failure, and it is not called again.
TEST_F(HttpClientTest, TheSinkReadsEachPartFromTheFileAndItsFailureEndsTheDownload)
{
    LocalHttpServer server;
    std::string body;
    for (int i = 0; body.size() < 4 * 1024 * 1024; ++i)
        body += everyByteValue() + std::to_string(i);
    server.get("/big.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();

    PageRecorder reading;
    const FB::GetResult read = fetchInto(reading, server.hostText(), "/big.html");
    ASSERT_TRUE(read.ok()) << read.detail();
    EXPECT_EQ(reading.begins, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_FALSE(reading.readBackFailed);
    EXPECT_GT(reading.arrivals, 1);
    EXPECT_TRUE(reading.readBack == body);
    EXPECT_TRUE(readFile("work.html") == body);

    writeFile("work.html", earlierPage);
    PageRecorder failing;
    failing.failAtArrival = 2;
    const FB::GetResult failed = fetchInto(failing, server.hostText(), "/big.html");
    EXPECT_EQ(outcomeOf(failed), Outcome(FileStep::Read));
    EXPECT_EQ(fileErrorOf(failed).number, EIO);
    EXPECT_EQ(failed.detail(), "work.html: " + std::string(std::strerror(EIO)) + " (EIO)");
    EXPECT_EQ(failing.arrivals, 2);
    expectEarlierPageKept();
    const RunReport report = *downloadFailureReport(failed);
    EXPECT_EQ(report.text,
              "work.html を読み込めませんでした\nディスクの読み書きでエラーが発生しました");
    EXPECT_EQ(report.details, failed.detail());
}

// A working folder removed while the program works in it, before the download or while the body
// arrives, whichever way the new version is made: the run says so, not that a permission or
// work.html is missing, and nothing is left.
TEST_F(HttpClientTest, RemovedWorkingFolderIsToldAsSuch)
{
    const std::string page = referencePage();
    for (const bool namedFromTheStart : {false, true}) {
        for (const bool duringTheBody : {false, true}) {
            SCOPED_TRACE(std::string(namedFromTheStart ? "hidden name" : "unnamed") +
                         (duringTheBody ? ", removed while the body arrives" : ", removed before"));
            files::internal::forceNamedTemporaryFiles(namedFromTheStart);
            const fs::path folder = scratch_.path() / "gone";
            fs::create_directory(folder);
            fs::current_path(folder);
            RawSocketServer server([&](RawConnection& connection) {
                const std::string reply = okResponse(page);
                if (connection.send(reply.substr(0, reply.size() / 2))) {
                    fs::remove_all(folder);
                    connection.send(reply.substr(reply.size() / 2));
                }
            });
            if (!duringTheBody)
                fs::remove(folder);

            const FB::GetResult result = fetch(server.hostText(), "/page.html");
            fs::current_path(scratch_.path());
            files::internal::forceNamedTemporaryFiles(false);

            EXPECT_FALSE(result.ok());
            // Removed while the body arrives, the page came and only storing it failed.
            EXPECT_EQ(outcomeOf(result),
                      Outcome(duringTheBody ? FileStep::Store : FileStep::Write));
            EXPECT_TRUE(fileErrorOf(result).folderGone) << result.detail();
            EXPECT_EQ(fileErrorOf(result).file, "work.html");
            const RunReport report = *downloadFailureReport(result);
            EXPECT_EQ(report.text, std::string(duringTheBody ? "work.html を保存できませんでした"
                                                             : "ページを取得できませんでした") +
                                       "\n作業フォルダーが見つかりません");
            EXPECT_EQ(report.details, result.detail());
            EXPECT_EQ(server.requestHeads().size(), duringTheBody ? 1u : 0u);
            EXPECT_TRUE(namesIn(".").empty());
        }
    }
}

// Servers that misbehave, or cannot be reached, or a local file that cannot take the page: each
// fails with its kind and reason, keeps the earlier work.html byte for byte and leaves nothing
// else behind.
TEST_F(HttpClientTest, HostileServerFailsWithItsKindAndKeepsTheEarlierPage)
{
    constexpr std::uint64_t lowLimit = 64 * 1024;
    const std::string endlessHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    // The page fetched from a server that gives `reply` to every request.
    const auto answered = [&](const std::string& reply) {
        RawSocketServer server(reply);
        return fetch(server.hostText(), "/page.html");
    };
    // A redirect to an authority the list's reader refuses ("127.0.0.1:P\\@localhost:P"), which
    // libcurl follows to a server giving `targetAnswer`: refused whatever that answer is, before
    // the sink hears of the address or any byte is stored.
    const auto redirectedTwoWays = [&](const std::string& targetAnswer) {
        RawSocketServer target(targetAnswer);
        RawSocketServer server(
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.port()) +
            "\\@localhost:" + std::to_string(target.port()) + "/p/\r\nContent-Length: 0\r\n\r\n");
        PageRecorder page;
        FB::GetResult result = fetchInto(page, server.hostText(), "/away");
        EXPECT_TRUE(page.begins.empty());
        EXPECT_EQ(page.arrivals, 0);
        return result;
    };
    struct Case {
        std::string name;
        Outcome kind;
        std::string told;                      // the sentence the user reads for it
        std::string reasonPart;                // found in the reason
        std::function<FB::GetResult()> stage;  // sets up the server and the client, and fetches
    };
    std::vector<Case> cases = {
        {"endless body", FailureKind::SizeLimit, "ページが 1 GiB を超えたため、取得を中止しました",
         "the page passed 65536 bytes",
         [&] {
             FB::internal::setPageSizeLimit(lowLimit);
             // Ends the row, should the limit fail to.
             PageRecorder page;
             page.stopAtCall = 1000;
             RawSocketServer server([&](RawConnection& connection) {
                 const std::string chunk(16 * 1024, 'e');
                 if (connection.send(endlessHead))
                     while (connection.send(chunk)) {}
             });
             return fetchInto(page, server.hostText(), "/page.html");
         }},
        // A followed redirect's body is read and dropped, never written, so it is counted as sent.
        {"endless body of a redirect", FailureKind::SizeLimit,
         "ページが 1 GiB を超えたため、取得を中止しました", "the answer passed 65536 bytes",
         [&] {
             FB::internal::setPageSizeLimit(lowLimit);
             // Ends the row, should the limit fail to.
             PageRecorder page;
             page.stopAtCall = 1000;
             RawSocketServer server([](RawConnection& connection) {
                 const std::string chunk = "4000\r\n" + std::string(0x4000, 'e') + "\r\n";
                 if (connection.send("HTTP/1.1 302 Found\r\nLocation: /elsewhere.html\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n"))
                     while (connection.send(chunk)) {}
             });
             return fetchInto(page, server.hostText(), "/page.html");
         }},
        {"gzip bomb", FailureKind::SizeLimit, "ページが 1 GiB を超えたため、取得を中止しました",
         "the page passed 65536 bytes",
         [&] {
             FB::internal::setPageSizeLimit(lowLimit);
             const std::string bomb = gzipped(std::string(16 * lowLimit, '\0'));
             EXPECT_LT(bomb.size(), lowLimit);  // only its decoded size is over the limit
             RawSocketServer server(okResponse(bomb, "Content-Encoding: gzip\r\n"));
             return fetch(server.hostText(), "/page.html");
         }},
        {"declared length over 1 GiB", FailureKind::SizeLimit,
         "ページが 1 GiB を超えたため、取得を中止しました",
         "the page declares more than 1073741824 bytes",
         [&] {
             RawSocketServer server(
                 "HTTP/1.1 200 OK\r\nContent-Length: 1073741825\r\n\r\nthe start of it");
             return fetch(server.hostText(), "/page.html");
         }},
        {"server that never answers", FailureKind::TimedOut,
         "サーバーが応答しないため、時間切れになりました",
         "Less than 1 bytes/sec transferred the last 1 seconds",
         [&] {
             FB::internal::Timeouts shortened;
             shortened.stalled = std::chrono::seconds(1);
             FB::internal::setTimeouts(shortened);
             RawSocketServer server(RawSocketServer::neverAnswers);
             FB::GetResult result = fetch(server.hostText(), "/page.html");
             EXPECT_EQ(server.requestHeads().size(), 1u);
             return result;
         }},
        {"refused port", FailureKind::ConnectionRefused, "サーバーが接続を拒否しました",
         "Failed to connect to 127.0.0.1 port",
         [&] {
             RefusingPort refusing;
             FB::GetResult result = fetch(refusing.hostText(), "/page.html");
             EXPECT_NE(result.detail().find("port " + std::to_string(refusing.port())),
                       std::string::npos);
             EXPECT_EQ(result.status(), 0);
             return result;
         }},
        {"unknown host", FailureKind::UnknownHost, "ホスト名が見つかりませんでした",
         "Could not resolve host: no-such-host.invalid",
         [&] { return fetch("no-such-host.invalid", "/page.html"); }},
        {"reset mid-body", FailureKind::CutShort, "ページの受信が途中で切れました",
         "Connection reset by peer",
         [&] {
             RawSocketServer server([](RawConnection& connection) {
                 if (connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                     std::string(1000, 'r')) &&
                     connection.pause(50ms))
                     connection.reset();
             });
             return fetch(server.hostText(), "/page.html");
         }},
        // libcurl's wording differs between releases; each names the chunk.
        {"bad chunk", FailureKind::CutShort, "ページの受信が途中で切れました", "chunk",
         [&] {
             RawSocketServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "5\r\nhello\r\nzz\r\nnot a chunk\r\n");
             return fetch(server.hostText(), "/page.html");
         }},
        // "... with 90 bytes remaining to read", or "... with 90 bytes missing" from libcurl 8.
        {"body cut short of its length", FailureKind::CutShort, "ページの受信が途中で切れました",
         "with 90 bytes",
         [&] {
             RawSocketServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
             FB::GetResult result = fetch(server.hostText(), "/page.html");
             EXPECT_EQ(result.status(), 200);
             return result;
         }},
        {"redirect loop", FailureKind::TooManyRedirects, "転送 (リダイレクト) が多すぎます",
         "Maximum (10) redirects followed",
         [&] {
             LocalHttpServer server;
             server.get("/loop", [](const httplib::Request&, httplib::Response& response) {
                 response.set_redirect("/loop");
             });
             server.start();
             FB::GetResult result = fetch(server.hostText(), "/loop");
             EXPECT_EQ(server.requests().size(), 11u);
             return result;
         }},
        // Refused before any connection is tried: an attempt would fail as ConnectionRefused.
        {"redirect to ftp://", FailureKind::BadRedirect, "転送先のアドレスが正しくありません",
         "ftp",
         [&] {
             RefusingPort ftpPort;
             RawSocketServer server("HTTP/1.1 302 Found\r\nLocation: ftp://" + ftpPort.hostText() +
                                    "/page.html\r\nContent-Length: 0\r\n\r\n");
             return fetch(server.hostText(), "/away");
         }},
        {"redirect to file://", FailureKind::BadRedirect, "転送先のアドレスが正しくありません",
         "file",
         [&] {
             RawSocketServer server("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                                    "Content-Length: 0\r\n\r\n");
             return fetch(server.hostText(), "/away");
         }},
        {"1 MiB header line", FailureKind::HeadersTooLarge, "サーバーの応答ヘッダーが大きすぎます",
         "the answer's header lines outgrew what the client holds",
         [&] {
             RawSocketServer server(
                 "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1024 * 1024, 'h') +
                 "\r\nContent-Length: 2\r\n\r\nok");
             return fetch(server.hostText(), "/page.html");
         }},
        {"gzip inside br, the gzip cut", FailureKind::CutShort, "ページの受信が途中で切れました",
         "the gzip data stops before its end",
         [&] {
             return answered(okResponse(testkit::brotliCompressed(half(gzipped(referencePage()))),
                                        "Content-Encoding: gzip, br\r\n"));
         }},
        {"gzip followed by other bytes", FailureKind::CodingCorrupt,
         "ページの圧縮データが壊れています", "bytes follow the end of the gzip data",
         [&] {
             return answered(okResponse(gzipped(referencePage()) + "<html>trailing",
                                        "Content-Encoding: gzip\r\n"));
         }},
        {"gzip bytes labelled br", FailureKind::CodingCorrupt, "ページの圧縮データが壊れています",
         "the br data",
         [&] {
             return answered(closedResponse(gzipped(referencePage()), "Content-Encoding: br\r\n"));
         }},
        {"unknown coding", FailureKind::CodingUnsupported, "ページの圧縮形式に対応していません",
         "the content coding \"snappy\" is not one decoded here",
         [&] { return answered(okResponse(referencePage(), "Content-Encoding: snappy\r\n")); }},
        // Refused before the first body byte: by libcurl 7.88 itself ("more than 5 content
        // encodings", code 61), by the program where libcurl leaves the codings to it (libcurl 8:
        // "6 content codings, more than the 5 decoded here"). Six real ones: the program counts
        // only codings to undo, so it would decode a page listed with five "identity" and one.
        {"six codings", FailureKind::CodingUnsupported, "ページの圧縮形式に対応していません",
         "more than",
         [&] {
             using download::engine::Coding;
             const Coding six[] = {Coding::Gzip, Coding::Deflate, Coding::Brotli,
                                   Coding::Zstd, Coding::Gzip,    Coding::Deflate};
             return answered(okResponse(testkit::codedInTurn(referencePage(), six),
                                        "Content-Encoding: gzip, deflate, br, zstd, gzip, "
                                        "deflate\r\n"));
         }},
        {"zstd window of 16 MiB", FailureKind::CodingUnsupported,
         "ページの圧縮形式に対応していません", "window is over 8 MiB",
         [&] {
             return answered(closedResponse(testkit::zstdCompressed(referencePage(), 3, 24),
                                            "Content-Encoding: zstd\r\n"));
         }},
        // Only a 2xx answer's body is the page; another's is not decoded, corrupt or not.
        {"404 with a corrupt coded body", FailureKind::HttpStatus,
         "サーバーがエラー 404 を返しました", "HTTP 404 Not Found",
         [&] {
             return answered("HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\n"
                             "Content-Length: 9\r\n\r\nnot gzip!");
         }},
        {"300 KiB of header lines", FailureKind::HeadersTooLarge,
         "サーバーの応答ヘッダーが大きすぎます", "Too large response headers",
         [&] {
             std::string headers;
             for (int i = 0; i < 310; ++i)
                 headers +=
                     "X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
             return answered(okResponse("ok", headers));
         }},
        {"redirect to an address that cannot be parsed", FailureKind::BadRedirect,
         "転送先のアドレスが正しくありません", "could not be parsed",
         [&] {
             RawSocketServer server("HTTP/1.1 301 Moved Permanently\r\nLocation: http://[zz]/\r\n"
                                    "Content-Length: 0\r\n\r\n");
             return fetch(server.hostText(), "/away");
         }},
        // A reply that is not HTTP, from the typed address or from where a redirect led:
        // libcurl's code 1 or 8, never the address's fault.
        {"HTTP/0.9 reply", FailureKind::NotHttp, "サーバーの応答が HTTP ではありません", "HTTP/0.9",
         [&] { return answered("<html><img src=\"a.jpg\"></html>\n"); }},
        {"HTTP/0.9 reply after a redirect", FailureKind::NotHttp,
         "サーバーの応答が HTTP ではありません", "HTTP/0.9",
         [&] {
             // The server closes each connection after its reply: the redirect says so, or the
             // client may send the next request on it as it closes, and see a reset.
             RawSocketServer server([](RawConnection& connection) {
                 connection.send(connection.target() == "/away"
                                     ? "HTTP/1.1 302 Found\r\nLocation: /page.html\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n"
                                     : "<html>no status line</html>\n");
             });
             return fetch(server.hostText(), "/away");
         }},
        {"malformed status line", FailureKind::NotHttp, "サーバーの応答が HTTP ではありません", "",
         [&] { return answered("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok"); }},
        // Lengths that differ make the answer invalid, whichever libcurl would have kept.
        {"two differing Content-Length lines", FailureKind::InvalidAnswer,
         "サーバーの応答が正しくありません", "Content-Length \"17\", \"5\"",
         [&] {
             return answered("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nContent-Length: 5\r\n"
                             "\r\n<img src=\"a.jpg\">");
         }},
        {"differing lengths in one list", FailureKind::InvalidAnswer,
         "サーバーの応答が正しくありません", "Content-Length \"17, 5\"",
         [&] {
             return answered("HTTP/1.1 200 OK\r\nContent-Length: 17, 5\r\n\r\n"
                             "<img src=\"a.jpg\">");
         }},
        // A length folded onto a second line (obs-fold) reads, unfolded, as "7 , 9": not one
        // length, though libcurl would cut the page at 7 bytes and call it whole.
        {"a length folded over two lines", FailureKind::InvalidAnswer,
         "サーバーの応答が正しくありません", "Content-Length \"7 , 9\"",
         [&] {
             return answered("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n , 9\r\n\r\n"
                             "<img src=\"a.jpg\">");
         }},
        {"differing lengths, no body", FailureKind::InvalidAnswer,
         "サーバーの応答が正しくありません", "Content-Length \"0\", \"5\"",
         [&] {
             return answered("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n");
         }},
        {"redirect to an authority that reads two ways", FailureKind::BadRedirect,
         "転送先のアドレスが正しくありません", "U+005C",
         [&] { return redirectedTwoWays(okResponse("<img src=\"a.jpg\">")); }},
        {"redirect to an authority that reads two ways, answering 404 with no body",
         FailureKind::BadRedirect, "転送先のアドレスが正しくありません", "U+005C",
         [&] {
             return redirectedTwoWays(
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
         }},
        // A file size limit stands in for a full disk: writes past it fail with EFBIG.
        {"write failure", FileStep::Write,
         "work.html が大きすぎます (ファイルサイズの上限を超えました)",
         "work.html: File too large (EFBIG)",
         [&] {
             RawSocketServer server(okResponse(std::string(256 * 1024, 'x')));
             testkit::FileSizeLimit limit(8192);
             EXPECT_TRUE(limit.applied());
             FB::GetResult result = fetch(server.hostText(), "/big.html");
             EXPECT_EQ(fileErrorOf(result).number, EFBIG);
             EXPECT_EQ(fileErrorOf(result).file, "work.html");
             return result;
         }},
        // The body is still arriving, a byte every 200 ms, when each of the five calls comes.
        {"stopped during a slow drip", FailureKind::Cancelled, "取得を中止しました", "stopped",
         [&] {
             RawSocketServer server([&](RawConnection& connection) {
                 if (connection.send(endlessHead))
                     while (connection.pause(200ms) && connection.send("d")) {}
             });
             PageRecorder page;
             page.stopAtCall = 5;
             FB::GetResult result = fetchInto(page, server.hostText(), "/page.html");
             EXPECT_EQ(page.keepGoingCalls, 5);  // never called again once it asked to stop
             return result;
         }},
        // The stall time-out stays at its 60 s: only a poll that wakes without bytes gets the
        // callback its 20 calls before that.
        {"stopped while the server sends nothing", FailureKind::Cancelled, "取得を中止しました",
         "stopped",
         [&] {
             RawSocketServer server(RawSocketServer::neverAnswers);
             PageRecorder page;
             page.stopAtCall = 20;
             FB::GetResult result = fetchInto(page, server.hostText(), "/page.html");
             EXPECT_EQ(page.keepGoingCalls, 20);
             return result;
         }},
    };
    // Coded bodies cut at half, each ending where the connection closes or at a length declared
    // for the cut: libcurl itself calls each of them complete.
    struct CutBody {
        std::string coding;
        std::string coded;
        bool lengthDeclared;
    };
    const std::string page = referencePage();
    for (const CutBody& cut : std::vector<CutBody>{
             {"gzip", gzipped(page), false},
             {"deflate", testkit::zlibDeflated(page), false},
             {"deflate", testkit::rawDeflated(page), true},
             {"br", testkit::brotliCompressed(page), false},
             {"zstd", testkit::zstdCompressed(page), false},
         }) {
        const std::string reply = (cut.lengthDeclared ? okResponse : closedResponse)(
            half(cut.coded), "Content-Encoding: " + cut.coding + "\r\n");
        cases.push_back(
            {cut.coding + " cut at half" + (cut.lengthDeclared ? ", length declared" : ""),
             FailureKind::CutShort, "ページの受信が途中で切れました",
             "the " + cut.coding + " data stops before its end",
             [&answered, reply] { return answered(reply); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("work.html", earlierPage);
        FB::GetResult result = c.stage();
        resetClientSettings();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(outcomeOf(result), c.kind);
        EXPECT_NE(result.detail().find(c.reasonPart), std::string::npos) << result.detail();
        // What the run shows for it: the step and the sentence, the detail behind them; a cancel
        // is neither a warning nor a failure.
        const RunReport report = *downloadFailureReport(result);
        const bool cancelled = c.kind == Outcome(FailureKind::Cancelled);
        EXPECT_EQ(report.text, cancelled
                                   ? "取得を中止しました\nwork.html と LIST.TXT は変更していません"
                                   : "ページを取得できませんでした\n" + c.told);
        EXPECT_EQ(report.details, cancelled ? "" : result.detail());
        EXPECT_EQ(report.icon, cancelled ? FE::iconInformation : FE::iconWarning);
        expectEarlierPageKept();
    }
}

// A length repeated with the same value, in several lines or in a list, is one length.
TEST_F(HttpClientTest, ALengthRepeatedAlikeIsOneLength)
{
    inThisProcess();
    for (const std::string& lengths :
         {std::string("Content-Length: 5, 5\r\n"),
          std::string("Content-Length: 5\r\ncontent-length: 005\r\n")}) {
        SCOPED_TRACE(lengths);
        RawSocketServer server("HTTP/1.1 200 OK\r\n" + lengths + "\r\nfive!");
        const FB::GetResult result = fetch(server.hostText(), "/page.html");
        ASSERT_TRUE(result.ok()) << result.detail();
        EXPECT_EQ(readFile("work.html"), "five!");
    }
}

// A page may reach the size limit exactly, counted as sent and as decoded.
TEST_F(HttpClientTest, PageOfExactlyTheSizeLimitIsKept)
{
    inThisProcess();
    constexpr std::uint64_t limit = 4096;
    FB::internal::setPageSizeLimit(limit);
    const std::string page(limit, 'k');
    for (const std::string& reply :
         {okResponse(page), okResponse(gzipped(page), "Content-Encoding: gzip\r\n")}) {
        RawSocketServer server(reply);
        FB::GetResult result = fetch(server.hostText(), "/page.html");
        ASSERT_TRUE(result.ok()) << result.detail();
        EXPECT_EQ(readFile("work.html"), page);
    }
}

// https against a certificate authority made for the test; the system's store does not know it.
TEST_F(HttpClientTest, HttpsChecksTheCertificateAndItsHostName)
{
    const TestCertificates& certificates = TestCertificates::get();
    const std::string body = everyByteValue();
    struct Case {
        std::string name;
        const testkit::TlsIdentity* identity;  // nullptr: a plain-HTTP server
        bool trustTestAuthority;
        Outcome kind;
        std::string reasonPart;
        std::string told;  // the sentence the user reads for a failure
    };
    const std::vector<Case> cases = {
        {"trusted", &certificates.loopback(), true, Outcome{}, "", ""},
        {"untrusted", &certificates.loopback(), false, FailureKind::CertificateUntrusted,
         "SSL certificate problem", "サーバーの証明書を信頼できません"},
        {"for another name", &certificates.otherName(), true, FailureKind::CertificateWrongHost,
         // libcurl 8 says "target ipv4 address" where 7.88 says "target host name".
         "no alternative certificate subject name matches target",
         "サーバーの証明書が、アドレスとは別のホストのものです"},
        // A plain-HTTP server cannot answer a TLS handshake.
        {"not speaking TLS", nullptr, true, FailureKind::TlsFailed, "SSL",
         "安全な接続 (TLS) を確立できませんでした"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = c.identity != nullptr ? std::make_unique<LocalHttpServer>(*c.identity)
                                            : std::make_unique<LocalHttpServer>();
        server->get("/page.html", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
        server->start();
        FB::internal::setCertificateAuthorityFile(
            c.trustTestAuthority ? certificates.authorityFile() : "");
        writeFile("work.html", earlierPage);

        FB::GetResult result = fetch(server->hostText(), "/page.html", FB::Scheme::Https);

        EXPECT_EQ(outcomeOf(result), c.kind);
        EXPECT_NE(result.detail().find(c.reasonPart), std::string::npos) << result.detail();
        if (c.kind == Outcome{}) {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(result.status(), 200);
            EXPECT_EQ(readFile("work.html"), body);
            EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
        } else {
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(result.status(), 0);
            EXPECT_TRUE(server->requests().empty());
            const RunReport report = *downloadFailureReport(result);
            EXPECT_EQ(report.text, "ページを取得できませんでした\n" + c.told);
            EXPECT_EQ(report.details, result.detail());
            expectEarlierPageKept();
        }
    }
}

TEST_F(HttpClientTest, HttpPageRedirectingToHttpsIsFollowed)
{
    const TestCertificates& certificates = TestCertificates::get();
    LocalHttpServer secure(certificates.loopback());
    secure.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("over TLS", "text/html");
    });
    secure.start();
    LocalHttpServer plain;
    plain.get("/page.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("https://" + secure.hostText() + "/page.html");
    });
    plain.start();
    FB::internal::setCertificateAuthorityFile(certificates.authorityFile());

    FB::GetResult result = fetch(plain.hostText(), "/page.html");

    ASSERT_TRUE(result.ok()) << result.detail();
    EXPECT_EQ(readFile("work.html"), "over TLS");
    EXPECT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(secure.requests().size(), 1u);
}

// The request names an international host in its ASCII form, whatever the locale, by the current
// rules ("ß" stays a letter of its own rather than becoming "ss").
TEST_F(HttpClientTest, InternationalHostNameIsSentInItsAsciiForm)
{
    RawSocketServer server(okResponse("ok"));
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string typedHost;
        std::string asciiName;
        std::string typedPort;  // empty: the scheme's own
    };
    const std::vector<Case> cases = {
        {"例え.テスト", "xn--r8jz45g.xn--zckzah", ""},
        {"Bücher.example:" + port, "xn--bcher-kva.example", port},
        {"faß.example", "xn--fa-hia.example", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asciiName);
        const std::string typedPort = c.typedPort.empty() ? "80" : c.typedPort;
        FB::internal::setConnectTo(c.asciiName + ":" + typedPort + ":127.0.0.1:" + port);
        FB::GetResult result = fetch(c.typedHost, "/page.html");
        ASSERT_TRUE(result.ok()) << result.detail();
        const auto heads = server.requestHeads();
        ASSERT_FALSE(heads.empty());
        const std::string host = c.asciiName + (c.typedPort.empty() ? "" : ":" + c.typedPort);
        EXPECT_NE(heads.back().find("\r\nHost: " + host + "\r\n"), std::string::npos)
            << heads.back();
    }
    EXPECT_EQ(server.requestHeads().size(), cases.size());
}

TEST_F(HttpClientTest, HostNameWithNoUsableAsciiFormFailsWithoutARequest)
{
    // Not UTF-8; a label that starts with a combining mark; a full-width colon that libidn2
    // turns into ":" and calls a success. The reason names the character at fault.
    struct Case {
        std::string typed;
        std::string atFault;
    };
    for (const Case& c : {Case{"\xFF\xFE.example", "U+FFFD"}, Case{"\u0301a.example", "U+0301"},
                          Case{"a.example\uFF1A81", "U+FF1A"}}) {
        FB::GetResult result = fetch(c.typed, "/page.html");
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(outcomeOf(result), Outcome(FailureKind::BadAddress));
        EXPECT_NE(result.detail().find(c.atFault), std::string::npos) << result.detail();
    }
    EXPECT_TRUE(namesIn(".").empty());
}

}  // namespace
