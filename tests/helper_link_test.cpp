// The program's link to its download helper: the message bytes, the socket that carries them with
// a descriptor beside one, and the helper's start with nothing of the program's but what it is
// given. Real sockets and a real child process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/helper_channel.h"
#include "link/helper_spawn.h"
#include "link/helper_wire.h"
#include "tests/support/lingering_socket.h"
#include "tests/support/raw_frames.h"

namespace {

using download_helper::Channel;
using download_helper::Message;
using download_helper::OwnedFd;
using download_helper::WireReader;
using download_helper::WireWriter;
using Received = Channel::Received;
using testkit::rawFrame;

TEST(HelperWire, ReadsBackWhatWasWrittenAndRefusesWhatIsCutOrLeftOver)
{
    WireWriter writer;
    writer.u8(7);
    writer.u32(0xDEADBEEF);
    writer.u64(1ull << 40);
    writer.i64(-2);
    writer.text(std::string("a\0b", 3));
    writer.optionalText(std::nullopt);
    writer.optionalText("https://h/%E8/");
    const std::string bytes = writer.bytes();

    WireReader whole(bytes);
    EXPECT_EQ(whole.u8(), 7);
    EXPECT_EQ(whole.u32(), 0xDEADBEEF);
    EXPECT_EQ(whole.u64(), 1ull << 40);
    EXPECT_EQ(whole.i64(), -2);
    EXPECT_EQ(whole.text(), std::string("a\0b", 3));
    EXPECT_EQ(whole.optionalText(), std::nullopt);
    EXPECT_EQ(whole.optionalText(), std::optional<std::string>("https://h/%E8/"));
    EXPECT_TRUE(whole.finished());

    // Every cut of the message fails somewhere in the same reads, never reads past its end.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        WireReader part(std::string_view(bytes).substr(0, cut));
        part.u8(), part.u32(), part.u64(), part.i64(), part.text(), part.optionalText(),
            part.optionalText();
        EXPECT_FALSE(part.ok());
    }
    const std::string withMore = bytes + "x";
    WireReader longer(withMore);
    longer.u8(), longer.u32(), longer.u64(), longer.i64(), longer.text(), longer.optionalText(),
        longer.optionalText();
    EXPECT_TRUE(longer.ok());
    EXPECT_FALSE(longer.finished());

    // A text whose length runs past the message, and a presence byte other than 0 or 1.
    WireWriter forged;
    forged.u64(1000);
    forged.text("short");
    WireReader past(forged.bytes());
    past.text();
    EXPECT_FALSE(past.ok());
    const std::string badPresence(1, '\x02');
    WireReader presence(badPresence);
    presence.optionalText();
    EXPECT_FALSE(presence.ok());
}

// What a file descriptor names, as /proc shows it.
std::string fileNamedBy(int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

TEST(HelperChannel, MessagesArriveWholeInOrderWithTheirDescriptor)
{
    failures::FileError error;
    auto ends = Channel::pair(error);
    ASSERT_TRUE(ends) << failures::describe(error);
    Channel& sender = ends->first;
    Channel& receiver = ends->second;
    const std::vector<std::string> messages = {"", "a", std::string(100 * 1024, 'b'),
                                               std::string(3 * 1024 * 1024, 'c'), "after"};
    const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    // Sent from another thread while the reader reads, as the two processes do: a large message
    // fills the socket's buffer and is read in many pieces.
    std::thread writer([&] {
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_TRUE(sender.send(messages[i], i == 3 || i == 4 ? file : -1));
    });
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        Message message;
        ASSERT_EQ(receiver.receive(message, 5000), Received::Message);
        EXPECT_EQ(message.bytes, messages[i]);
        EXPECT_EQ(static_cast<bool>(message.descriptor), i == 3 || i == 4);
        if (message.descriptor) {
            EXPECT_EQ(fileNamedBy(message.descriptor.get()), fileNamedBy(file));
            EXPECT_NE(message.descriptor.get(), file);
            EXPECT_EQ(::fcntl(message.descriptor.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        }
    }
    writer.join();
    ::close(file);
    Message none;
    EXPECT_EQ(receiver.receive(none, 0), Received::TimedOut);
}

TEST(HelperChannel, APeerThatGoesIsToldApartFromOneThatBreaksAMessage)
{
    failures::FileError error;
    {
        auto ends = Channel::pair(error);
        ASSERT_TRUE(ends) << failures::describe(error);
        ASSERT_TRUE(ends->first.send("whole"));
        ends->first.release();  // the peer ends between messages
        Message message;
        ASSERT_EQ(ends->second.receive(message, 1000), Received::Message);
        EXPECT_EQ(ends->second.receive(message, 1000), Received::Closed);
    }
    // A peer that hangs up inside a message broke it; one that sends what no peer of ours sends
    // is refused.
    const std::vector<std::pair<std::string, Received>> broken = {
        {rawFrame(10, 0, "cut"), Received::Broken},      // ends inside a message
        {std::string("\x01\x00", 2), Received::Broken},  // ends inside a length
        {rawFrame(download_helper::maxMessageBytes + 1, 0, "x"),
         Received::Refused},                       // a length past the bound
        {rawFrame(1, 1, "x"), Received::Refused},  // says it carries a descriptor and brings none
        {rawFrame(1, 2, "x"), Received::Refused},  // neither carries nor does not
    };
    for (const auto& [bytes, expected] : broken) {
        SCOPED_TRACE(bytes.size());
        auto ends = Channel::pair(error);
        ASSERT_TRUE(ends) << failures::describe(error);
        OwnedFd peer = ends->first.release();
        ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        peer.reset();
        Message message;
        EXPECT_EQ(ends->second.receive(message, 1000), expected);
    }

    // A peer that sends one frame in pieces, a descriptor with each, as one that meant to fill the
    // program's descriptor table would: refused at the third descriptor waiting, not held until
    // the frame is whole.
    auto ends = Channel::pair(error);
    ASSERT_TRUE(ends) << failures::describe(error);
    OwnedFd peer = ends->first.release();
    const auto sendPiece = [&](const std::string& bytes) {
        return testkit::sendWithDescriptor(peer.get(), bytes, peer.get()) ==
               static_cast<ssize_t>(bytes.size());
    };
    ASSERT_TRUE(sendPiece(rawFrame(8, 1, "")));
    for (int piece = 0; piece < 8; ++piece)
        ASSERT_TRUE(sendPiece("x"));
    Message message;
    EXPECT_EQ(ends->second.receive(message, 1000), Received::Refused);
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        count += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    return count;
}

// The program's end takes no descriptor: one sent anyway, a socket whose close would wait a
// minute for its unsent bytes among them, is refused and closed without the receiver waiting on
// it, and it does not stay open.
TEST(HelperChannel, AnEndThatTakesNoDescriptorClosesOneWithoutWaitingOnIt)
{
    std::string problem;
    std::optional<testkit::LingeringSocket> lingering = testkit::LingeringSocket::make(60, problem);
    ASSERT_TRUE(lingering) << problem;
    failures::FileError error;
    auto ends = Channel::pair(error);
    ASSERT_TRUE(ends) << failures::describe(error);
    Channel& helper = ends->first;
    Channel& program = ends->second;
    program.refuseDescriptors();

    // Sent beside a frame that says it carries none, and beside one that says it does.
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed);
        const int descriptor = ::dup(lingering->fd());
        ASSERT_GE(descriptor, 0);
        if (framed) {
            ASSERT_TRUE(helper.send("arrived", descriptor));
        } else {
            // The frame's own flag says no descriptor; the descriptor rides beside it anyway.
            const std::string frame = testkit::rawFrame(1, 0, "x");
            ASSERT_EQ(testkit::sendWithDescriptor(helper.fd(), frame, descriptor),
                      static_cast<ssize_t>(frame.size()));
        }
        ::close(descriptor);
    }
    // The last descriptor of the socket but those in flight: whoever closes them last would wait.
    const int given = lingering->release();
    const linger stillOn{1, 60};
    ASSERT_EQ(::setsockopt(given, SOL_SOCKET, SO_LINGER, &stillOn, sizeof stillOn), 0);
    ::close(given);  // the socket is not lingering here yet: its in-flight copies keep it open
    const std::size_t before = openDescriptors();

    for (int refused = 0; refused < 2; ++refused) {
        Message message;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(program.receive(message, 5000), Received::Refused);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
            << "the receiver waited on the refused descriptor's close";
        EXPECT_FALSE(message.descriptor);
    }
    // Closed on the closer's thread, at once, since its linger was switched off.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         openDescriptors() > before && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(openDescriptors(), before);
}

// The probe's report, "name=value" per line; repeated names gather their values.
std::multimap<std::string, std::string> reportLines(const std::string& report)
{
    std::multimap<std::string, std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return lines;
}

TEST(HelperSpawn, TheHelperGetsItsSocketAndNothingElseOfTheProgram)
{
    // A descriptor the program holds without close-on-exec, as it may inherit some.
    const int leaked = ::open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // A signal the program ignores and one it blocks must not stay so in the helper.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, &before);

    download_helper::SpawnError error;
    auto helper = download_helper::spawnHelper(HELPER_SPAWN_PROBE, {"ONLY=this"}, error);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::signal(SIGXFSZ, previous);
    ::close(leaked);
    ASSERT_TRUE(helper) << failures::describe(error);

    Message message;
    ASSERT_EQ(helper->channel.receive(message, 10000), Received::Message);
    const auto status = download_helper::reapHelper(helper->pid, 10000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const auto report = reportLines(message.bytes);
    const auto value = [&report](const std::string& name) {
        const auto found = report.find(name);
        return found == report.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(value("parent"), std::to_string(::getpid()));
    EXPECT_EQ(value("ppid"), std::to_string(::getpid()));
    EXPECT_EQ(value("pgid-is-own"), "1");
    EXPECT_EQ(value("variables"), "1");
    EXPECT_EQ(value("env"), "ONLY=this");
    EXPECT_EQ(value("sigterm-blocked"), "0");
    EXPECT_EQ(value("sigxfsz-default"), "1");
    // 0-2 on /dev/null, 3 the socket, and the directory the probe lists them with.
    std::vector<std::string> descriptors;
    for (const auto& [name, target] : report)
        if (name.starts_with("fd "))
            descriptors.push_back(name.substr(3) + " " + target);
    ASSERT_EQ(descriptors.size(), 5u) << message.bytes;
    EXPECT_EQ(descriptors[0], "0 /dev/null");
    EXPECT_EQ(descriptors[1], "1 /dev/null");
    EXPECT_EQ(descriptors[2], "2 /dev/null");
    EXPECT_TRUE(descriptors[3].starts_with("3 socket:")) << descriptors[3];
    EXPECT_TRUE(descriptors[4].starts_with("4 /proc/")) << descriptors[4];
}

TEST(HelperSpawn, AHelperThatCannotBeStartedSaysWhy)
{
    download_helper::SpawnError error;
    EXPECT_FALSE(download_helper::spawnHelper("/nonexistent/helper", {}, error));
    EXPECT_EQ(error.file, "/nonexistent/helper");
    EXPECT_EQ(error.number, ENOENT);
}

}  // namespace
