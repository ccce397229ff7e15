// The fast scanner core, whole and as a stream fed in chunks of many sizes, against the literal
// walk: a table of pages whose entries are written out, the list's limits, and many random pages on
// which all must agree entry for entry; the stream's read-back of references that span chunks;
// and the list a run writes as the page arrives, byte for byte against the walk's entries
// resolved and written one per line.

#include "listgen/list_writer.h"
#include "listgen/reference_resolver.h"
#include "listgen/reference_scanner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scan_oracle.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

const ExtensionTexts presetBoxes{"jpg", "png", "gif", "", ""};

struct Scanned {
    std::vector<std::string> entries;  // the filled entries only
    ScanResult result;
};

using Scanner = std::function<ScanResult(std::string_view, const ExtensionTexts&, ReferenceList&)>;

// Chunk sizes for the stream: a fixed size, or one of these.
constexpr std::size_t randomChunks = 0;  // from 0 (an empty chunk) to 512 bytes
constexpr std::size_t oneChunk = std::numeric_limits<std::size_t>::max();

std::string chunkingName(std::size_t chunkSize)
{
    if (chunkSize == randomChunks)
        return "stream in random chunks";
    if (chunkSize == oneChunk)
        return "stream in one chunk";
    return "stream in " + std::to_string(chunkSize) + "-byte chunks";
}

// Feeds a page to a stream and answers its read-backs from the page, as the page's file would. A
// read-back of any byte not fed before the chunk at hand is a failure: the file may not hold it
// yet.
struct ChunkedPage {
    std::string_view page;
    std::size_t chunkSize;
    std::size_t readBackBytes = 0;

    std::optional<ScanResult> scan(const ExtensionTexts& boxes, ReferenceList& list)
    {
        std::size_t fed = 0;  // the bytes of the chunks before the one at hand
        ReferenceStream stream(
            boxes, list, [&](std::uint64_t offset, std::size_t length, std::string& into) {
                if (offset > fed || length > fed - offset) {
                    ADD_FAILURE() << "read-back of " << length << " bytes at " << offset << " with "
                                  << fed << " bytes fed before the chunk";
                    return false;
                }
                into.assign(page.substr(static_cast<std::size_t>(offset), length));
                readBackBytes += length;
                return true;
            });
        std::mt19937 random(static_cast<std::uint32_t>(page.size()));
        while (fed < page.size()) {
            std::size_t size = chunkSize;
            if (size == randomChunks) {
                const std::size_t limit = std::size_t{1} << (random() % 10);
                size = std::uniform_int_distribution<std::size_t>(0, limit)(random);
            }
            size = std::min(size, page.size() - fed);
            if (!stream.feed(page.substr(fed, size)))
                ADD_FAILURE() << "feed refused the chunk at " << fed;
            fed += size;
        }
        return stream.finish();
    }
};

Scanner streamIn(std::size_t chunkSize)
{
    return [chunkSize](std::string_view page, const ExtensionTexts& boxes, ReferenceList& list) {
        const std::optional<ScanResult> result = ChunkedPage{page, chunkSize}.scan(boxes, list);
        if (!result) {
            ADD_FAILURE() << "no result from the " << chunkingName(chunkSize);
            return ScanResult{};
        }
        return *result;
    };
}

// Every fast form of the scan: the core on the whole page, and the stream in chunks of 1, 2, 3, 5
// and 7 bytes (every cut of a five-byte window and of short references), of random sizes, and in
// one chunk.
struct NamedScanner {
    std::string name;
    Scanner scan;
};

const std::vector<std::size_t> fixedChunkings = {1, 2, 3, 5, 7, oneChunk};

NamedScanner streamScanner(std::size_t chunkSize)
{
    return {chunkingName(chunkSize), streamIn(chunkSize)};
}

const std::vector<NamedScanner>& fastScanners()
{
    static const std::vector<NamedScanner> scanners = [] {
        std::vector<NamedScanner> all{{"core", scanReferences}, streamScanner(randomChunks)};
        for (const std::size_t chunkSize : fixedChunkings)
            all.push_back(streamScanner(chunkSize));
        return all;
    }();
    return scanners;
}

Scanned scanWith(const Scanner& scanner, std::string_view page, const ExtensionTexts& boxes)
{
    // One list for every scan, emptied again after each: a fresh list of 10001 strings per scan
    // would cost more than the random pages' scans.
    static ReferenceList list(referenceListCapacity);
    Scanned scanned;
    scanned.result = scanner(page, boxes, list);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(referenceListCapacity));
    scanned.entries.assign(list.begin(), list.begin() + scanned.result.count);
    for (std::size_t i = static_cast<std::size_t>(scanned.result.count); i < list.size(); ++i)
        if (!list[i].empty()) {
            ADD_FAILURE() << "entry " << i << " after the count is filled: " << list[i];
            list[i].clear();
        }
    for (std::size_t i = 0; i < static_cast<std::size_t>(scanned.result.count); ++i)
        list[i].clear();
    return scanned;
}

struct Case {
    const char* name;
    std::string page;
    ExtensionTexts boxes;
    std::vector<std::string> expected;
};

// A two-byte character (U+7D75 in code page 932) and one byte: a three-byte extension.
const std::string twoByteExtension = "\x8A\x47x";

const std::vector<Case> cases = {
    {"empty page", "", presetBoxes, {}},
    {"quoted reference after an attribute", "src=\"pics/a.jpg\"", presetBoxes, {"pics/a.jpg"}},
    {"quoted extension alone at the file's start: closing quote at the first checked position",
     "\".jpg\"",
     presetBoxes,
     {".jpg"}},
    {"pattern ending before the first checked position", ".jpg\"", presetBoxes, {}},
    {"upper case differs", "<img src=\"a.JPG\">", presetBoxes, {}},
    {"box texts of other lengths never match",
     "\"a.jpeg\" \"a.jp\" \"a..jpg\" \"a.\" \"a.jpg\"",
     {"jpeg", "jp", ".jpg", "", ""},
     {}},
    {"two-byte character plus one byte as the extension",
     "<img src=\"\x8A\x47\x89\xE6." + twoByteExtension + "\">",
     {"", "", "", "", twoByteExtension},
     {"\x8A\x47\x89\xE6." + twoByteExtension}},
    {"a two-byte character alone is no extension",
     "<img src=\"a.\x8A\x47\">",
     {"\x8A\x47", "", "", "", ""},
     {}},
    {"two boxes with the same text give one entry",
     "x \"a.png\" \"b.png\"",
     {"png", "gif", "png", "", "png"},
     {"a.png", "b.png"}},
    {"nearest double quote belongs to an earlier attribute or a quoted word",
     "<img alt=\"photo\" src=pics/a.jpg\">\n<p>say \"hi\r\n<b>there</b> x.png\" ok",
     presetBoxes,
     {" src=pics/a.jpg", "hi\r\n<b>there</b> x.png"}},
    {"entries keep every byte but the double quote",
     "\"<a href='x'>\t=\x82\xA0\x81\x40 &amp; .gif\"",
     presetBoxes,
     {"<a href='x'>\t=\x82\xA0\x81\x40 &amp; .gif"}},
    {"back-to-back references give an empty entry between them",
     "\"a.gif\"\"b.gif\"",
     presetBoxes,
     {"a.gif", "", "b.gif"}},
    {"back-to-back after the extension alone: no empty entry",
     "\".jpg\"\"b.jpg\"",
     presetBoxes,
     {".jpg", "b.jpg"}},
    {"after the empty entry five positions go unchecked",
     "\"a.gif\"\".gif\"",
     presetBoxes,
     {"a.gif", ""}},
    {"the sixth position after the empty entry is checked",
     "\"a.gif\"\"..gif\"",
     presetBoxes,
     {"a.gif", "", "..gif"}},
    {"the closing quote leaves the window",
     "\"x....\".\"",
     {"...", "", "", "", ""},
     {"x....", "."}},
    {"the file's own bytes would match where the window does not",
     "\"a.g.f\"x\"",
     {"g.f", "f\"x", "", "", ""},
     {"a.g.f"}},
    {"a box holding a double quote", "\"a.b\"c\" \"a.b\"c\"", {"b\"c", "", "", "", ""}, {"c", "c"}},
    {"closing quote as the file's last byte", "<a href=\"x.png\"", presetBoxes, {"x.png"}},
    {"back-to-back quotes as the file's last bytes",
     "<a href=\"x.png\"\"",
     presetBoxes,
     {"x.png", ""}},
    {"no double quote before the pattern: dropped",
     "x.jpg\" and \"a.png\"",
     presetBoxes,
     {"a.png"}},
    {"after a dropped pattern the window holds the bytes before its closing quote",
     "ab.jpg\"\"",
     presetBoxes,
     {""}},
    {"a pattern closing at position 4 is never checked; its quote opens the next reference",
     ".jpg\".jpg\"",
     presetBoxes,
     {".jpg"}},
};

class ScannerCase : public testing::TestWithParam<Case> {};

TEST_P(ScannerCase, CoreStreamAndWalkGiveTheEntries)
{
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    const Scanned walk = scanWith(scanReferencesByWalk, c.page, c.boxes);
    EXPECT_EQ(walk.entries, c.expected) << "walk";
    EXPECT_FALSE(walk.result.overflowed);
    for (const NamedScanner& scanner : fastScanners()) {
        const Scanned fast = scanWith(scanner.scan, c.page, c.boxes);
        EXPECT_EQ(fast.entries, c.expected) << scanner.name;
        EXPECT_FALSE(fast.result.overflowed) << scanner.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScannerCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& test) {
                             // GoogleTest names allow letters, digits and underscores only.
                             std::string name;
                             bool capital = true;
                             for (const char c : std::string_view(test.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += capital ? static_cast<char>(std::toupper(c)) : c;
                                     capital = false;
                                 } else {
                                     capital = true;
                                 }
                             }
                             return name;
                         });

TEST(ScannerLimits, TheListKeepsTheFirst10001References)
{
    std::string page = "<html>\n";
    std::vector<std::string> expected;
    for (int i = 0; i < referenceListCapacity + 4; ++i) {
        const std::string reference = "r" + std::to_string(i) + ".jpg";
        page += "<img src=\"" + reference + "\">\n";
        if (i < referenceListCapacity)
            expected.push_back(reference);
    }
    std::vector<NamedScanner> scanners = fastScanners();
    scanners.push_back({"walk", scanReferencesByWalk});
    for (const NamedScanner& scanner : scanners) {
        SCOPED_TRACE(scanner.name);
        const Scanned scanned = scanWith(scanner.scan, page, presetBoxes);
        EXPECT_EQ(scanned.result.count, referenceListCapacity);
        EXPECT_TRUE(scanned.result.overflowed);
        EXPECT_EQ(scanned.entries, expected);
    }
}

TEST(ScannerLimits, AnExactlyFullListIsNoOverflow)
{
    std::string page;
    for (int i = 0; i < referenceListCapacity; ++i)
        page += " \"" + std::to_string(i) + ".gif\"";
    std::vector<NamedScanner> scanners = fastScanners();
    scanners.push_back({"walk", scanReferencesByWalk});
    for (const NamedScanner& scanner : scanners) {
        SCOPED_TRACE(scanner.name);
        const Scanned scanned = scanWith(scanner.scan, page, presetBoxes);
        ASSERT_EQ(scanned.result.count, referenceListCapacity);
        EXPECT_FALSE(scanned.result.overflowed);
        EXPECT_EQ(scanned.entries.back(), std::to_string(referenceListCapacity - 1) + ".gif");
    }
}

// Pages from a small alphabet rich in what the scanner reacts to, and box texts from a pool with
// the lengths and bytes that matter.
class RandomPages {
public:
    explicit RandomPages(std::uint32_t seed) : random_(seed) {}

    std::string page(std::size_t maxLength)
    {
        static const std::string alphabet = "\"\"\"\"....jpgifa \n\x8A\x47x";
        std::string bytes(pick(maxLength + 1), ' ');
        for (char& byte : bytes)
            byte = alphabet[pick(alphabet.size())];
        return bytes;
    }

    // A page of references that begin with what resolution looks at ("http", "/", "./", "../"
    // and near misses), cut anywhere by the pieces around them.
    std::string listPage(int pieceCount)
    {
        static const std::vector<std::string> pieces = {
            "\"", "\"", "/", "./", "../", ".", "http", "htt", "h", "p", ".jpg\"", "x.gif\"", "a",
            "\n",
        };
        std::string bytes;
        for (int i = 0; i < pieceCount; ++i)
            bytes += pieces[pick(pieces.size())];
        return bytes;
    }

    // A page made of references, some back to back, with noise between them.
    std::string referencePage(int pieceCount)
    {
        static const std::vector<std::string> pieces = {
            "\"a.jpg\"", "\".gif\"", "\"x.png\"", "\"", ".jpg\"", " ", "\n<img src=", "\"\"",
        };
        std::string bytes;
        for (int i = 0; i < pieceCount; ++i)
            bytes += pieces[pick(pieces.size())];
        return bytes;
    }

    ExtensionTexts boxes()
    {
        static const std::vector<std::string> pool = {
            "",         "jpg", "gif",    "png",  "jp",  "jpeg", twoByteExtension,
            "\x8A\x47", "...", "\"\"\"", "g\"f", ".jp", "pg\"",
        };
        ExtensionTexts texts;
        for (std::string& text : texts)
            text = pool[pick(pool.size())];
        return texts;
    }

private:
    std::size_t pick(std::size_t bound)
    {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    std::mt19937 random_;
};

std::string printable(std::string_view bytes)
{
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

// Gives whether the walk found more references than the list holds.
bool expectSameAsWalk(std::string_view page, const ExtensionTexts& boxes, std::uint32_t seed,
                      int round, const std::vector<NamedScanner>& scanners = fastScanners())
{
    const Scanned walk = scanWith(scanReferencesByWalk, page, boxes);
    for (const NamedScanner& scanner : scanners) {
        const Scanned fast = scanWith(scanner.scan, page, boxes);
        if (fast.entries == walk.entries && fast.result.count == walk.result.count &&
            fast.result.overflowed == walk.result.overflowed)
            continue;
        std::string boxText;
        for (const std::string& box : boxes)
            boxText += " [" + printable(box) + "]";
        ADD_FAILURE() << scanner.name << ": seed " << seed << ", round " << round << "\nboxes"
                      << boxText << "\npage [" << printable(page.substr(0, 400)) << "]\n"
                      << scanner.name << " count " << fast.result.count << ", walk count "
                      << walk.result.count;
        break;
    }
    return walk.result.overflowed;
}

TEST(ScannerDifferential, RandomPagesGiveTheWalksEntries)
{
    constexpr std::uint32_t seed = 20261218;
    // Each page goes to the core, to the stream in random chunks and to one of the fixed chunkings
    // in turn: every form meets thousands of pages, at a third of the cost of all forms on each.
    std::vector<std::vector<NamedScanner>> turns;
    for (const std::size_t chunkSize : fixedChunkings)
        turns.push_back(
            {{"core", scanReferences}, streamScanner(randomChunks), streamScanner(chunkSize)});
    RandomPages random(seed);
    for (int round = 0; round < 60000 && !HasFailure(); ++round) {
        const ExtensionTexts boxes = random.boxes();
        expectSameAsWalk(random.page(round % 10 == 0 ? 400 : 40), boxes, seed, round,
                         turns[static_cast<std::size_t>(round) % turns.size()]);
    }
}

TEST(ScannerDifferential, LongReferencePagesGiveTheWalksEntries)
{
    constexpr std::uint32_t seed = 7741;
    RandomPages random(seed);
    int overflowed = 0;
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        ExtensionTexts boxes = random.boxes();
        boxes[round % 5] = "jpg";  // enough references to pass the list's capacity now and then
        overflowed += expectSameAsWalk(random.referencePage(round % 3 == 0 ? 40000 : 3000), boxes,
                                       seed, round);
    }
    EXPECT_GT(overflowed, 0) << "no page passed the list's capacity";
}

// The walk's entries, resolved and written one per line, as the list writer's whole-list form
// would write them.
std::string walkedList(std::string_view page, const ExtensionTexts& boxes, std::string_view base,
                       ScanResult& walk)
{
    static ReferenceList walked(referenceListCapacity);
    walk = scanReferencesByWalk(page, boxes, walked);
    std::string lines;
    for (int i = 0; i < walk.count; ++i) {
        lines += resolveReference(walked[static_cast<std::size_t>(i)], base) + "\n";
        walked[static_cast<std::size_t>(i)].clear();
    }
    return lines;
}

// The run's list: the stream's references written as they are found, their earlier bytes copied
// from the page (as from its file, which holds only the chunks fed before the one at hand) through
// a buffer of `bufferSize` bytes.
std::optional<std::string> streamedList(std::string_view page, const ExtensionTexts& boxes,
                                        const std::string& base, std::mt19937& random,
                                        std::size_t bufferSize, ScanResult& result)
{
    ListWriter list("LIST.TXT", bufferSize);
    list.setBaseAddress(base);
    std::size_t fed = 0;
    const PageBytes readPage = [&](std::uint64_t offset, std::size_t length, char* into) {
        if (offset > fed || length > fed - offset) {
            ADD_FAILURE() << "read of " << length << " bytes at " << offset << " with " << fed
                          << " bytes fed before the chunk";
            return false;
        }
        page.copy(into, length, static_cast<std::size_t>(offset));
        return true;
    };
    ReferenceStream stream(
        boxes, [&](const FoundReference& reference) { return list.writeLine(reference, readPage); });
    while (fed < page.size()) {
        const std::size_t limit = std::size_t{1} << (random() % 7);
        const std::size_t size =
            std::min(std::uniform_int_distribution<std::size_t>(0, limit)(random), page.size() - fed);
        if (!stream.feed(page.substr(fed, size)))
            ADD_FAILURE() << "feed refused the chunk at " << fed;
        fed += size;
    }
    const std::optional<ScanResult> finished = stream.finish();
    if (!finished)
        return std::nullopt;
    result = *finished;
    if (list.lines() != result.count)
        ADD_FAILURE() << list.lines() << " lines for " << result.count << " references";
    if (result.count == 0)
        return std::string();
    if (const auto failure = list.commit()) {
        ADD_FAILURE() << failures::describe(*failure);
        return std::nullopt;
    }
    files::releaseReplacedVersions();
    return testkit::readFile("LIST.TXT");
}

TEST(StreamedListDifferential, RandomPagesGiveTheWalksLines)
{
    testkit::ScratchDirectory scratch;
    constexpr std::uint32_t seed = 5150;
    RandomPages random(seed);
    std::mt19937 cuts(seed);
    const std::string base = "http://h/d/";
    for (int round = 0; round < 6000 && !HasFailure(); ++round) {
        ExtensionTexts boxes = random.boxes();
        boxes[round % 5] = round % 2 == 0 ? "jpg" : "gif";
        const std::string page =
            round % 3 == 0 ? random.page(round % 10 == 0 ? 400 : 60) : random.listPage(40);
        ScanResult walk, streamed;
        const std::string expected = walkedList(page, boxes, base, walk);
        const std::optional<std::string> written =
            streamedList(page, boxes, base, cuts, 1 + round % 13, streamed);
        ASSERT_TRUE(written.has_value()) << "round " << round;
        EXPECT_EQ(streamed.count, walk.count) << "round " << round;
        EXPECT_EQ(streamed.overflowed, walk.overflowed) << "round " << round;
        EXPECT_EQ(*written, expected) << "seed " << seed << ", round " << round << "\npage ["
                                      << printable(page) << "]";
    }
}

TEST(ReferenceStream, AReferenceSpanningManyChunksIsReadBackFromThePage)
{
    // A megabyte between the quotes, full of extensions that no double quote closes.
    std::string inside;
    while (inside.size() < (std::size_t{1} << 20))
        inside += "<p>photo.jpg x.png\n";
    inside += "last.gif";
    const std::string page = "<a href=\"" + inside + "\"> <img src=\"b.png\">";
    constexpr std::size_t chunkSize = 4096;

    ChunkedPage chunked{page, chunkSize};
    ReferenceList list(referenceListCapacity);
    const std::optional<ScanResult> result = chunked.scan(presetBoxes, list);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->count, 2);
    EXPECT_TRUE(list[0] == inside) << "the spanning entry differs; its size is " << list[0].size();
    EXPECT_EQ(list[1], "b.png");
    // The stream kept no copy of the reference: all of it but what its last chunk held came back
    // from the page.
    EXPECT_GT(chunked.readBackBytes, inside.size() - chunkSize);
    EXPECT_LE(chunked.readBackBytes, inside.size());
}

TEST(ReferenceStream, AFailedReadBackGivesNoResult)
{
    const std::string page = "x \"a.jpg\" <img src=\"pics/b.png\"> \"c.gif\" and more";
    constexpr std::size_t chunkSize = 4;
    const std::size_t firstClosingChunk = page.find(".jpg\"") / chunkSize + 1;

    struct Failure {
        const char* name;
        PageReadBack readBack;
    };
    const std::vector<Failure> failures = {
        {"refused", [](std::uint64_t, std::size_t, std::string&) { return false; }},
        {"short, as from a file cut meanwhile",
         [&](std::uint64_t offset, std::size_t length, std::string& into) {
             into.assign(page.substr(static_cast<std::size_t>(offset), length - 1));
             return true;
         }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        ReferenceList list(referenceListCapacity);
        ReferenceStream stream(presetBoxes, list, failure.readBack);
        for (std::size_t at = 0, chunk = 0; at < page.size(); at += chunkSize, ++chunk)
            EXPECT_EQ(stream.feed(std::string_view(page).substr(at, chunkSize)),
                      chunk < firstClosingChunk)
                << "chunk " << chunk;
        EXPECT_FALSE(stream.finish());
    }
}

}  // namespace
