// The program's reading of its download helper, without processes: sequences of the helper's
// messages, as the real encoder writes them, against the page file's facts, and what the program
// makes of each: the sink told, a write answered, the result taken, or a breach that ends the run.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/fb_internal.h"
#include "http/helper_conversation.h"
#include "link/helper_protocol.h"
#include "listgen/run_messages.h"

namespace {

using namespace download_helper;
using FB::FailureKind;
using FB::GetResult;

// The default for a conversation. It is small so that the table can tell of exactly 1000 bytes,
// which is taken, and then of 1001, which is a breach.
constexpr std::uint64_t limit = 1000;

// A file that holds `size` bytes on the blocks they need.
PageFacts fileOf(std::uint64_t size)
{
    // The size is rounded up to whole 4096-byte blocks: 17 gives (17 + 4095) / 4096 = 1 block, so
    // 4096 allocated, while 0 gives no block at all. An honest page in these tests therefore holds
    // exactly the blocks its bytes need.
    return PageFacts{size, (size + 4095) / 4096 * 4096, 4096};
}

// What a conversation came to, step by step: "begin(-) arrived(5) stop stored 200", or the steps
// up to a "breach: ..." with its words.
struct Outcome {
    std::string steps;
    // Set only when the judging gives a result. It stays empty after a breach and when the
    // messages run out first, so tests check it before they dereference it.
    std::optional<GetResult> result;
};

// `fileSize` is what the file holds while messages are heard, `judgedFile` what it holds at the
// final judging, the same unless a case gives another. An empty `answer` tells the helper to try
// its failed write again; a filled one is the failure the program gives it.
Outcome converse(const std::vector<std::string>& messages, std::uint64_t fileSize,
                 std::optional<PageFacts> judgedFile = std::nullopt,
                 std::optional<failures::FileError> answer = std::nullopt,
                 std::uint64_t sizeLimit = limit)
{
    // The conversation remembers what came before, such as the last arrival and whether the page
    // has begun, so each run needs one of its own.
    Conversation conversation(sizeLimit);
    Outcome outcome;
    const auto note = [&](const std::string& step) {
        outcome.steps += outcome.steps.empty() ? step : " " + step;
    };
    for (const std::string& message : messages) {
        // Every message is heard against the file's final size, not one that grows with the
        // arrivals. An early arrived(5) is thus checked against a file that already holds 17
        // bytes.
        const Verdict verdict = conversation.heard(message, fileOf(fileSize));
        if (const auto* breach = std::get_if<Breach>(&verdict)) {
            note("breach: " + breach->what);
            return outcome;
        }
        // A verdict holds one alternative, so one of these tests at most matches for each message.
        // Only a breach or a stop leaves the loop.
        if (std::holds_alternative<ListenOn>(verdict))
            note("listen");
        if (const auto* begun = std::get_if<TellBegin>(&verdict))
            note("begin(" + begun->finalAddress.value_or("-") + ")");
        if (const auto* arrived = std::get_if<TellArrived>(&verdict))
            note("arrived(" + std::to_string(arrived->end) + ")");
        if (const auto* write = std::get_if<AnswerWrite>(&verdict)) {
            // The answer has to be given before the next message is heard; speaking while a write
            // is unanswered is itself a breach. The step shows the helper's error number first and
            // the program's answer second, as in "28:again" or "28:28".
            const WriteAnswer sent = conversation.answered(answer);
            note("answer(" + std::to_string(write->errorNumber) + ":" +
                 (sent.failure ? std::to_string(*sent.failure) : "again") + ")");
        }
        if (std::holds_alternative<StopAndJudge>(verdict)) {
            note("stop");
            // The second look at the file, with facts of its own. A breach found here comes after
            // "stop" in the steps, which tells it from one found while a message was heard.
            std::variant<GetResult, Breach> judged =
                conversation.judge(judgedFile.value_or(fileOf(fileSize)));
            if (const auto* breach = std::get_if<Breach>(&judged)) {
                note("breach: " + breach->what);
                return outcome;
            }
            // A reference into `judged`, so the result must be moved out into the outcome before
            // this block ends.
            GetResult& result = std::get<GetResult>(judged);
            // A result is a stored page, a download failure or a file failure. The last branch
            // dereferences the file failure unchecked because the first two have been ruled out.
            if (result.ok())
                note("stored " + std::to_string(result.status()));
            else if (const FB::DownloadFailure* failed = result.failure())
                note("failed " + std::to_string(static_cast<int>(failed->kind)) + " " +
                     std::to_string(failed->status));
            else
                note("file " + result.fileFailure()->error.file + " " +
                     std::to_string(result.fileFailure()->error.number));
            outcome.result = std::move(result);
            // Messages listed after the result are never heard here, so the rule against speaking
            // after a result needs a conversation driven by hand.
            return outcome;
        }
    }
    // Marks messages that ran out before any result or breach, so that an unfinished run can't
    // pass for a finished one.
    note("(still talking)");
    return outcome;
}

std::string begun(std::optional<std::string> address = std::nullopt)
{
    return encode(Begun{std::move(address)});
}
std::string arrived(std::uint64_t end)
{
    return encode(Arrived{end});
}
std::string stored(long status = 200)
{
    return encode(GetResult::stored(status));
}
// The reason does not show in the steps, which carry only the kind and status; a test that cares
// about it reads it from the outcome's result.
std::string failed(FailureKind kind, long status = 0, std::string reason = "why")
{
    return encode(GetResult::failed(kind, reason, status));
}
// Gives the kind as the steps print it, so the expected texts hold whatever numbers the
// enumerators have.
std::string kindNumber(FailureKind kind)
{
    return std::to_string(static_cast<int>(kind));
}

TEST(HelperConversation, OnlyAConversationOneDownloadHasIsTaken)
{
    struct Case {
        const char* what;
        std::vector<std::string> messages;
        std::uint64_t fileSize;
        std::string expected;  // the whole outcome, or the start of its breach's words
    };
    const std::string alive = encode(Alive{});
    // Its "breach: " is also what the loop below looks for to choose between comparing a prefix
    // and comparing the whole outcome.
    const std::string breach = "breach: the download helper ";
    // Each breach case is built so that the rule it names is the one broken. The arrival past the
    // limit, for instance, has a file of 1001 bytes, so 1001 told bytes break the limit and not
    // the file's size.
    const std::vector<Case> cases = {
        {"an honest page",
         {alive, begun(), arrived(5), alive, arrived(17), stored()},
         17,
         "listen begin(-) arrived(5) listen arrived(17) stop stored 200"},
        {"an empty page, never begun", {stored(204)}, 0, "stop stored 204"},
        {"a redirected page",
         {begun("https://ex.test:8443/d/p?q"), arrived(3), stored()},
         3,
         "begin(https://ex.test:8443/d/p?q) arrived(3) stop stored 200"},
        {"a 404's body, then its failure",
         {begun(), arrived(9), failed(FailureKind::HttpStatus, 404, "HTTP 404 Not Found")},
         9,
         "begin(-) arrived(9) stop failed " + kindNumber(FailureKind::HttpStatus) + " 404"},
        {"a proxy's 407",
         {failed(FailureKind::ProxyAuthentication, 407)},
         0,
         "stop failed " + kindNumber(FailureKind::ProxyAuthentication) + " 407"},
        {"begun twice", {begun(), begun()}, 0, "begin(-) " + breach + "began the page twice"},
        {"begun after arrived",
         {begun(), arrived(4), begun("http://h/")},
         4,
         "begin(-) arrived(4) " + breach + "began the page twice"},
        {"arrived before begun",
         {arrived(4)},
         4,
         breach + "told of the page's bytes before it began the page"},
        {"arrived going back",
         {begun(), arrived(10), arrived(5)},
         10,
         "begin(-) arrived(10) " + breach + "told the page had arrived up to 5 after 10"},
        {"arrived standing still",
         {begun(), arrived(10), arrived(10)},
         10,
         "begin(-) arrived(10) " + breach + "told the page had arrived up to 10 after 10"},
        {"arrived past the limit",
         {begun(), arrived(limit), arrived(limit + 1)},
         limit + 1,
         "begin(-) arrived(1000) " + breach + "told of 1001 bytes of a page limited to 1000"},
        {"arrived past the file",
         {begun(), arrived(6)},
         5,
         "begin(-) " + breach + "told of 6 bytes in a file of 5"},
        {"stored for a 404",
         {begun(), arrived(3), stored(404)},
         3,
         "begin(-) arrived(3) " + breach + "said a page with the status 404 came whole"},
        {"an HTTP failure for a 200",
         {failed(FailureKind::HttpStatus, 200)},
         0,
         breach + "gave an HTTP failure with the status 200"},
        {"a status HTTP has none of",
         {failed(FailureKind::CutShort, 1000)},
         0,
         breach + "gave a status of 1000"},
        {"ready again",
         {begun(), encode(Ready{helper::Confinement{6, true}})},
         0,
         "begin(-) " + breach + "said it was ready a second time"},
        {"a message of none of the tags",
         {std::string("\x7F", 1)},
         0,
         breach + "sent a message of 1 bytes that is none of a download's"},
        {"a program's message",
         {encode(WriteAnswer{})},
         0,
         breach + "sent a message of 10 bytes that is none of a download's"},
        {"a failed write without its error",
         {begun(), encode(WriteFailed{0})},
         0,
         "begin(-) " + breach + "told of a failed write without its error"},
        {"a file failure never given",
         {begun(), encode(GetResult::fileFailed(FB::FileStep::Write, {"", "/etc/passwd", EIO}))},
         0,
         "begin(-) " + breach + "gave a file failure it was not given"},
        {"a failed write tried again",
         {begun(), encode(WriteFailed{ENOSPC}), arrived(2), stored()},
         2,
         "begin(-) answer(28:again) arrived(2) stop stored 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = converse(c.messages, c.fileSize);
        // A breach case may leave off the end of the breach's words, but the steps before it must
        // match exactly. A case without a breach must match as a whole, so an extra step fails it.
        if (c.expected.find("breach: ") != std::string::npos)
            EXPECT_TRUE(outcome.steps.starts_with(c.expected)) << outcome.steps;
        else
            EXPECT_EQ(outcome.steps, c.expected);
    }

    // The kinds only the program meets: a stop, the helper's own start, confinement and end, the
    // proxy lookup.
    for (const FailureKind kind :
         {FailureKind::Cancelled, FailureKind::HelperNotStarted, FailureKind::HelperEnded,
          FailureKind::HelperMisbehaved, FailureKind::ConfinementMissing,
          FailureKind::ProxyLookupFailed, FailureKind::ProxySettingUnusable}) {
        SCOPED_TRACE(kindNumber(kind));
        // The failure is the first message, so the breach must be the first step too: the kind is
        // refused when heard, before any stop or judging.
        EXPECT_TRUE(
            converse({failed(kind)}, 0)
                .steps.starts_with(breach + "gave a result of a kind only the program gives"));
    }
}

TEST(HelperConversation, APageIsStoredOnlyWhenItsFileHoldsWhatWasToldAndNoMore)
{
    // The messages never vary in the first table; only the file shown at the judging does.
    const std::vector<std::string> honest = {begun(), arrived(10), arrived(17), stored()};
    const std::string breach = "begin(-) arrived(10) arrived(17) stop breach: the download helper ";
    struct Case {
        const char* what;
        PageFacts judged;
        std::string expected;
    };
    // 600 × 1048576 = 629145600 bytes, the number in the expected steps below.
    const std::uint64_t bigPage = 600ull << 20;
    const std::vector<Case> cases = {
        {"as told", fileOf(17), "begin(-) arrived(10) arrived(17) stop stored 200"},
        {"more came than was told: a result before the last arrival", fileOf(30),
         breach + "said the page came whole at 17 bytes in a file of 30"},
        {"cut back after it was told", fileOf(10),
         breach + "said the page came whole at 17 bytes in a file of 10"},
        {"blocks allocated past its bytes", PageFacts{17, 1 << 20, 4096},
         breach + "left 1048576 bytes allocated to a page of 17"},
        {"a block's worth more than its bytes need", PageFacts{17, 8192, 4096},
         breach + "left 8192 bytes allocated to a page of 17"},
        {"on a file system whose blocks are larger", PageFacts{17, 65536, 65536},
         "begin(-) arrived(10) arrived(17) stop stored 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // While the messages are heard the file holds 17 bytes in every case, so arrived(17)
        // passes and only the judging can refuse.
        EXPECT_EQ(converse(honest, 17, c.judged).steps, c.expected);
    }
    // A large page's map of blocks (ext4 writes one more block for a 600 MiB file) is its file
    // system's own; what a fallocate leaves behind it is not.
    const std::vector<std::string> large = {begun(), arrived(bigPage), stored()};
    // Needs the program's own page limit, since the tests' 1000 bytes would end the conversation
    // at the arrival.
    const auto judgedLarge = [&](std::uint64_t allocated) {
        return converse(large, bigPage, PageFacts{bigPage, allocated, 4096}, std::nullopt,
                        FB::internal::defaultPageSizeLimit)
            .steps;
    };
    EXPECT_EQ(judgedLarge(bigPage + 4096), "begin(-) arrived(629145600) stop stored 200");
    // 64 MiB over is 629145600 + 67108864 = 696254464 bytes allocated, far beyond the one spare
    // block accepted above.
    EXPECT_EQ(judgedLarge(bigPage + (64ull << 20)),
              "begin(-) arrived(629145600) stop breach: the download helper left 696254464 bytes "
              "allocated to a page of 629145600");
    // At 4096-byte blocks, 17 bytes may take one block, which is why 8192 was refused above, and
    // an empty page may take none.
    EXPECT_EQ(mostAllocatedBytes(17, 4096), 4096u);
    EXPECT_EQ(mostAllocatedBytes(0, 4096), 0u);
}

TEST(HelperConversation, AFileFailureIsTheOneTheProgramGaveNamingItsOwnFile)
{
    // What the program itself found when it looked into the failed write; its action and file name
    // must reach the user unchanged.
    const failures::FileError given{"cannot write", "work.html", ENOSPC};
    const std::string failedWrite = encode(WriteFailed{ENOSPC});
    // The helper's message names another file and no action, so any of its words that got through
    // would show in the result.
    const auto fileFailure = [](int number) {
        return encode(GetResult::fileFailed(FB::FileStep::Write, {"", "/etc/passwd", number}));
    };

    const Outcome honest = converse({begun(), failedWrite, fileFailure(ENOSPC)}, 0, {}, given);
    // Only the error number has to agree with the answer given. The file name comes from `given`,
    // not from the path the helper sent.
    EXPECT_EQ(honest.steps, "begin(-) answer(28:28) stop file work.html 28");
    // An assertion that ends the test, because the lines below dereference both.
    ASSERT_TRUE(honest.result && honest.result->fileFailure());
    EXPECT_EQ(honest.result->fileFailure()->error.action, "cannot write");
    EXPECT_EQ(downloadFailureReport(*honest.result)->text,
              "ページを取得できませんでした\nディスクの空き容量が足りません");

    // The program gave ENOSPC and the helper reports EIO, so the failure doesn't match although
    // its kind and step do.
    EXPECT_TRUE(converse({begun(), failedWrite, fileFailure(EIO)}, 0, {}, given)
                    .steps.ends_with("breach: the download helper gave a file failure it was "
                                     "not given"));
    // Three bytes told in a file of three would otherwise be in order; here the failure already
    // given is what forbids them.
    EXPECT_TRUE(converse({begun(), failedWrite, arrived(3)}, 3, {}, given)
                    .steps.ends_with("breach: the download helper went on after the failure it "
                                     "was given"));
    EXPECT_TRUE(converse({begun(), failedWrite, stored()}, 0, {}, given)
                    .steps.ends_with("breach: the download helper gave another result than the "
                                     "failure it was given"));

    // Nothing before the answer, nothing after the result.
    Conversation waiting(limit);
    // `converse` answers a failed write at once, so only a conversation driven by hand can leave
    // one unanswered. The failed write is heard even though no page has begun.
    ASSERT_TRUE(std::holds_alternative<AnswerWrite>(waiting.heard(failedWrite, fileOf(0))));
    const Verdict early = waiting.heard(arrived(1), fileOf(1));
    ASSERT_TRUE(std::holds_alternative<Breach>(early));
    EXPECT_EQ(std::get<Breach>(early).what,
              "the download helper spoke before it had the answer to its failed write");
    Conversation over(limit);
    // The result alone closes the conversation; it need not have been judged. Even an Alive,
    // harmless at other times, is then a breach.
    ASSERT_TRUE(std::holds_alternative<StopAndJudge>(over.heard(stored(204), fileOf(0))));
    const Verdict after = over.heard(encode(Alive{}), fileOf(0));
    ASSERT_TRUE(std::holds_alternative<Breach>(after));
    EXPECT_EQ(std::get<Breach>(after).what, "the download helper spoke after its result");
}

TEST(HelperConversation, ABegunAddressMustBeOneTheListCanName)
{
    struct Case {
        std::string address;
        const char* refusal;  // the start of the refusal; nullptr: taken
    };
    const std::vector<Case> cases = {
        {"http://h/dir/", nullptr},
        {"HTTPS://h:8443/d/?q#f", nullptr},
        {"http://u:p@[::1]:80/%E8/", nullptr},
        {"http://\xE4\xBE\x8B\xE3\x81\x88.jp/", nullptr},  // a raw UTF-8 host, as libcurl keeps it
        {"http://h/\nhttp://evil.test/x.jpg", "named an address with the control byte 10"},
        {std::string("http://h/\0x.jpg", 15), "named an address with the control byte 0"},
        {"http://h/\x7F", "named an address with the control byte 127"},
        {"file:///home/u/.ssh/pic.jpg", "named an address that is not http or https"},
        {"ftp://h/", "named an address that is not http or https"},
        {"//h/x", "named an address that is not http or https"},
        {"http:///x/pic.jpg", "named an address whose host cannot be read"},
        {"http://a\\@b/", "named an address whose host cannot be read"},
        {"http://h:0/", "named an address whose host cannot be read"},
        {"http://h/" + std::string(maxAddressBytes - 9, 'a'), nullptr},
        {"http://h/" + std::string(maxAddressBytes - 8, 'a'), "named an address of 102401 bytes"},
        {"http://h/" + std::string(16 << 20, 'a'), "named an address of 16777225 bytes"},
    };
    for (const Case& c : cases) {
        // Cut to 64 bytes so that a failure doesn't print a 16 MiB address.
        SCOPED_TRACE(c.address.substr(0, 64));
        const std::optional<std::string> refused = refusedAddress(c.address);
        if (c.refusal == nullptr) {
            // The refusal is read only when the expectation fails, which is just when there is
            // one.
            EXPECT_FALSE(refused) << *refused;
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->starts_with(c.refusal)) << *refused;
        // A refusal must stay short whatever the address's length, so it can't repeat the address
        // whole.
        EXPECT_LT(refused->size(), 300u);
        // And so the whole conversation ends there.
        EXPECT_TRUE(converse({begun(c.address)}, 0).steps.starts_with("breach: "));
    }
}

TEST(HelperConversation, TheHelpersTextsAreCutAndMadeReadable)
{
    // A 16 MiB reason, and a reason cut inside a character, with a byte that is no UTF-8.
    const std::string huge(16 << 20, 'r');
    const Outcome big = converse({failed(FailureKind::CutShort, 0, huge)}, 0);
    ASSERT_TRUE(big.result && big.result->failure());
    // The reason is cut, not refused: an overlong text from the helper still leaves a usable
    // failure.
    EXPECT_EQ(big.result->failure()->reason, std::string(maxTextBytes, 'r'));

    // One byte of room is left for a character of three. The whole character is dropped, so the
    // text ends one byte below the bound rather than with a broken piece.
    const std::string split = std::string(maxTextBytes - 1, 'a') + "\xE3\x81\x82" + "tail";
    EXPECT_EQ(cappedText(split), std::string(maxTextBytes - 1, 'a'));
    // The invalid byte and the newline each become one "?", so the text stays on one line.
    EXPECT_EQ(cappedText("bad \xFF byte\n"), "bad ? byte?");
    EXPECT_EQ(cappedText("\xE3\x81\x82"), "\xE3\x81\x82");

    const helper::ConfinementFailure failure{helper::ConfinementFailure::Kind::SystemFileUnreadable,
                                             std::string(8192, 's'), "/etc/\xFFhosts", EACCES};
    // The helper's first message is judged apart from any conversation, which treats a Ready as a
    // breach. The texts inside a confinement failure get the same cutting and cleaning.
    const std::variant<Ready, Breach> ready = judgeReady(encode(Ready{failure}));
    ASSERT_TRUE(std::holds_alternative<Ready>(ready));
    const auto& judged = std::get<helper::ConfinementFailure>(std::get<Ready>(ready).confinement);
    EXPECT_EQ(judged.step, std::string(maxTextBytes, 's'));
    EXPECT_EQ(judged.path, "/etc/?hosts");

    const std::variant<Ready, Breach> notReady = judgeReady(begun());
    ASSERT_TRUE(std::holds_alternative<Breach>(notReady));
    // A breach becomes an ordinary failure of a kind the helper may not send itself, so the
    // program's own verdict can't be forged by a message.
    EXPECT_EQ(breachResult(std::get<Breach>(notReady)).failure()->kind,
              FailureKind::HelperMisbehaved);
    EXPECT_EQ(downloadFailureReport(breachResult(std::get<Breach>(notReady)))->text,
              "ページを取得できませんでした\n"
              "ダウンロード用の補助プログラムが正しくない応答を返しました");
}

}  // namespace
