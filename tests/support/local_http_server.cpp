#include "tests/support/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr const char* loopback = "127.0.0.1";

std::string loopbackHost(int port)
{
    return std::string(loopback) + ":" + std::to_string(port);
}

[[noreturn]] void throwSystemError(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; gives the socket and sets `port`.
int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throwSystemError("bind 127.0.0.1");
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throwSystemError("getsockname");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- LocalHttpServer

LocalHttpServer::LocalHttpServer()
{
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.target, request.headers});
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LocalHttpServer::~LocalHttpServer()
{
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void LocalHttpServer::get(const std::string& pattern, Handler handler)
{
    if (thread_.joinable())
        throw std::logic_error("LocalHttpServer: add routes before start()");
    server_.Get(pattern, std::move(handler));
}

void LocalHttpServer::start()
{
    if (thread_.joinable())
        throw std::logic_error("LocalHttpServer: started twice");
    port_ = server_.bind_to_any_port(loopback);
    if (port_ < 0)
        throw std::runtime_error("LocalHttpServer: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a server that already runs; wait for it, so the destructor cannot miss it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("LocalHttpServer: the server thread did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LocalHttpServer::hostText() const
{
    return loopbackHost(port_);
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// ---- RawSocketServer

RawSocketServer::RawSocketServer(std::optional<std::string> reply) : reply_(std::move(reply))
{
    listener_ = bindLoopback(port_);
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throwSystemError("listen");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(listener_);
        throwSystemError("pipe");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { serve(); });
}

RawSocketServer::~RawSocketServer()
{
    const char stop = 'x';
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {}
    thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::close(listener_);
}

std::string RawSocketServer::hostText() const
{
    return loopbackHost(port_);
}

std::vector<std::string> RawSocketServer::requestHeads() const
{
    std::lock_guard lock(mutex_);
    return heads_;
}

// Gives the bytes up to and including the blank line (or what a client sent before it closed), or
// nothing when the server is told to stop first.
std::optional<std::string> RawSocketServer::readHead(int connection)
{
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd watched[2] = {{connection, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (watched[1].revents != 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

void RawSocketServer::serve()
{
    std::vector<int> silentConnections;
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents != 0)
            break;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        const std::optional<std::string> head = readHead(connection);
        if (!head) {
            ::close(connection);
            break;
        }
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(*head);
        }
        if (reply_) {
            sendAll(connection, *reply_);
            ::close(connection);
        } else {
            silentConnections.push_back(connection);
        }
    }
    for (int connection : silentConnections)
        ::close(connection);
}

// ---- RefusingPort

RefusingPort::RefusingPort()
{
    socket_ = bindLoopback(port_);
}

RefusingPort::~RefusingPort()
{
    ::close(socket_);
}

std::string RefusingPort::hostText() const
{
    return loopbackHost(port_);
}

}  // namespace testsupport
