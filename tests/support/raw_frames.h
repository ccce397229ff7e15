#pragma once
// Bytes on a unix socket as a peer of the download helper's link could put them there, written by
// hand rather than through download_helper::Channel, so that a test (or a test program) can send
// what the link itself never would: a frame whose flag lies about its descriptor, a descriptor
// beside any piece of a frame, a descriptor to a datagram socket by its path. Header only: test
// programs that link nothing of the test kit include it too.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace testkit {

// A frame as the link lays it out: `length` (4 bytes, the machine's byte order), then `carries`
// (1: a descriptor comes with the frame, 0: none; anything else is neither), then `bytes`. The
// length is the caller's, so that it can say other than what follows.
inline std::string rawFrame(std::uint32_t length, char carries, std::string_view bytes)
{
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += carries;
    frame.append(bytes);
    return frame;
}

// One sendmsg of `bytes` with `descriptor` beside them (SCM_RIGHTS), to the socket's peer, or to
// the socket at `to` (`toLength` bytes of it) when one is given; sendmsg's own result, errno as it
// left it.
inline ssize_t sendWithDescriptor(int socket, std::string_view bytes, int descriptor, int flags = 0,
                                  const sockaddr_un* to = nullptr, socklen_t toLength = 0)
{
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    if (to != nullptr) {
        header.msg_name = const_cast<sockaddr_un*>(to);
        header.msg_namelen = toLength;
    }
    header.msg_iov = &piece;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &descriptor, sizeof descriptor);
    return ::sendmsg(socket, &header, flags);
}

}  // namespace testkit
