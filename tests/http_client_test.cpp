// The HTTP client against real servers on 127.0.0.1, saving into real files in a fresh directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/fb.h"
#include "http/fb_internal.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scratch_directory.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using namespace std::string_literals;
using testsupport::LocalHttpServer;
using testsupport::namesIn;
using testsupport::RawSocketServer;
using testsupport::RefusingPort;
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

std::string gzipped(const std::string& bytes)
{
    z_stream stream{};
    // 15 window bits + 16: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (code != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::string okResponse(const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

std::string requestLine(const std::string& head)
{
    return head.substr(0, head.find("\r\n"));
}

const std::string earlierPage = "earlier page\0\x82\xA0 kept\n"s;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The local servers are reached directly even where the environment names a proxy.
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void TearDown() override
    {
        FB::HTTPCLOSE(1);
        FB::setProgressCallback(nullptr);
        FB::internal::setTimeouts(FB::internal::defaultTimeouts());
    }

    // The three calls of one run, on connection 1.
    static FB::GetResult fetch(const std::string& host, std::string_view path,
                               FB::Scheme scheme = FB::Scheme::Http,
                               std::string_view localFile = "work.html")
    {
        EXPECT_EQ(FB::HTTPOPEN(1, host, scheme), 0);
        FB::GetResult result = FB::HTTPGET(1, path, localFile, 0);
        EXPECT_EQ(FB::HTTPCLOSE(1), 0);
        return result;
    }

    // A failed download leaves the earlier work.html byte for byte, and no temporary file.
    static void expectEarlierPageKept()
    {
        EXPECT_EQ(readFile("work.html"), earlierPage);
        EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    }

    testsupport::ScratchDirectory scratch_;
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
    const FB::GetResult result = fetch(server.hostText(), "/page.html");
    ::umask(previousMask);

    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.reason, "");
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

    ASSERT_TRUE(result.ok) << result.reason;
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
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.ok, c.reason.empty());
        if (c.reason.empty()) {
            EXPECT_EQ(readFile("work.html"), "body of " + std::to_string(c.status));
            EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
        } else {
            expectEarlierPageKept();
        }
    }
}

TEST_F(HttpClientTest, RefusedConnectionFailsWithItsReason)
{
    RefusingPort refusing;
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(refusing.hostText(), "/page.html");

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.reason.find("Failed to connect to 127.0.0.1 port " +
                                 std::to_string(refusing.port())),
              std::string::npos)
        << result.reason;
    expectEarlierPageKept();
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

    const FB::GetResult result = fetch(server.hostText(), "/old.html");

    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(readFile("work.html"), "moved here");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/old.html");
    EXPECT_EQ(requests[1].target, "/new/page.html");
}

TEST_F(HttpClientTest, RedirectLoopFailsAfterTenRedirects)
{
    LocalHttpServer server;
    server.get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.start();
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(server.hostText(), "/loop");

    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find("Maximum (10) redirects followed"), std::string::npos)
        << result.reason;
    EXPECT_EQ(server.requests().size(), 11u);
    expectEarlierPageKept();
}

TEST_F(HttpClientTest, RedirectToAProtocolOtherThanHttpIsRefused)
{
    RefusingPort ftpPort;
    LocalHttpServer server;
    server.get("/away", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("ftp://" + ftpPort.hostText() + "/page.html");
    });
    server.start();
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(server.hostText(), "/away");

    EXPECT_FALSE(result.ok);
    // Refused before any connection is tried: an attempt would fail with "Failed to connect".
    EXPECT_NE(result.reason.find("ftp"), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason.find("Failed to connect"), std::string::npos) << result.reason;
    expectEarlierPageKept();
}

TEST_F(HttpClientTest, BodyCutShortOfItsLengthFails)
{
    RawSocketServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(server.hostText(), "/page.html");

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_NE(result.reason.find("transfer closed with 90 bytes remaining to read"),
              std::string::npos)
        << result.reason;
    expectEarlierPageKept();
}

TEST_F(HttpClientTest, ServerThatNeverAnswersIsAbandoned)
{
    FB::internal::Timeouts shortened;
    shortened.stalled = std::chrono::seconds(1);
    FB::internal::setTimeouts(shortened);
    RawSocketServer server(RawSocketServer::neverAnswers);
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(server.hostText(), "/page.html");

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.reason.find("Less than 1 bytes/sec transferred the last 1 seconds"),
              std::string::npos)
        << result.reason;
    EXPECT_EQ(server.requestHeads().size(), 1u);
    expectEarlierPageKept();
}

TEST_F(HttpClientTest, WriteErrorIsReportedAndLeavesTheEarlierFile)
{
    LocalHttpServer server;
    const std::string body(256 * 1024, 'x');
    server.get("/big.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    writeFile("work.html", earlierPage);

    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    FB::GetResult result;
    {
        testsupport::FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.applied());
        result = fetch(server.hostText(), "/big.html");
    }

    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find("cannot write work.html:"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("File too large"), std::string::npos) << result.reason;
    expectEarlierPageKept();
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

    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find("missing/work.html"), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find("No such file or directory"), std::string::npos) << result.reason;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(namesIn(".").empty());
}

TEST_F(HttpClientTest, RequestLineCarriesEveryTypedByteWithoutSplittingTheRequest)
{
    struct Case {
        std::string typedPath;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"index.html", "/index.html"},
        {"/", "/"},
        {"/dir name/a\r\nX-Injected: 1\x82\xA0.html",
         "/dir%20name/a%0D%0AX-Injected:%201%82%A0.html"},
        {"/nul\0\t\x1F\x7F\xFF.html"s, "/nul%00%09%1F%7F%FF.html"},
        {"/cgi?u=/p/q&v=%41~", "/cgi?u=/p/q&v=%41~"},
    };
    RawSocketServer server(okResponse("ok"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const FB::GetResult result = fetch(server.hostText(), c.typedPath);
        EXPECT_TRUE(result.ok) << result.reason;
        const auto heads = server.requestHeads();
        ASSERT_FALSE(heads.empty());
        EXPECT_EQ(requestLine(heads.back()), "GET " + c.target + " HTTP/1.1");
        EXPECT_EQ(heads.back().find("\r\nX-Injected"), std::string::npos);
    }
    EXPECT_EQ(server.requestHeads().size(), cases.size());
}

TEST_F(HttpClientTest, UserAgentNamesTovanelAndItsVersion)
{
    RawSocketServer server(okResponse("ok"));

    const FB::GetResult result = fetch(server.hostText(), "/");

    ASSERT_TRUE(result.ok) << result.reason;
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
        const FB::GetResult result = fetch(typed, "/page.html");
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(result.reason.find_first_of("\r\n\t"), std::string::npos) << result.reason;
    }
    EXPECT_TRUE(server.requestHeads().empty());
    EXPECT_TRUE(namesIn(".").empty());
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsUsed)
{
    RawSocketServer proxy(okResponse("through the proxy"));
    ::setenv("http_proxy", ("http://" + proxy.hostText()).c_str(), 1);

    const FB::GetResult result = fetch("pages.tovanel.test", "/page.html");
    ::unsetenv("http_proxy");

    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(readFile("work.html"), "through the proxy");
    const auto heads = proxy.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(requestLine(heads[0]), "GET http://pages.tovanel.test/page.html HTTP/1.1");
}

TEST_F(HttpClientTest, GzipEncodedBodyLandsDecoded)
{
    std::string page;
    for (int i = 0; i < 500; ++i)
        page += "<img src=\"pictures/p" + std::to_string(i) + ".jpg\">\n";
    page += "\x82\xA0\0end"s;
    RawSocketServer server(okResponse(gzipped(page), "Content-Encoding: gzip\r\n"));

    const FB::GetResult result = fetch(server.hostText(), "/page.html");

    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(readFile("work.html"), page);
    const auto heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("\r\nAccept-Encoding: "), std::string::npos) << heads[0];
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

    const FB::GetResult unopened = FB::HTTPGET(7, "/page.html", "work.html", 0);
    EXPECT_FALSE(unopened.ok);
    EXPECT_EQ(unopened.reason, "connection 7 is not open");

    EXPECT_EQ(FB::HTTPOPEN(1, first.hostText()), 0);
    EXPECT_EQ(FB::HTTPOPEN(1, second.hostText()), -1);  // the first host stays
    const FB::GetResult fetched = FB::HTTPGET(1, "/page.html", "work.html", 0);
    ASSERT_TRUE(fetched.ok) << fetched.reason;
    EXPECT_EQ(readFile("work.html"), "first");
    EXPECT_EQ(FB::HTTPCLOSE(1), 0);
    EXPECT_EQ(FB::HTTPCLOSE(1), -1);

    const FB::GetResult closed = FB::HTTPGET(1, "/page.html", "work.html", 0);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.reason, "connection 1 is not open");
    EXPECT_TRUE(second.requests().empty());
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

TEST_F(HttpClientTest, EmptyHostFailsWithoutARequest)
{
    const FB::GetResult result = fetch("", "/a/b.html");

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "the address names no host");
    EXPECT_TRUE(namesIn(".").empty());
}

TEST_F(HttpClientTest, ProgressCallbackIsCalledWhileTheBodyArrives)
{
    static int calls = 0;
    calls = 0;
    FB::setProgressCallback([] { ++calls; });
    LocalHttpServer server;
    const std::string body(4 * 1024 * 1024, 'p');
    server.get("/big.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();

    const FB::GetResult result = fetch(server.hostText(), "/big.html");

    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(readFile("work.html").size(), body.size());
    EXPECT_GT(calls, 0);
}

TEST_F(HttpClientTest, HttpsIsFetchedOverTls)
{
    // A plain-HTTP server cannot take part in a TLS handshake, so the TLS layer reports the failure.
    LocalHttpServer server;
    server.get("/page.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "text/html");
    });
    server.start();
    writeFile("work.html", earlierPage);

    const FB::GetResult result = fetch(server.hostText(), "/page.html", FB::Scheme::Https);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.reason.find("SSL"), std::string::npos) << result.reason;
    EXPECT_TRUE(server.requests().empty());
    expectEarlierPageKept();
}

}  // namespace
