/*
 * Runs a real tinyproxy for the lifetime of an object. The constructor writes a configuration,
 * starts the child and polls its log until it reports that it listens, trying up to five ports.
 * Only then is port_ set, which the two address methods put into their URLs. requestLines() later
 * reads the same log the constructor polled, so the log's path and level serve both start-up and
 * the tests' checks.
 */
#include "tests/support/local_proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testkit {

namespace {

using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listens on at this moment. tinyproxy binds it itself and ends at
// once when another program took it first; then the caller tries again.
int freshLoopbackPort()
{
    // The address keeps port 0, which lets the kernel pick a free port at bind; getsockname then
    // reads back which one. The socket is closed before the number is returned, since tinyproxy
    // has to bind that port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

// Whether tinyproxy's log says it listens: it writes that only once its own socket is bound.
bool listening(const std::string& log)
{
    // A log that does not exist yet fails to open, the loop never runs, and the answer is simply
    // "not yet".
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        if (line.find("Accepting connections.") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

LocalProxyServer::LocalProxyServer(std::optional<BasicAuth> auth)
{
    const std::string configuration = (directory_.path() / "tinyproxy.conf").string();
    const std::string log = (directory_.path() / "tinyproxy.log").string();
    const std::string errors = (directory_.path() / "tinyproxy.stderr").string();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freshLoopbackPort();
        // A log left by the previous attempt could already hold the line listening() looks for,
        // and would make this attempt seem ready too early.
        std::filesystem::remove(log);
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before tinyproxy reads it.
        std::ofstream(configuration)
            << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\n"
            << "LogFile \"" << log << "\"\nLogLevel Info\n"
            << "MaxClients 50\nAllow 127.0.0.1\n"
            << (auth ? "BasicAuth " + auth->user + " " + auth->password + "\n" : "");
        SpawnOptions options;
        options.stderrPath = errors;
        std::string error;
        // In the foreground (-d), so that it is this process's child and ends with the object.
        if (!process_.start({"tinyproxy", "-d", "-c", configuration}, environmentWithout({}, {}),
                            options, error))
            throw std::runtime_error(error);
        // A child that has ended, as when its port was taken, leaves the loop at once; one that
        // stays silent gets 5 seconds.
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             process_.running() && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            if (listening(log)) {
                port_ = port;
                return;
            }
        }
        process_.end();
    }
    std::ifstream stderrFile(errors);
    throw std::runtime_error("tinyproxy did not start: " +
                             std::string(std::istreambuf_iterator<char>(stderrFile), {}));
}

std::string LocalProxyServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalProxyServer::addressWith(const BasicAuth& credentials) const
{
    return "http://" + credentials.user + ":" + credentials.password +
           "@127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LocalProxyServer::requestLines() const
{
    // "CONNECT   Dec 19 14:41:32.983 [21842]: Request (file descriptor 5): GET http://... HTTP/1.1"
    constexpr std::string_view marker = "]: Request (file descriptor ";
    std::vector<std::string> lines;
    std::ifstream log(directory_.path() / "tinyproxy.log");
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const std::size_t start = line.find("): ", at + marker.size());
        if (start != std::string::npos)
            lines.push_back(line.substr(start + 3));
    }
    return lines;
}

}  // namespace testkit
