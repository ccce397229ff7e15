#pragma once
// One end of the socket between the program and its download helper: whole messages over a Unix
// stream socket, each a 32-bit length, a byte that says whether a descriptor travels with it, and
// its bytes; so a message can carry an open descriptor
// (SCM_RIGHTS: the page's file, which the helper writes into without naming any path). A stream
// rather than datagrams, so a message's size is bounded by nothing but maxMessageBytes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "failures/file_error.h"

namespace download_helper {

// An open descriptor, closed when its owner goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// No message of the protocol comes near this; a length past it is a broken peer.
constexpr std::uint32_t maxMessageBytes = 16 * 1024 * 1024;

struct Message {
    std::string bytes;
    OwnedFd descriptor;  // the descriptor sent with the message, if one was
};

class Channel {
public:
    Channel() = default;
    explicit Channel(OwnedFd socket) : socket_(std::move(socket)) {}

    // Two connected ends, both close-on-exec; nothing and `error` set (the call, its errno) when
    // the system refuses.
    static std::optional<std::pair<Channel, Channel>> pair(failures::FileError& error);

    // The whole message, with `descriptor` (when >= 0) travelling beside its first byte. False,
    // errno set, when the peer is gone or the system refuses; a signal does not cut a message.
    bool send(std::string_view bytes, int descriptor = -1);

    enum class Received { Message, TimedOut, Closed, Broken, Refused };
    // Waits up to `timeoutMs` (-1: without limit) for the next whole message. Closed: the peer
    // hung up between messages; Broken: it hung up inside one, or the system failed (errno set);
    // Refused: it sent what no peer of ours sends (a length past maxMessageBytes, a frame's flag
    // that is neither, a descriptor missing or one too many, a descriptor to an end that takes
    // none).
    Received receive(Message& into, int timeoutMs);

    // This end takes no descriptor (the program's: the protocol sends none its way). One that
    // comes anyway is closed at once, on a thread of its own so that nothing it holds (a socket
    // lingering over unsent bytes) can hold up the caller, and the receive that brought it is
    // Refused.
    void refuseDescriptors() { refusesDescriptors_ = true; }

    int fd() const { return socket_.get(); }
    OwnedFd release() { return std::move(socket_); }

private:
    // Whether a whole message is buffered; moves it into `into` if so.
    bool takeBuffered(Message& into, bool& refused);
    Received readMore(int timeoutMs);

    OwnedFd socket_;
    std::string buffer_;  // from the start of the next message on
    // Descriptors received for messages not yet whole, in the order they came.
    std::deque<OwnedFd> descriptors_;
    bool refusesDescriptors_ = false;
};

}  // namespace download_helper
