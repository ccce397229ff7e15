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
//   LocalHttpServer secure(TestCertificates::get().loopback());  // the same over https
//   server.start(LocalHttpServer::Loopback::Ipv6);                // on [::1]
//
//   RawSocketServer raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");  // cut short
//   RawSocketServer silent(RawSocketServer::neverAnswers);                     // accepts, then nothing
//   RawSocketServer drip([](RawConnection& c) { while (c.pause(200ms) && c.send("x")) {} });
//   raw.requestHeads();                           // each request's bytes up to the blank line
//
//   RefusingPort refusing;                        // a port where connections are refused
//
// A request is recorded before it is answered, so once a client call has returned, the server has
// recorded what that call sent. Link tovanel_testkit.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as it stood in the request line, not decoded
    httplib::Headers headers;
};

// A server's certificate and its key, as PEM files.
struct TlsIdentity {
    std::string certificateFile;
    std::string keyFile;
};

// A certificate authority made for this test process with the openssl command, and two server
// certificates it signed, as files in a temporary directory that goes when the process ends. No
// system trusts the authority: a client trusts it only when pointed at authorityFile().
class TestCertificates {
public:
    // Made on first use; throws std::runtime_error when the openssl command fails.
    static const TestCertificates& get();

    const std::string& authorityFile() const { return authorityFile_; }
    // For 127.0.0.1, ::1 and localhost.
    const TlsIdentity& loopback() const { return loopback_; }
    const TlsIdentity& otherName() const { return otherName_; }  // for other.tovanel.test only

    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

private:
    TestCertificates();
    TlsIdentity issue(const std::string& name, int serial,
                      const std::string& subjectAltNames) const;

    std::string directory_;
    std::string authorityFile_;
    TlsIdentity loopback_;
    TlsIdentity otherName_;
};

class LocalHttpServer {
public:
    using Handler = httplib::Server::Handler;

    LocalHttpServer();                                 // plain HTTP
    explicit LocalHttpServer(const TlsIdentity& tls);  // https, presenting that certificate
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Answers GET requests whose path matches `pattern` (a regular expression over the decoded
    // path, as cpp-httplib takes it; groups land in Request::matches). The body the handler sets
    // goes out byte for byte, never coded by the server. Only before start().
    void get(const std::string& pattern, Handler handler);

    enum class Loopback { Ipv4, Ipv6 };

    // Binds 127.0.0.1 (or ::1) on a free port and starts answering; throws std::runtime_error when
    // it cannot.
    void start(Loopback where = Loopback::Ipv4);

    int port() const { return port_; }
    // "127.0.0.1:<port>" (or "[::1]:<port>"), a host text for FB::HTTPOPEN.
    std::string hostText() const;

    std::vector<ReceivedRequest> requests() const;

private:
    void recordRequests();

    std::unique_ptr<httplib::Server> server_;
    std::string address_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// One accepted connection of a RawSocketServer, for a script that stages a fault byte by byte.
class RawConnection {
public:
    RawConnection(int fd, int wakeRead, std::string head)
        : fd_(fd), wakeRead_(wakeRead), head_(std::move(head))
    {
    }

    // The request's bytes up to and including the blank line.
    const std::string& head() const { return head_; }
    // The target in the request line ("GET <target> HTTP/1.1").
    std::string target() const;

    // False once the client has gone or the server is told to stop.
    bool send(std::string_view bytes);
    // Waits, ignoring what the client sends; false as soon as the client hangs up or the server
    // is told to stop meanwhile.
    bool pause(std::chrono::milliseconds duration);
    // Ends the connection with a reset (RST) instead of an orderly close.
    void reset();

    int fd() const { return fd_; }

private:
    int fd_;
    int wakeRead_;
    std::string head_;
};

// Speaks bytes, not HTTP, for faults a real server will not stage. For each connection it reads the
// request head (up to the blank line) and records it; then it writes `reply`, or runs `script`, and
// closes the connection; or, built with neverAnswers, keeps the connection open and silent until
// the server goes. Connections are served one after the other. Listens from its constructor on.
class RawSocketServer {
public:
    using Script = std::function<void(RawConnection&)>;
    static constexpr std::nullopt_t neverAnswers = std::nullopt;

    explicit RawSocketServer(std::optional<std::string> reply);
    explicit RawSocketServer(Script script);
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer&) = delete;
    RawSocketServer& operator=(const RawSocketServer&) = delete;

    int port() const { return port_; }
    std::string hostText() const;

    std::vector<std::string> requestHeads() const;

private:
    void serve();
    std::optional<std::string> readHead(int connection);

    std::optional<Script> script_;  // nothing: never answers
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// Has the download reach the local servers directly even where the environment names a proxy:
// unsets the proxy variables libcurl reads and names 127.0.0.1 in no_proxy, for the process.
void reachLocalServersDirectly();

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

}  // namespace testkit
