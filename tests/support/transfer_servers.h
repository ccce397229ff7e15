#pragma once
// The servers a download meets beyond plain HTTP/1.1, each on 127.0.0.1 on a free port, started by
// the object and ended when it goes:
//
//   Http2Server h2(folder);           // nghttpd over TLS (the loopback certificate): HTTP/2 only
//   SocksProxy socks;                 // microsocks; socks.address() is "socks5h://127.0.0.1:<port>"
//   socks.connections();              // "127.0.0.1:8080" for each connection it made, in order
//   TlsFront front(proxy.port());     // TLS (the loopback certificate) in front of a TCP port,
//   front.address();                  // as an https proxy: "https://127.0.0.1:<port>"
//
// nghttpd answers nothing but HTTP/2, so a page that comes from it came over HTTP/2. Each throws
// std::runtime_error when it cannot start. Link tovanel_testkit.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scratch_directory.h"

namespace testkit {

class Http2Server {
public:
    // Serves the files of `folder` at their names.
    explicit Http2Server(const std::filesystem::path& folder);
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    std::string hostText() const;  // "127.0.0.1:<port>"

private:
    ScratchDirectory logs_{ScratchDirectory::Enter::No};
    ChildProcess process_;
    int port_ = -1;
};

class SocksProxy {
public:
    SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    std::string address() const;  // "socks5h://127.0.0.1:<port>"
    // The destinations it connected its clients to so far, "host:port" each, in order.
    std::vector<std::string> connections() const;

private:
    ScratchDirectory logs_{ScratchDirectory::Enter::No};
    ChildProcess process_;
    int port_ = -1;
};

class TlsFront {
public:
    explicit TlsFront(int targetPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::string address() const;  // "https://127.0.0.1:<port>"
    // How many TLS connections it took and passed on.
    int connections() const { return connections_; }

private:
    void serve();
    void relay(int client);

    int target_;
    int listener_ = -1;
    int port_ = -1;
    int wake_[2] = {-1, -1};
    void* context_ = nullptr;  // SSL_CTX
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread thread_;
};

}  // namespace testkit
