// A download helper that lies: a test program (never shipped) built from the protocol's own code,
// started by the program in the shipped helper's place (a test copies it there). It says it is
// ready, takes the request and the page's file as the real helper does, then reads its script from
// the file beside itself (its own path with ".script"), written by the test for that run, and says
// and does what the script says, one command a line:
//
//   begun [ADDRESS]        Begun, with the address when one is given
//   begun-long N           Begun with "http://h/" and N more bytes
//   ready                  Ready once more
//   write TEXT             TEXT written into the page's file at its end
//   pwrite OFFSET TEXT     TEXT written into the page's file at OFFSET
//   truncate N             the page's file cut to N bytes
//   fallocate N            N bytes allocated to the page's file, its size kept
//   arrived N | arrived    Arrived up to N, or up to the file's size now
//   alive                  Alive
//   write-failed ERRNO     WriteFailed, then the program's answer read
//   stored STATUS          a Result: the page stored
//   failed KIND STATUS TEXT  a Result: a failure (KIND a number, download::FailureKind's)
//   failed-long KIND STATUS N  the same with a reason of N bytes
//   file-failed ERRNO      a Result: the page's file failed, naming /etc/passwd
//   linger-socket          Arrived, with a TCP socket beside it that lingers 45 s over unsent bytes
//   flood-arrived          a byte written and an Arrived for it, without end
//   sleep MS               nothing for MS milliseconds
//   stop-self              SIGSTOP to itself
//   hang                   nothing, until it is ended
//
// TEXT and ADDRESS take \n, \r, \t, \0, \\ and \xHH. After the script it waits, as the real helper
// does, until the program closes its socket or ends it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "link/helper_channel.h"
#include "link/helper_protocol.h"
#include "link/helper_spawn.h"
#include "tests/support/lingering_socket.h"
#include "tests/support/raw_frames.h"

namespace {

using download_helper::Channel;
using download_helper::Message;
using download_helper::OwnedFd;
using namespace download_helper;

[[noreturn]] void quit(int code)
{
    std::_Exit(code);
}

void say(Channel& program, const std::string& message)
{
    if (!program.send(message))
        quit(3);
}

std::string unescaped(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case 'x':
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
            break;
        default: bytes += next;
        }
    }
    return bytes;
}

// The rest of a script line after its word and its first `skip` numbers.
std::string restOf(const std::string& line, int skip)
{
    std::size_t at = line.find(' ');
    for (int i = 0; i < skip && at != std::string::npos; ++i)
        at = line.find(' ', at + 1);
    return at == std::string::npos ? std::string() : unescaped(line.substr(at + 1));
}

std::uint64_t sizeOf(int fd)
{
    struct stat status {};
    ::fstat(fd, &status);
    return static_cast<std::uint64_t>(status.st_size);
}

void writeAll(int fd, const std::string& bytes)
{
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        quit(5);
}

// An Arrived whose frame says it carries no descriptor, with a lingering socket beside it.
void sendLingeringSocket(Channel& program, std::uint64_t end)
{
    std::string problem;
    // Kept for ever, with its listener: while the listener holds the connection unaccepted, the
    // socket's last close waits.
    static std::optional<testkit::LingeringSocket> lingering =
        testkit::LingeringSocket::make(45, problem);
    if (!lingering)
        quit(6);
    const std::string message = encode(Arrived{end});
    const std::string frame =
        testkit::rawFrame(static_cast<std::uint32_t>(message.size()), 0, message);
    if (testkit::sendWithDescriptor(program.fd(), frame, lingering->fd(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size()))
        quit(6);
    // The program's copy is now the last one.
    ::close(lingering->release());
}

void run(const std::string& line, Channel& program, int page)
{
    std::istringstream words(line);
    std::string word;
    words >> word;
    std::int64_t first = 0;
    std::int64_t second = 0;
    if (word.empty() || word[0] == '#')
        return;
    if (word == "begun") {
        const std::string address = restOf(line, 0);
        say(program, encode(Begun{line.find(' ') == std::string::npos
                                      ? std::nullopt
                                      : std::optional<std::string>(address)}));
    } else if (word == "begun-long") {
        words >> first;
        say(program,
            encode(Begun{"http://h/" + std::string(static_cast<std::size_t>(first), 'a')}));
    } else if (word == "ready") {
        say(program, encode(Ready{helper::Confinement{0, true}}));
    } else if (word == "write") {
        writeAll(page, restOf(line, 0));
    } else if (word == "pwrite") {
        words >> first;
        const std::string bytes = restOf(line, 1);
        if (::pwrite(page, bytes.data(), bytes.size(), first) != static_cast<ssize_t>(bytes.size()))
            quit(5);
    } else if (word == "truncate") {
        words >> first;
        if (::ftruncate(page, first) != 0)
            quit(5);
    } else if (word == "fallocate") {
        words >> first;
        if (::fallocate(page, FALLOC_FL_KEEP_SIZE, 0, first) != 0)
            quit(5);
    } else if (word == "arrived") {
        const bool given = static_cast<bool>(words >> first);
        say(program, encode(Arrived{given ? static_cast<std::uint64_t>(first) : sizeOf(page)}));
    } else if (word == "alive") {
        say(program, encode(Alive{}));
    } else if (word == "write-failed") {
        words >> first;
        say(program, encode(WriteFailed{static_cast<int>(first)}));
        Message answer;
        if (program.receive(answer, -1) != Channel::Received::Message)
            quit(3);
    } else if (word == "stored") {
        words >> first;
        say(program, encode(download::Result::stored(first)));
    } else if (word == "failed") {
        words >> first >> second;
        say(program, encode(download::Result::failed(static_cast<download::FailureKind>(first),
                                                     restOf(line, 2), second)));
    } else if (word == "failed-long") {
        std::int64_t bytes = 0;
        words >> first >> second >> bytes;
        // Written as the encoder writes a reason, without the readable form a GetResult makes.
        download::Result result =
            download::Result::failed(static_cast<download::FailureKind>(first), "", second);
        std::string message = encode(result);
        // The reason's length and bytes sit before the status at the message's end.
        const std::string status = message.substr(message.size() - sizeof(std::int64_t));
        message.resize(message.size() - sizeof(std::int64_t) - sizeof(std::uint64_t));
        const auto length = static_cast<std::uint64_t>(bytes);
        message.append(reinterpret_cast<const char*>(&length), sizeof length);
        message.append(static_cast<std::size_t>(bytes), 'r');
        message += status;
        say(program, message);
    } else if (word == "file-failed") {
        words >> first;
        say(program,
            encode(download::Result::fileFailed(
                download::FileStep::Write,
                failures::FileError{"cannot write", "/etc/passwd", static_cast<int>(first)})));
    } else if (word == "linger-socket") {
        sendLingeringSocket(program, sizeOf(page));
    } else if (word == "flood-arrived") {
        for (std::uint64_t end = sizeOf(page) + 1;; ++end) {
            writeAll(page, "f");
            say(program, encode(Arrived{end}));
        }
    } else if (word == "sleep") {
        words >> first;
        ::usleep(static_cast<useconds_t>(first) * 1000);
    } else if (word == "stop-self") {
        ::raise(SIGSTOP);
    } else if (word == "hang") {
        for (;;)
            ::pause();
    } else {
        quit(7);
    }
}

std::string ownPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        quit(8);
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || argc != 2 ||
        std::to_string(::getppid()) != argv[1])
        quit(2);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    Channel program{OwnedFd(controlDescriptor)};
    say(program, encode(Ready{helper::Confinement{0, true}}));
    Message request;
    if (program.receive(request, -1) != Channel::Received::Message || !request.descriptor)
        quit(4);
    // Read only now: a helper started ahead of a run serves the script that run's test wrote.
    std::ifstream script(ownPath() + ".script");
    for (std::string line; std::getline(script, line);)
        run(line, program, request.descriptor.get());
    Message more;
    while (program.receive(more, -1) == Channel::Received::Message) {}
    quit(0);
}
