// The tinyproxy fixture the proxy tests go through: a plain libcurl transfer through it reaches
// the page's server and is logged, a tunnel too, and with BasicAuth it refuses a request without
// the credentials.

#include "tests/support/local_http_server.h"
#include "tests/support/local_proxy_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testkit::LocalHttpServer;
using testkit::LocalProxyServer;

// The outcome of one transfer. The code and the status are separate answers: a plain request the
// proxy refuses still ends with CURLE_OK, and only the status, 407, shows the refusal.
struct Transfer {
    CURLcode code = CURLE_OK;
    // Stays a long because curl_easy_getinfo writes the response code through a pointer to long.
    long status = 0;
    std::string body;
};

// Makes one blocking GET of the address by way of the proxy. An https address needs authorityFile
// when its certificate comes from the test authority; left empty, libcurl keeps its own default
// authorities.
Transfer fetchThrough(const std::string& proxy, const std::string& address,
                      const std::string& authorityFile = "")
{
    Transfer transfer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // Setting this takes the place of a no_proxy environment variable, which could otherwise send
    // a loopback request straight to the page's server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!authorityFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, authorityFile.c_str());
    // The unary plus turns the lambda into a plain function pointer, since a closure object cannot
    // go through this variadic call. Returning anything but the full byte count would make libcurl
    // abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
            static_cast<std::string*>(body)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.body);
    transfer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.status);
    curl_easy_cleanup(curl);
    return transfer;
}

void servePage(LocalHttpServer& server)
{
    server.get("/a.html", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"a.jpg\">", "text/html");
    });
    server.start();
}

TEST(LocalProxyServer, LogsEachRequestItForwardsPlainOrTunnelled)
{
    LocalHttpServer page;
    servePage(page);
    LocalHttpServer securePage(testkit::TestCertificates::get().loopback());
    servePage(securePage);
    LocalProxyServer proxy;

    Transfer plain = fetchThrough(proxy.address(), "http://" + page.hostText() + "/a.html");
    EXPECT_EQ(plain.code, CURLE_OK);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "<img src=\"a.jpg\">");
    Transfer tunnelled =
        fetchThrough(proxy.address(), "https://" + securePage.hostText() + "/a.html",
                     testkit::TestCertificates::get().authorityFile());
    EXPECT_EQ(tunnelled.code, CURLE_OK);
    EXPECT_EQ(tunnelled.body, "<img src=\"a.jpg\">");

    // For plain HTTP the proxy sees the full URL. For https it sees only the CONNECT with host and
    // port, as the path travels encrypted. The lines stand in the order of the two fetches.
    EXPECT_EQ(proxy.requestLines(),
              (std::vector<std::string>{"GET http://" + page.hostText() + "/a.html HTTP/1.1",
                                        "CONNECT " + securePage.hostText() + " HTTP/1.1"}));
    EXPECT_EQ(page.requests().size(), 1u);
    EXPECT_EQ(securePage.requests().size(), 1u);
}

TEST(LocalProxyServer, WithBasicAuthOnlyARequestWithTheCredentialsGoesPast)
{
    LocalHttpServer page;
    servePage(page);
    const LocalProxyServer::BasicAuth alice{"alice", "s3cret"};
    LocalProxyServer proxy(alice);
    const std::string address = "http://" + page.hostText() + "/a.html";

    Transfer refused = fetchThrough(proxy.address(), address);
    EXPECT_EQ(refused.code, CURLE_OK);
    EXPECT_EQ(refused.status, 407);
    // The 407 came from the proxy itself, so nothing reached the page's server.
    EXPECT_TRUE(page.requests().empty());
    // libcurl 7.88 reads a tunnel refused with 407 as a failed CONNECT.
    LocalHttpServer securePage(testkit::TestCertificates::get().loopback());
    servePage(securePage);
    EXPECT_EQ(fetchThrough(proxy.address(), "https://" + securePage.hostText() + "/a.html").code,
              CURLE_RECV_ERROR);
    EXPECT_TRUE(securePage.requests().empty());

    Transfer admitted = fetchThrough(proxy.addressWith(alice), address);
    EXPECT_EQ(admitted.code, CURLE_OK);
    EXPECT_EQ(admitted.status, 200);
    EXPECT_EQ(page.requests().size(), 1u);
    // Refused requests are logged too: the plain one, the CONNECT and the admitted one make three.
    // libcurl sends Basic credentials with its first request, so the admitted fetch adds one line,
    // not two.
    EXPECT_EQ(proxy.requestLines().size(), 3u);
}

}  // namespace
