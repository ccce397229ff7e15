/*
 * Answers DNS questions from a fixed table of names, one datagram at a time on a background
 * thread. Each datagram is parsed, its name recorded and looked up, and the reply sent back to
 * where it came from. The recorded names are shared with the caller's thread under a mutex, and an
 * atomic flag ends the loop.
 */
#include "tests/support/tiny_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace testkit {

namespace {

constexpr std::uint16_t typeA = 1;
constexpr std::uint16_t classInternet = 1;
constexpr int headerBytes = 12;
// Flags of a reply: a response, recursion desired and available; the low four bits the code.
constexpr std::uint16_t replyFlags = 0x8180;
constexpr std::uint16_t noSuchName = 3;

[[noreturn]] void throwSystemError(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// High byte first; the caller makes sure that at + 1 is inside. The unsigned casts keep bytes from
// 0x80 up from being sign-extended.
std::uint16_t readShort(const std::string& bytes, std::size_t at)
{
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

void appendShort(std::string& bytes, std::uint16_t value)
{
    bytes += char(value >> 8);
    bytes += char(value & 0xff);
}

struct Question {
    std::string name;     // lower-cased, dots between the labels
    std::size_t end = 0;  // the offset after its type and class
    std::uint16_t type = 0;
};

// The first question of a query; nothing when the bytes do not hold one (compressed names do not
// occur in questions from a resolver).
std::optional<Question> readQuestion(const std::string& query)
{
    if (query.size() < headerBytes || readShort(query, 4) == 0)
        return std::nullopt;
    Question question;
    std::size_t at = headerBytes;
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = std::uint8_t(query[at]);
        // A length above 63 is no plain label, and a label has to end inside the query, or the
        // loop below would read past it.
        if (length > 63 || at + 1 + length > query.size())
            return std::nullopt;
        if (!question.name.empty())
            question.name += '.';
        for (std::size_t i = 0; i < length; ++i)
            question.name += char(std::tolower(std::uint8_t(query[at + 1 + i])));
        at += 1 + length;
    }
    // The closing zero, type and class take five bytes; a name that reached the end without its
    // zero fails here too. For a.b the zero is at offset 16, so end is 21.
    if (at + 5 > query.size())
        return std::nullopt;
    question.type = readShort(query, at + 1);
    question.end = at + 5;
    return question;
}

}  // namespace

TinyDnsServer::TinyDnsServer(const std::string& address, std::map<std::string, std::string> names)
    : names_(std::move(names))
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        throwSystemError("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        ::close(socket_);
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // The close may change errno, which the message is made from.
        const int error = errno;
        ::close(socket_);
        errno = error;
        throwSystemError("bind " + address + ":53");
    }
    // Started last, when the socket is bound and the members serve() uses exist.
    thread_ = std::thread([this] { serve(); });
}

TinyDnsServer::~TinyDnsServer()
{
    // The thread checks the flag between waits of up to 50 ms. The socket is closed only after the
    // join, because the thread uses it until then.
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

std::vector<std::string> TinyDnsServer::questions() const
{
    std::lock_guard lock(mutex_);
    return questions_;
}

std::string TinyDnsServer::answer(const std::string& query)
{
    const std::optional<Question> question = readQuestion(query);
    if (!question)
        return {};
    {
        // Recorded before the lookup, so unknown names and repeated questions are listed too.
        std::lock_guard lock(mutex_);
        questions_.push_back(question->name);
    }
    const auto known = names_.find(question->name);
    // A known name asked for another type, or whose address text does not parse, gets a reply
    // without an answer record.
    in_addr address{};
    const bool answered = known != names_.end() && question->type == typeA &&
                          inet_pton(AF_INET, known->second.c_str(), &address) == 1;
    std::string reply = query.substr(0, 2);  // the query's id
    appendShort(reply, known == names_.end() ? replyFlags | noSuchName : replyFlags);
    appendShort(reply, 1);  // the question, repeated
    appendShort(reply, answered ? 1 : 0);
    appendShort(reply, 0);
    appendShort(reply, 0);
    // Copied as sent, so the letters keep their case; whatever follows the first question is left
    // out.
    reply += query.substr(headerBytes, question->end - headerBytes);
    if (answered) {
        // Gives 0xc00c, a pointer to offset 12, where the repeated question begins with its name.
        appendShort(reply, 0xc000 | headerBytes);  // the question's name
        appendShort(reply, typeA);
        appendShort(reply, classInternet);
        appendShort(reply, 0);
        appendShort(reply, 1);  // one second to live
        appendShort(reply, 4);
        // inet_pton stored the address in network byte order, so its bytes go out as they lie in
        // memory.
        reply.append(reinterpret_cast<const char*>(&address), 4);
    }
    return reply;
}

void TinyDnsServer::serve()
{
    while (!stopping_) {
        // A short wait, so that the server hears it is to stop without a wake-up of its own.
        pollfd readable{socket_, POLLIN, 0};
        // A time-out and a failed poll both lead back to the stop flag.
        if (::poll(&readable, 1, 50) <= 0)
            continue;
        char buffer[512];
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n <= 0)
            continue;
        const std::string reply = answer(std::string(buffer, std::size_t(n)));
        if (!reply.empty())
            ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                     peerLength);
    }
}

}  // namespace testkit
