#include "link/helper_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace download_helper {

namespace {

// The most descriptors one message can carry (the kernel's SCM_MAX_FD): room for all of them, so
// that none is dropped by the kernel on the receiver's way out of recvmsg, where its close would
// run on the receiver's own thread.
constexpr std::size_t mostDescriptorsAtOnce = 253;

// Closes descriptors nobody asked for without waiting on them: a socket's linger is switched off
// first (its close would otherwise wait for its unsent bytes, up to the time its sender chose),
// and the closes run on a thread of their own, for whatever else a close may wait on (a socket
// whose sender sets its linger again meanwhile, a file on a slow file system).
void closeWithoutWaiting(std::vector<int> descriptors)
{
    for (const int fd : descriptors) {
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0) {
            const linger off{0, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        }
    }
    try {
        std::thread([descriptors = std::move(descriptors)] {
            for (const int fd : descriptors)
                ::close(fd);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: their lingers are off, so the closes do not wait for a peer.
        for (const int fd : descriptors)
            ::close(fd);
    }
}

}  // namespace

void OwnedFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::optional<std::pair<Channel, Channel>> Channel::pair(failures::FileError& error)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = failures::FileError{"cannot make", "socketpair", errno};
        return std::nullopt;
    }
    return std::pair<Channel, Channel>(Channel(OwnedFd(ends[0])), Channel(OwnedFd(ends[1])));
}

bool Channel::send(std::string_view bytes, int descriptor)
{
    if (bytes.size() > maxMessageBytes) {
        errno = EMSGSIZE;
        return false;
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += descriptor >= 0 ? '\1' : '\0';
    frame.append(bytes);

    std::size_t sent = 0;
    while (sent < frame.size()) {
        iovec piece{frame.data() + sent, frame.size() - sent};
        msghdr header{};
        header.msg_iov = &piece;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // The descriptor goes with the frame's first bytes, so it has arrived by the time the
        // frame is whole.
        if (descriptor >= 0 && sent == 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
        }
        const ssize_t written = ::sendmsg(socket_.get(), &header, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

bool Channel::takeBuffered(Message& into, bool& refused)
{
    std::uint32_t length = 0;
    constexpr std::size_t headerBytes = sizeof length + 1;
    if (buffer_.size() < headerBytes)
        return false;
    std::memcpy(&length, buffer_.data(), sizeof length);
    const char carries = buffer_[sizeof length];
    if (length > maxMessageBytes || (carries != '\0' && carries != '\1')) {
        refused = true;
        return false;
    }
    if (buffer_.size() < headerBytes + length)
        return false;
    into.descriptor.reset();
    if (carries == '\1') {
        // Its descriptor came with the read that brought the frame's first bytes.
        if (descriptors_.empty()) {
            refused = true;
            return false;
        }
        into.descriptor = std::move(descriptors_.front());
        descriptors_.pop_front();
    }
    into.bytes.assign(buffer_, headerBytes, length);
    buffer_.erase(0, headerBytes + length);
    return true;
}

Channel::Received Channel::readMore(int timeoutMs)
{
    pollfd ready{socket_.get(), POLLIN, 0};
    for (;;) {
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;  // the callers' time-outs are short, so a restarted wait is bounded
        if (polled < 0)
            return Received::Broken;
        if (polled == 0)
            return Received::TimedOut;
        break;
    }
    char data[64 * 1024];
    iovec piece{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptorsAtOnce)] = {};
    msghdr header{};
    header.msg_iov = &piece;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        got = ::recvmsg(socket_.get(), &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return Received::Broken;
    // Descriptors arrive in the order they were sent, each no later than its frame's first bytes.
    std::vector<int> unasked;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
            if (refusesDescriptors_)
                unasked.push_back(fd);
            else
                descriptors_.emplace_back(fd);
        }
    }
    if (!unasked.empty()) {
        closeWithoutWaiting(std::move(unasked));
        errno = EPROTO;
        return Received::Refused;
    }
    // A read is made only when no whole message waits, so at most the unfinished message's
    // descriptor waits before it; and a read brings at most one more, since the system ends a read
    // at the first piece that carries descriptors. More than two waiting, or more than the room
    // made for them, comes from a peer that is not ours, sending a message in pieces to fill this
    // process's descriptor table. Those that came are closed with the channel.
    if ((header.msg_flags & MSG_CTRUNC) != 0 || descriptors_.size() > 2) {
        errno = EPROTO;
        return Received::Refused;
    }
    if (got == 0)
        return buffer_.empty() ? Received::Closed : Received::Broken;
    buffer_.append(data, static_cast<std::size_t>(got));
    return Received::Message;
}

Channel::Received Channel::receive(Message& into, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        bool refused = false;
        if (takeBuffered(into, refused))
            return Received::Message;
        if (refused) {
            errno = EPROTO;
            return Received::Refused;
        }
        int left = -1;
        if (timeoutMs >= 0) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
        const Received read = readMore(left);
        if (read != Received::Message)
            return read;
    }
}

}  // namespace download_helper
