#pragma once
// Servers on 127.0.0.1 for tests that talk real HTTP, each on an ephemeral port and run on a
// background thread that the object starts and stops (RAII).
//
//   LocalHttpServer server;                       // a real HTTP server (cpp-httplib)
//   server.get("/page.html", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content("<img src=\"a.jpg\">", "text/html");
//   });
//   server.start();                               // routes are fixed from here on
//   FB::HTTPOPEN(1, server.hostText());           // "127.0.0.1:<port>"
//   server.requests();                            // what arrived, in order
//
//   RawSocketServer raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");  // cut short
//   RawSocketServer silent(RawSocketServer::neverAnswers);                     // accepts, then nothing
//   raw.requestHeads();                           // each request's bytes up to the blank line
//
//   RefusingPort refusing;                        // a port where connections are refused
//
// A request is recorded before it is answered, so once a client call has returned, the server has
// recorded what that call sent. Link tovanel_test_http_server.

#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as it stood in the request line, not decoded
    httplib::Headers headers;
};

class LocalHttpServer {
public:
    using Handler = httplib::Server::Handler;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Answers GET requests whose path matches `pattern` (a regular expression over the decoded
    // path, as cpp-httplib takes it; groups land in Request::matches). Only before start().
    void get(const std::string& pattern, Handler handler);

    // Binds 127.0.0.1 on a free port and starts answering; throws std::runtime_error when it cannot.
    void start();

    int port() const { return port_; }
    std::string hostText() const;  // "127.0.0.1:<port>", a host text for FB::HTTPOPEN

    std::vector<ReceivedRequest> requests() const;

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// Speaks bytes, not HTTP, for faults a real server will not stage. For each connection it reads the
// request head (up to the blank line) and records it; then it either writes `reply` and closes the
// connection, or, built with neverAnswers, keeps the connection open and silent until the server
// goes. Listens from its constructor on.
class RawSocketServer {
public:
    static constexpr std::nullopt_t neverAnswers = std::nullopt;

    explicit RawSocketServer(std::optional<std::string> reply);
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer&) = delete;
    RawSocketServer& operator=(const RawSocketServer&) = delete;

    int port() const { return port_; }
    std::string hostText() const;

    std::vector<std::string> requestHeads() const;

private:
    void serve();
    std::optional<std::string> readHead(int connection);

    std::optional<std::string> reply_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// A port on 127.0.0.1 that is bound but not listening, so every connection to it is refused, and
// no other program can take it while the object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    std::string hostText() const;

private:
    int socket_ = -1;
    int port_ = -1;
};

}  // namespace testsupport
