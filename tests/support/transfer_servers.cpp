/*
 * Puts two external server programs and one in-process TLS relay on loopback ports for tests. The
 * two programs bind their ports themselves, so a port number is found first, the child is started
 * with it, and the constructor returns only once a probe connection succeeds. The relay keeps its
 * listening socket from the start and runs one accepting thread plus one thread per client. Those
 * threads share the TLS context and a wake pipe, whose single byte ends them all when the object
 * is destroyed.
 */
#include "tests/support/transfer_servers.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace testkit {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void throwSystemError(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A socket bound to 127.0.0.1 on a port the kernel picks, and that port.
int bindLoopback(int& port)
{
    // Close-on-exec keeps the socket out of child processes, where an inherited copy would hold
    // the port or connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, which lets the kernel choose; getsockname then
    // overwrites it with the real port, in network byte order.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwSystemError("bind 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 that nothing listens on at this moment, for a server that binds it itself.
int freePort()
{
    int port = -1;
    close(bindLoopback(port));
    return port;
}

// Probes with a real connection that is closed at once, so the server sees one client that sends
// nothing. To the SOCKS proxy it names no destination, so it adds nothing to connections().
bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

// Starts `command`, which binds `port`, and waits until it listens there.
void startListening(ChildProcess& process, const std::string& name,
                    const std::vector<std::string>& command, int port,
                    const std::filesystem::path& log)
{
    SpawnOptions options;
    options.stderrPath = log.string();
    std::string error;
    if (!process.start(command, environmentWithout({}, {}), options, error))
        throw std::runtime_error(name + " cannot be started: " + error);
    // The port is tried before the child's state and the time are looked at. A child that exits
    // early, say on a bad option, is reported on the next pass with its log instead of after the
    // full 10 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !accepts(port);) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(name + " does not listen on " + std::to_string(port) + ": " +
                                     readFile(log));
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

Http2Server::Http2Server(const std::filesystem::path& folder) : port_(freePort())
{
    const TlsIdentity& tls = TestCertificates::get().loopback();
    startListening(process_, "nghttpd",
                   {"nghttpd", "--address=127.0.0.1", "--htdocs=" + folder.string(),
                    std::to_string(port_), tls.keyFile, tls.certificateFile},
                   port_, logs_.path() / "nghttpd.log");
}

std::string Http2Server::hostText() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

SocksProxy::SocksProxy() : port_(freePort())
{
    // microsocks writes a line for each connection it makes to its standard error.
    startListening(process_, "microsocks",
                   {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)}, port_,
                   logs_.path() / "microsocks.log");
}

std::string SocksProxy::address() const
{
    return "socks5h://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> SocksProxy::connections() const
{
    std::vector<std::string> destinations;
    std::istringstream lines(readFile(logs_.path() / "microsocks.log"));
    constexpr std::string_view connected = "connected to ";
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find(connected); at != std::string::npos)
            destinations.push_back(line.substr(at + connected.size()));
    return destinations;
}

TlsFront::TlsFront(int targetPort) : target_(targetPort)
{
    const TlsIdentity& tls = TestCertificates::get().loopback();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    context_ = context;
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, tls.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TlsFront: cannot use " + tls.certificateFile);
    listener_ = bindLoopback(port_);
    if (listen(listener_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
        throwSystemError("TlsFront");
    // Started last, because serve() uses the listener, the pipe and the context at once. Clients
    // that connect before it runs wait in the listen queue.
    thread_ = std::thread([this] { serve(); });
}

TlsFront::~TlsFront()
{
    const char byte = 'x';
    // Nobody reads this byte, so the pipe stays readable and wakes serve() and every relay,
    // however many there are.
    if (write(wake_[1], &byte, 1) != 1)
        std::perror("TlsFront");
    // serve() alone adds to relays_, so once it has ended the list can be walked without the lock.
    // Descriptors and context go after the last thread that uses them.
    thread_.join();
    for (std::thread& relay : relays_)
        relay.join();
    for (const int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TlsFront::address() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

void TlsFront::serve()
{
    for (;;) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 && errno != EINTR)
            return;
        if (ready[1].revents != 0)
            return;
        // An interrupted poll leaves both revents at 0 and comes through here to wait again.
        if (ready[0].revents == 0)
            continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

// One connection: TLS with the client, plain TCP to the target, bytes passed both ways until
// either side ends or the front goes.
void TlsFront::relay(int client)
{
    SSL* tls = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(tls, client);
    int target = -1;
    if (SSL_accept(tls) == 1) {
        // Counted after the handshake but before the target is tried: a failed handshake does not
        // count, a refused target does.
        ++connections_;
        target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(target_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (target >= 0 &&
            connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char buffer[16384];
            for (bool open = true; open;) {
                pollfd ready[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could
                // sleep while they wait. With such bytes pending poll is skipped, revents stay 0,
                // and this pass reads only from the client.
                if (SSL_pending(tls) == 0 && poll(ready, 3, -1) < 0 && errno != EINTR)
                    break;
                if (ready[2].revents != 0)
                    break;
                if (SSL_pending(tls) > 0 || ready[0].revents != 0) {
                    const int n = SSL_read(tls, buffer, sizeof buffer);
                    // MSG_NOSIGNAL makes a target that has gone a failed send instead of a
                    // SIGPIPE, which would end the test process. End of stream, an error or a
                    // short send stops both directions.
                    open = n > 0 && send(target, buffer, std::size_t(n), MSG_NOSIGNAL) == n;
                }
                if (open && ready[1].revents != 0) {
                    const ssize_t n = recv(target, buffer, sizeof buffer, 0);
                    open = n > 0 && SSL_write(tls, buffer, int(n)) == n;
                }
            }
        }
    }
    SSL_shutdown(tls);
    SSL_free(tls);
    // SSL_set_fd does not hand over ownership of the descriptor, so SSL_free leaves it open.
    close(client);
    if (target >= 0)
        close(target);
}

}  // namespace testkit
