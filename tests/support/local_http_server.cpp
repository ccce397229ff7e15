/*
 * Serves canned HTTP on loopback for tests, at two levels: a cpp-httplib server with routes and
 * optional TLS, and a plain socket server that hands each connection to a script or leaves it
 * unanswered. Both run on a thread of their own and keep what clients sent in a list under a
 * mutex, so a test can read it while the server runs. The raw server and its connections also
 * share a wake pipe: one byte written by the destructor ends whatever wait the thread is in.
 * Certificates come from the openssl command, made once per process in a temporary folder.
 */
#include "tests/support/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace testkit {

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
    // The port was 0 at bind, so the kernel's choice is known only to the socket: getsockname
    // writes it over `address`, in network byte order.
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throwSystemError("getsockname");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void writeTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Runs one openssl command in `directory`; throws with what it printed when it fails.
void runOpenssl(const std::string& directory, const std::string& arguments)
{
    const std::string log = directory + "/openssl.log";
    // The cd lets `arguments` name files relative to the folder. They are pasted in unquoted, so
    // the shell splits them into words.
    const std::string command =
        "cd '" + directory + "' && openssl " + arguments + " >'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(log);
        const std::string printed{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        throw std::runtime_error("openssl " + arguments + " failed: " + printed);
    }
}

// The request settings for every key and certificate made here, so nothing depends on the
// machine's own openssl.cnf.
constexpr const char* requestConfig = R"(
[req]
distinguished_name = name
prompt = no
x509_extensions = authority
[name]
CN = Tovanel Test CA
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

// -nodes leaves the private key unencrypted: openssl asks for no passphrase here, and the server
// can load the key without one.
constexpr const char* newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

// ---- TestCertificates

const TestCertificates& TestCertificates::get()
{
    // Made at the first call and shared by the whole process, so the openssl runs are paid for
    // once. The folder goes when statics are destroyed at exit, and the paths handed out are good
    // only until then.
    static const TestCertificates certificates;
    return certificates;
}

// The order matters: request.cnf is read by every later req command, and the authority's key and
// certificate must exist before issue() can sign with them.
TestCertificates::TestCertificates()
{
    // mkdtemp writes the name it chose over the X's in place, hence a string that can be modified.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovanel-test-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throwSystemError("mkdtemp");
    directory_ = pattern;
    writeTextFile(directory_ + "/request.cnf", requestConfig);
    runOpenssl(directory_, "req -config request.cnf -x509 " + std::string(newKey) +
                               " -keyout authority.key -out authority.pem -days 2");
    authorityFile_ = directory_ + "/authority.pem";
    // Clients match an address against IP entries and a name against DNS entries, so both kinds
    // are listed. The serials differ because one authority must not issue the same number twice.
    loopback_ = issue("loopback", 2, "IP:127.0.0.1, IP:::1, DNS:localhost");
    otherName_ = issue("other", 3, "DNS:other.tovanel.test");
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// Makes a key and a signing request, then has the authority sign it. The extensions are given at
// the signing step through the .ext file, and -subj replaces the CN that request.cnf sets for the
// authority.
TlsIdentity TestCertificates::issue(const std::string& name, int serial,
                                    const std::string& subjectAltNames) const
{
    writeTextFile(directory_ + "/" + name + ".ext",
                  "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = " +
                      subjectAltNames + "\n");
    runOpenssl(directory_, "req -config request.cnf -new " + std::string(newKey) + " -keyout " +
                               name + ".key -out " + name + ".csr -subj /CN=" + name);
    runOpenssl(directory_, "x509 -req -in " + name + ".csr -CA authority.pem -CAkey authority.key" +
                               " -set_serial " + std::to_string(serial) + " -days 2 -extfile " +
                               name + ".ext -out " + name + ".pem");
    return {directory_ + "/" + name + ".pem", directory_ + "/" + name + ".key"};
}

// ---- LocalHttpServer

namespace {

// Sends the body a handler staged byte for byte. A cpp-httplib built with compression (as Debian
// 13's is) codes a text body for a client that offers codings, even one the handler coded itself;
// a body given by a provider of known length goes out as it is, with every version.
void sendAsStaged(httplib::Response& response)
{
    const std::string type = response.get_header_value("Content-Type");
    if (response.body.empty() || type.empty())
        return;  // nothing that could be coded
    // The provider runs after the handler has returned, so the bytes need an owner that outlives
    // this call: the lambda's shared pointer keeps them until the response drops it.
    auto body = std::make_shared<const std::string>(std::move(response.body));
    response.body.clear();
    response.headers.erase("Content-Type");  // the provider sets it again
    response.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        });
}

}  // namespace

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>())
{
    recordRequests();
}

LocalHttpServer::LocalHttpServer(const TlsIdentity& tls)
{
    // Checked before it becomes server_: httplib reports an unusable certificate or key only
    // through is_valid().
    auto secure =
        std::make_unique<httplib::SSLServer>(tls.certificateFile.c_str(), tls.keyFile.c_str());
    if (!secure->is_valid())
        throw std::runtime_error("LocalHttpServer: cannot use " + tls.certificateFile);
    server_ = std::move(secure);
    recordRequests();
}

void LocalHttpServer::recordRequests()
{
    // Runs before routing, so requests that match no route are recorded too. Unhandled lets
    // httplib carry on to the routes. It is called on httplib's worker threads, hence the lock.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.target, request.headers});
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LocalHttpServer::~LocalHttpServer()
{
    // Without start() there is no thread to end. Otherwise listen_after_bind() returns only once
    // stop() is called, so stop comes before join.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void LocalHttpServer::get(const std::string& pattern, Handler handler)
{
    // The running server reads its routes from other threads without a lock, so they must be
    // complete before the thread exists.
    if (thread_.joinable())
        throw std::logic_error("LocalHttpServer: add routes before start()");
    server_->Get(pattern, [handler = std::move(handler)](const httplib::Request& request,
                                                         httplib::Response& response) {
        handler(request, response);
        sendAsStaged(response);
    });
}

void LocalHttpServer::start(Loopback where)
{
    if (thread_.joinable())
        throw std::logic_error("LocalHttpServer: started twice");
    address_ = where == Loopback::Ipv6 ? "::1" : loopback;
    // Bound on the caller's thread, so the port is known and a failure is thrown here and not lost
    // in the server thread.
    port_ = server_->bind_to_any_port(address_);
    if (port_ < 0)
        throw std::runtime_error("LocalHttpServer: cannot bind " + address_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that already runs; wait for it, so the destructor cannot miss it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("LocalHttpServer: the server thread did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LocalHttpServer::hostText() const
{
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    if (address_ == "::1")
        return "[::1]:" + std::to_string(port_);
    return loopbackHost(port_);
}

std::vector<ReceivedRequest> LocalHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// ---- RawConnection

std::string RawConnection::target() const
{
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so 4 characters from 4 give "/a?b". A
    // line break also ends the target, for a request line without a version; with no space at all
    // the result is empty.
    const std::size_t from = head_.find(' ');
    if (from == std::string::npos)
        return {};
    const std::size_t to = head_.find_first_of(" \r\n", from + 1);
    return head_.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

bool RawConnection::send(std::string_view bytes)
{
    // Waits for room in the socket or for the stop byte, then sends what fits and drops that much
    // from the front. False means the server is stopping or the connection failed, perhaps after
    // part of the bytes went out.
    while (!bytes.empty()) {
        pollfd watched[2] = {{fd_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Nobody reads the byte out of the pipe, so it stays readable and every later wait sees
        // the stop as well.
        if (watched[1].revents != 0)
            return false;
        // MSG_NOSIGNAL turns a client that hung up into an error instead of a SIGPIPE that would
        // kill the test. MSG_DONTWAIT keeps the waiting in poll, where the stop byte is seen.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool RawConnection::pause(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A negative timeout would make poll wait without end, so a deadline already passed counts
        // as 0. Even then poll looks once for a stop or a hang-up.
        const int ready = ::poll(watched, 2, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[1].revents != 0)
            return false;
        if (ready == 0)
            return true;
        // The client sent more, which is ignored, or hung up.
        char buffer[4096];
        // The bytes must be taken out although nobody wants them: left in the socket, they would
        // make each poll return at once.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
    }
}

void RawConnection::reset()
{
    // Linger on with a time of 0 makes close drop unsent bytes and send a reset instead of the
    // normal end of a connection.
    const linger abortive = {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    // Tells serve() that the descriptor is already closed; the number may by then belong to
    // something else.
    fd_ = -1;
}

// ---- RawSocketServer

RawSocketServer::RawSocketServer(std::optional<std::string> reply)
    : RawSocketServer(reply ? Script([bytes = std::move(*reply)](RawConnection& connection) {
          // An empty reply differs from none: "" sends nothing and serve() then closes the
          // connection, while no reply means no script, and the client is left waiting.
          connection.send(bytes);
      })
                            : Script())
{
}

RawSocketServer::RawSocketServer(Script script)
{
    if (script)
        script_ = std::move(script);
    listener_ = bindLoopback(port_);
    if (::listen(listener_, 16) != 0) {
        ::close(listener_);
        throwSystemError("listen");
    }
    // The destructor does not run when this constructor throws, so each failure closes what was
    // opened before it.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(listener_);
        throwSystemError("pipe");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // Started last, since serve() uses the listener, the pipe and the script from its first step.
    thread_ = std::thread([this] { serve(); });
}

RawSocketServer::~RawSocketServer()
{
    const char stop = 'x';
    while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {}
    // Joined before the descriptors are closed: the thread may still be polling them.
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
        // A client that closed or failed early still gets its entry, with what it had sent,
        // possibly nothing.
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    return head;
}

void RawSocketServer::serve()
{
    // Connections are served one after another on this thread; while a script runs, further
    // clients wait in the listen queue.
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
            // Recorded before the script answers, so a client that has its reply can rely on
            // finding its request in requestHeads(). The lock ends here, leaving the list readable
            // while a long script runs.
            std::lock_guard lock(mutex_);
            heads_.push_back(*head);
        }
        if (script_) {
            // The script gets the pipe's read end too, so its send() and pause() give up when the
            // destructor writes the stop byte.
            RawConnection raw(connection, wakeRead_, *head);
            (*script_)(raw);
            if (raw.fd() >= 0)
                ::close(raw.fd());
        } else {
            // Kept open without a reply until the server ends: closing it now would show the
            // client an end of stream instead of silence.
            silentConnections.push_back(connection);
        }
    }
    for (int connection : silentConnections)
        ::close(connection);
}

// ---- RefusingPort

void reachLocalServersDirectly()
{
    // Changes the environment of the whole process, which is not guarded against other threads
    // reading it, so call this before any are started.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
    ::setenv("no_proxy", "127.0.0.1", 1);
}

RefusingPort::RefusingPort()
{
    // Bound but never listening: the kernel refuses connections to the port, and while the socket
    // is held it gives the number to no other socket that asks for a free one.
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

}  // namespace testkit
