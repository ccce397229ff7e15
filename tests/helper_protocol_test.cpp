// The messages between the program and its download helper: every message reads back as it was
// written, and a message cut anywhere, with a byte more, with a value out of its range, or sent the
// other way is refused, never misread.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "link/helper_protocol.h"

namespace {

using namespace download_helper;

download::Request everySetting()
{
    download::Request request;
    request.url = "https://u:p%41@[::1]:8443/d/%E8?q=1";
    request.host = "[::1]";
    request.port = "8443";
    request.settings.timeouts.connect = std::chrono::seconds(5);
    request.settings.timeouts.stalled = std::chrono::seconds(7);
    request.settings.pageSizeLimit = 65536;
    request.settings.certificateAuthorities = "-----BEGIN CERTIFICATE-----\n\0x\n";
    request.settings.connectTo = "a.test:80:127.0.0.1:8080";
    // Routes in their order, a direct one among them.
    request.proxy.routes = {"http://u:p@proxy.test:3128", "", "socks5h://[::1]:1080"};
    request.proxy.noProxy = "127.0.0.1,localhost";
    request.fileSizeLimit = 64 * 1024;
    return request;
}

TEST(HelperProtocol, TheRequestReadsBackWithEverySetting)
{
    for (const bool withOptions : {true, false}) {
        download::Request sent = everySetting();
        if (!withOptions) {
            sent.proxy = {};
            sent.fileSizeLimit.reset();
        }
        const auto decoded = decodeFromProgram(encode(sent));
        ASSERT_TRUE(decoded);
        const auto* request = std::get_if<download::Request>(&*decoded);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->url, sent.url);
        EXPECT_EQ(request->host, sent.host);
        EXPECT_EQ(request->port, sent.port);
        const download::Settings& got = request->settings;
        EXPECT_EQ(got.timeouts.connect, sent.settings.timeouts.connect);
        EXPECT_EQ(got.timeouts.stalled, sent.settings.timeouts.stalled);
        EXPECT_EQ(got.pageSizeLimit, sent.settings.pageSizeLimit);
        EXPECT_EQ(got.certificateAuthorities, sent.settings.certificateAuthorities);
        EXPECT_EQ(got.connectTo, sent.settings.connectTo);
        EXPECT_EQ(request->proxy.routes, sent.proxy.routes);
        EXPECT_EQ(request->proxy.noProxy, sent.proxy.noProxy);
        EXPECT_EQ(request->fileSizeLimit, sent.fileSizeLimit);
    }
}

// What a result read back holds, compared whole.
std::string shapeOf(const download::Result& result)
{
    if (const download::DownloadFailure* failed = result.failure())
        return "failed " + std::to_string(static_cast<int>(failed->kind)) + " " + failed->reason +
               " " + std::to_string(failed->status);
    if (const download::PageFileFailure* file = result.fileFailure())
        return "file " + std::to_string(static_cast<int>(file->step)) + " " + file->error.action +
               "|" + file->error.file + "|" + std::to_string(file->error.number) +
               (file->error.readOnlyTarget ? " read-only" : "") +
               (file->error.folderGone ? " folder-gone" : "") + " " + std::to_string(file->status);
    return "stored " + std::to_string(result.status());
}

TEST(HelperProtocol, EachMessageReadsBackAsSent)
{
    const std::vector<download::Result> results = {
        download::Result::stored(203),
        download::Result::failed(download::FailureKind::CutShort, "transfer closed with 90 bytes",
                                 200),
        // A file failure travels as its step and errno: the program names the file itself.
        download::Result::fileFailed(download::FileStep::Write, failures::FileError{"", "", EFBIG},
                                     200),
    };
    for (const download::Result& sent : results) {
        const auto decoded = decodeFromHelper(encode(sent));
        ASSERT_TRUE(decoded);
        const auto* result = std::get_if<download::Result>(&*decoded);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(shapeOf(*result), shapeOf(sent));
    }
    const auto named = decodeFromHelper(encode(download::Result::fileFailed(
        download::FileStep::Write, failures::FileError{"cannot write", "/etc/passwd", EIO, true},
        0)));
    ASSERT_TRUE(named && std::holds_alternative<download::Result>(*named));
    EXPECT_EQ(shapeOf(std::get<download::Result>(*named)), "file 0 ||5 0");

    const auto ready = decodeFromHelper(encode(Ready{helper::Confinement{7, true}}));
    ASSERT_TRUE(ready && std::holds_alternative<Ready>(*ready));
    const auto& applied = std::get<helper::Confinement>(std::get<Ready>(*ready).confinement);
    EXPECT_EQ(applied.landlockAbi, 7);
    EXPECT_TRUE(applied.seccomp);
    // Without the filter, the kernel's refusal comes along for the program's words.
    const auto unfiltered = decodeFromHelper(encode(Ready{helper::Confinement{3, false, EFAULT}}));
    ASSERT_TRUE(unfiltered && std::holds_alternative<Ready>(*unfiltered));
    const auto& partly = std::get<helper::Confinement>(std::get<Ready>(*unfiltered).confinement);
    EXPECT_EQ(partly.landlockAbi, 3);
    EXPECT_FALSE(partly.seccomp);
    EXPECT_EQ(partly.seccompRefusal, EFAULT);
    const helper::ConfinementFailure refusal{helper::ConfinementFailure::Kind::SystemFileUnreadable,
                                             "open", "/etc/hosts", EACCES};
    const auto notReady = decodeFromHelper(encode(Ready{refusal}));
    ASSERT_TRUE(notReady && std::holds_alternative<Ready>(*notReady));
    const auto& failure =
        std::get<helper::ConfinementFailure>(std::get<Ready>(*notReady).confinement);
    EXPECT_EQ(helper::describe(failure), helper::describe(refusal));

    const auto begun = decodeFromHelper(encode(Begun{"http://h/%E8/"}));
    ASSERT_TRUE(begun && std::holds_alternative<Begun>(*begun));
    EXPECT_EQ(std::get<Begun>(*begun).finalAddress, "http://h/%E8/");
    const auto arrived = decodeFromHelper(encode(Arrived{1ull << 33}));
    ASSERT_TRUE(arrived && std::holds_alternative<Arrived>(*arrived));
    EXPECT_EQ(std::get<Arrived>(*arrived).end, 1ull << 33);
    const auto writeFailed = decodeFromHelper(encode(WriteFailed{ENOSPC}));
    ASSERT_TRUE(writeFailed && std::holds_alternative<WriteFailed>(*writeFailed));
    EXPECT_EQ(std::get<WriteFailed>(*writeFailed).errorNumber, ENOSPC);
    const auto retry = decodeFromProgram(encode(WriteAnswer{}));
    ASSERT_TRUE(retry && std::holds_alternative<WriteAnswer>(*retry));
    EXPECT_FALSE(std::get<WriteAnswer>(*retry).failure);
    const auto giveUp = decodeFromProgram(encode(WriteAnswer{ENOSPC}));
    ASSERT_TRUE(giveUp && std::holds_alternative<WriteAnswer>(*giveUp));
    EXPECT_EQ(std::get<WriteAnswer>(*giveUp).failure, ENOSPC);
    const auto alive = decodeFromHelper(encode(Alive{}));
    EXPECT_TRUE(alive && std::holds_alternative<Alive>(*alive));
}

TEST(HelperProtocol, ACutPaddedForgedOrMisdirectedMessageIsRefused)
{
    struct Sent {
        std::string bytes;
        bool fromHelper;
    };
    const std::vector<Sent> messages = {
        {encode(everySetting()), false},
        {encode(WriteAnswer{EIO}), false},
        {encode(Alive{}), true},
        {encode(Ready{helper::Confinement{2, false}}), true},
        {encode(Begun{"http://h/"}), true},
        {encode(Arrived{10}), true},
        {encode(download::Result::failed(download::FailureKind::HttpStatus, "HTTP 404 Not Found",
                                         404)),
         true},
    };
    const auto decodes = [](const std::string& bytes, bool fromHelper) {
        return fromHelper ? decodeFromHelper(bytes).has_value()
                          : decodeFromProgram(bytes).has_value();
    };
    for (const Sent& message : messages) {
        SCOPED_TRACE(static_cast<int>(message.bytes.front()));
        EXPECT_TRUE(decodes(message.bytes, message.fromHelper));
        EXPECT_FALSE(decodes(message.bytes, !message.fromHelper));
        EXPECT_FALSE(decodes(message.bytes + '\0', message.fromHelper));
        for (std::size_t cut = 0; cut < message.bytes.size(); ++cut)
            EXPECT_FALSE(decodes(message.bytes.substr(0, cut), message.fromHelper)) << cut;
    }

    // A failure kind past the last one, a flag that is neither 0 nor 1, a tag of no message.
    std::string pastKinds = encode(download::Result::failed(download::FailureKind::Other, "x"));
    pastKinds[2] = static_cast<char>(static_cast<int>(download::FailureKind::Other) + 1);
    EXPECT_FALSE(decodeFromHelper(pastKinds));
    std::string badFlag = encode(Ready{helper::Confinement{1, true}});
    // The seccomp flag, before the eight bytes of the refusal's errno.
    ASSERT_EQ(badFlag[badFlag.size() - 9], '\x01');
    badFlag[badFlag.size() - 9] = '\x02';
    EXPECT_FALSE(decodeFromHelper(badFlag));
    EXPECT_FALSE(decodeFromHelper(std::string(1, '\x7F')));
    EXPECT_FALSE(decodeFromProgram(std::string()));
}

}  // namespace
