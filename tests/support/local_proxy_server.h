#pragma once
// tinyproxy on 127.0.0.1 for tests that go through a real HTTP proxy: started by the object on a
// free port, with a configuration of its own in a temporary directory, plain or asking for a user
// name and password (BasicAuth, answered with 407 without them), and ended when the object goes.
//
//   LocalProxyServer proxy;                                  // plain
//   LocalProxyServer guarded({"alice", "s3cret"});           // 407 without the credentials
//   curl_easy_setopt(curl, CURLOPT_PROXY, proxy.address().c_str());
//   proxy.requestLines();  // {"GET http://127.0.0.1:8080/a.html HTTP/1.1", "CONNECT ..."}
//
// tinyproxy logs the request line of every request sent to it, a plain http request as
// "GET http://host:port/path HTTP/1.1" and a tunnel as "CONNECT host:port HTTP/1.1", before it
// forwards it; one it refuses with 407 is logged too, so what went past it is for the page's server
// to tell. Link tovanel_testkit.

#include "tests/support/child_process.h"
#include "tests/support/scratch_directory.h"

#include <optional>
#include <string>
#include <vector>

namespace testkit {

class LocalProxyServer {
public:
    // tinyproxy's configuration takes letters, digits, "-", "." and "_" in both.
    struct BasicAuth {
        std::string user;
        std::string password;
    };

    // Throws std::runtime_error when tinyproxy cannot be started.
    explicit LocalProxyServer(std::optional<BasicAuth> auth = std::nullopt);
    LocalProxyServer(const LocalProxyServer&) = delete;
    LocalProxyServer& operator=(const LocalProxyServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", as CURLOPT_PROXY takes it.
    std::string address() const;
    // The same with a user name and password in it, as libproxy writes a proxy with them.
    std::string addressWith(const BasicAuth& credentials) const;

    // The request lines tinyproxy has logged so far, in order.
    std::vector<std::string> requestLines() const;

private:
    ScratchDirectory directory_{ScratchDirectory::Enter::No};
    ChildProcess process_;
    int port_ = -1;
};

}  // namespace testkit
