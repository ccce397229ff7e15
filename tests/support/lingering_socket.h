#pragma once
// A TCP socket whose last close would wait: connected on 127.0.0.1 to a listener that never
// accepts nor reads, its buffers full of unsent bytes, and SO_LINGER on for `seconds`. Whoever
// closes the last descriptor of it waits that long (the kernel holds the close until the bytes are
// sent or the time is up), which is what a descriptor slipped to another process can do to it.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace testkit {

class LingeringSocket {
public:
    // Nothing when the system refuses a step; `error` says which.
    static std::optional<LingeringSocket> make(int seconds, std::string& error)
    {
        LingeringSocket made;
        made.listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        // The connection it holds unaccepted takes this buffer: its window closes soon.
        if (made.listener_ >= 0)
            ::setsockopt(made.listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (made.listener_ < 0 ||
            ::bind(made.listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(made.listener_, 1) != 0 ||
            ::getsockname(made.listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error = "cannot listen on 127.0.0.1";
            return std::nullopt;
        }
        made.socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (made.socket_ < 0 ||
            ::setsockopt(made.socket_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0 ||
            ::connect(made.socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = "cannot connect on 127.0.0.1";
            return std::nullopt;
        }
        // Filled until the kernel takes no more, a while after the last it took: the bytes sent
        // meanwhile have filled the peer's window, the rest wait unsent. The listener's side reads
        // nothing.
        ::fcntl(made.socket_, F_SETFL, ::fcntl(made.socket_, F_GETFL) | O_NONBLOCK);
        char bytes[4096] = {};
        for (int refusals = 0; refusals < 5;) {
            if (::send(made.socket_, bytes, sizeof bytes, MSG_NOSIGNAL) > 0) {
                refusals = 0;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = "cannot fill the socket";
                return std::nullopt;
            }
            ++refusals;
            ::usleep(20 * 1000);
        }
        ::fcntl(made.socket_, F_SETFL, ::fcntl(made.socket_, F_GETFL) & ~O_NONBLOCK);
        const linger waits{1, seconds};
        if (::setsockopt(made.socket_, SOL_SOCKET, SO_LINGER, &waits, sizeof waits) != 0) {
            error = "cannot set SO_LINGER";
            return std::nullopt;
        }
        return made;
    }

    LingeringSocket(LingeringSocket&& other) noexcept
        : listener_(other.listener_), socket_(other.socket_)
    {
        other.listener_ = other.socket_ = -1;
    }
    LingeringSocket& operator=(LingeringSocket&&) = delete;
    ~LingeringSocket()
    {
        // The test's own copy goes without waiting.
        if (socket_ >= 0) {
            const linger off{0, 0};
            ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
            ::close(socket_);
        }
        if (listener_ >= 0)
            ::close(listener_);
    }

    int fd() const { return socket_; }
    // Gives the socket's descriptor away: whoever holds the last one now waits at its close.
    int release()
    {
        const int fd = socket_;
        socket_ = -1;
        return fd;
    }

private:
    LingeringSocket() = default;
    int listener_ = -1;
    int socket_ = -1;
};

}  // namespace testkit
