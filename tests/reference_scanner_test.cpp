// The fast scanner core against the literal walk: a table of pages whose entries are written out,
// the list's limits, and many random pages on which both must agree entry for entry.

#include "listgen/reference_scanner.h"
#include "tests/support/scan_oracle.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const ExtensionTexts presetBoxes{"jpg", "png", "gif", "", ""};

struct Scanned {
    std::vector<std::string> entries;  // the filled entries only
    ScanResult result;
};

using Scanner = ScanResult (*)(std::string_view, const ExtensionTexts&, ReferenceList&);

Scanned scanWith(Scanner scanner, std::string_view page, const ExtensionTexts& boxes)
{
    ReferenceList list(referenceListCapacity);
    Scanned scanned;
    scanned.result = scanner(page, boxes, list);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(referenceListCapacity));
    scanned.entries.assign(list.begin(), list.begin() + scanned.result.count);
    for (std::size_t i = static_cast<std::size_t>(scanned.result.count); i < list.size(); ++i)
        if (!list[i].empty()) {
            ADD_FAILURE() << "entry " << i << " after the count is filled: " << list[i];
            break;
        }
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

TEST_P(ScannerCase, CoreAndWalkGiveTheEntries)
{
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    const Scanned core = scanWith(scanReferences, c.page, c.boxes);
    const Scanned walk = scanWith(scanReferencesByWalk, c.page, c.boxes);
    EXPECT_EQ(walk.entries, c.expected) << "walk";
    EXPECT_EQ(core.entries, c.expected) << "core";
    EXPECT_FALSE(core.result.overflowed);
    EXPECT_FALSE(walk.result.overflowed);
}

INSTANTIATE_TEST_SUITE_P(Table, ScannerCase, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // GoogleTest names allow letters, digits and underscores only.
                             std::string name;
                             bool capital = true;
                             for (const char c : std::string_view(info.param.name)) {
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
    for (Scanner scanner : {scanReferences, scanReferencesByWalk}) {
        const Scanned scanned = scanWith(scanner, page, presetBoxes);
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
    for (Scanner scanner : {scanReferences, scanReferencesByWalk}) {
        const Scanned scanned = scanWith(scanner, page, presetBoxes);
        EXPECT_EQ(scanned.result.count, referenceListCapacity);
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
                      int round)
{
    const Scanned core = scanWith(scanReferences, page, boxes);
    const Scanned walk = scanWith(scanReferencesByWalk, page, boxes);
    if (core.entries == walk.entries && core.result.count == walk.result.count &&
        core.result.overflowed == walk.result.overflowed)
        return walk.result.overflowed;
    std::string boxText;
    for (const std::string& box : boxes)
        boxText += " [" + printable(box) + "]";
    ADD_FAILURE() << "seed " << seed << ", round " << round << "\nboxes" << boxText << "\npage ["
                  << printable(page.substr(0, 400)) << "]\ncore count " << core.result.count
                  << ", walk count " << walk.result.count;
    return walk.result.overflowed;
}

TEST(ScannerDifferential, RandomPagesGiveTheWalksEntries)
{
    constexpr std::uint32_t seed = 20261218;
    RandomPages random(seed);
    for (int round = 0; round < 60000 && !HasFailure(); ++round) {
        const ExtensionTexts boxes = random.boxes();
        expectSameAsWalk(random.page(round % 10 == 0 ? 400 : 40), boxes, seed, round);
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

}  // namespace
