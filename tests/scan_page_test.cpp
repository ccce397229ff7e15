// The scan step on a real work.html in a temporary working directory, with the extension boxes of a
// real main window built by the form runtime, driven as a download drives its sink: the lines it
// writes to LIST.TXT's new version as the page's pieces arrive in the page's file, and the same
// list made again from the saved page.

#include "listgen/edit_boxes.h"
#include "listgen/list_writer.h"
#include "listgen/reference_scanner.h"
#include "listgen/scan_page.h"
#include "services/form_runtime.h"
#include "shell/main_program.h"
#include "tests/support/file_bytes.h"
#include "tests/support/form_test_support.h"
#include "tests/support/scratch_directory.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ScanPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testkit::qtApplication();
        runtime = std::make_unique<FE::Runtime>(tovanelProgram());
        form = testkit::topLevelForm("MAINFORM");
        ASSERT_NE(form, nullptr);
        bindEditBoxes();
        for (const FE::Binding* box : {&EDIT2, &EDIT3, &EDIT4, &EDIT5, &EDIT6})
            ASSERT_NE(box->window, nullptr);
    }

    void TearDown() override { runtime.reset(); }

    void setBox(const char* name, const QString& text)
    {
        auto* box = testkit::controlOf<QLineEdit>(form, name);
        ASSERT_NE(box, nullptr) << name;
        box->setText(text);
    }

    // What a scan gave: its result, or the failure that stopped it, and the list it wrote.
    struct Scanned : ScanResult {
        std::optional<failures::FileError> failure;
        std::optional<std::string> list;  // LIST.TXT once committed; nothing when not written
    };

    // The page as a download hands it to the scan: the scan's new version of work.html opened, the
    // page written into it in pieces, the scan told after each how far it has arrived (after
    // `meanwhile` has had the descriptor), stopping at a failure as the download does; then the
    // page stored and the list committed when anything was found.
    static Scanned scanPage(const std::string& page, std::size_t pieceSize = 7,
                            const std::function<void(int pageFd)>& meanwhile = {})
    {
        ListWriter list;
        PageScan scan(list, base);
        Scanned scanned;
        const int fd = std::get<int>(scan.open());
        scan.begin(std::nullopt);
        for (std::size_t at = 0; at < page.size() && !scanned.failure; at += pieceSize) {
            const std::string_view piece = std::string_view(page).substr(at, pieceSize);
            EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            if (meanwhile)
                meanwhile(fd);
            scanned.failure = scan.arrived(at + piece.size());
        }
        if (scanned.failure)
            return scanned;
        static_cast<ScanResult&>(scanned) = scan.finish();
        EXPECT_EQ(list.lines(), scanned.count);
        EXPECT_FALSE(scan.store().has_value());
        EXPECT_TRUE(testkit::readFile("work.html") == page) << "work.html is not the page";
        if (scanned.count > 0) {
            const auto failure = list.commit();
            EXPECT_FALSE(failure.has_value()) << failures::describe(*failure);
            scanned.list = testkit::readFile("LIST.TXT");
        }
        return scanned;
    }

    static constexpr const char* base = "http://a/b/";

    std::unique_ptr<FE::Runtime> runtime;
    FE::FormWindow* form = nullptr;
    testkit::ScratchDirectory scratch;
};

// The list a run writes for these entries: each resolved, one per line.
std::string linesOf(const std::vector<std::string>& entries)
{
    std::string lines;
    for (const std::string& entry : entries)
        lines += resolveReference(entry, "http://a/b/") + "\n";
    return lines;
}

TEST_F(ScanPageTest, WritesTheLinesOfTheReferencesWithTheBoxTexts)
{
    // "絵x": a two-byte character and one byte once the box text is in code page 932.
    setBox("EDIT5", QString::fromUtf8("絵x"));
    std::string everyByteButTheQuote;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != '"')
            everyByteButTheQuote += static_cast<char>(byte);
    const std::string page = "<img src=\"/pics/a.jpg\"><a href=\"\x8A\x47.\x8A\x47x\">\"" +
                             everyByteButTheQuote + ".png\"\r\n<img src=\"http://e/b.gif\">";

    const Scanned outcome = scanPage(page);

    EXPECT_FALSE(outcome.failure.has_value()) << failures::describe(*outcome.failure);
    EXPECT_FALSE(outcome.overflowed);
    EXPECT_EQ(entryCount, 4);
    EXPECT_EQ(outcome.list, "http://a/b/pics/a.jpg\nhttp://a/b/\x8A\x47.\x8A\x47x\nhttp://a/b/" +
                                everyByteButTheQuote + ".png\nhttp://e/b.gif\n");
}

TEST_F(ScanPageTest, AnEmptyPageGivesNoEntriesAndTouchesNoList)
{
    entryCount = 7;
    const Scanned outcome = scanPage("");
    EXPECT_FALSE(outcome.failure.has_value()) << failures::describe(*outcome.failure);
    EXPECT_EQ(entryCount, 0);
    EXPECT_EQ(testkit::namesIn("."), std::set<std::string>{"work.html"});
}

TEST_F(ScanPageTest, APageThatCannotBeReadBackGivesTheReason)
{
    // The file is cut behind the scan's back once its third piece is in: the bytes the download
    // said had arrived are not there to read.
    int pieces = 0;
    const Scanned outcome = scanPage("<img src=\"pictures/a.jpg\">", 4, [&pieces](int pageFd) {
        if (++pieces == 3) {
            EXPECT_EQ(::ftruncate(pageFd, 0), 0);
        }
    });
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->file, "work.html");
    EXPECT_EQ(outcome.failure->number, EIO);
    EXPECT_EQ(testkit::namesIn("."), std::set<std::string>{}) << "nothing stored";
}

TEST_F(ScanPageTest, PiecesOfAnySizeGiveTheWholePagesLines)
{
    // Prefixes that resolution drops cut by the pieces too, and a reference longer than the list
    // writer's buffer, copied from the page in pieces.
    const std::string longName = std::string(600 * 1024, 'q') + ".jpg";
    const std::string page = "<a href=\"x\">" + std::string(5000, 'y') +
                             "<img src=\"/./../long/way/b.png\"><img src=\"c.gif\"> \".jpg\"" +
                             "<img src=\"../" + longName + "\"><img src=\"http" + longName + "\">";
    const std::string expected = linesOf(
        {"/./../long/way/b.png", "c.gif", ".jpg", "../" + longName, "http" + longName});
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{4096}, std::size_t{256 * 1024}, page.size()}) {
        SCOPED_TRACE(pieceSize);
        const Scanned outcome = scanPage(page, pieceSize);
        ASSERT_FALSE(outcome.failure.has_value());
        EXPECT_TRUE(outcome.list == expected) << "the list differs from the page's lines";
    }
}

TEST_F(ScanPageTest, MoreReferencesThanTheListHoldsAreReported)
{
    std::string page;
    std::vector<std::string> kept;
    for (int i = 0; i < referenceListCapacity + 1; ++i) {
        page += "<img src=\"" + std::to_string(i) + ".png\">";
        if (i < referenceListCapacity)
            kept.push_back(std::to_string(i) + ".png");
    }
    const Scanned outcome = scanPage(page, 1000);
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.overflowed);
    EXPECT_EQ(entryCount, referenceListCapacity);
    EXPECT_TRUE(outcome.list == linesOf(kept));
}

// The list made again from the page the pieces were written to, once that page has taken
// work.html's place and a name no longer leads to it.
TEST_F(ScanPageTest, ARescanWritesTheSameListFromTheSavedPage)
{
    const std::string page = "<img src=\"./a.jpg\">" + std::string(3 << 20, ' ') +
                             "<img src=\"" + std::string(2 << 20, 'z') + ".gif\">";
    ListWriter first;
    PageScan scan(first, base);
    const int fd = std::get<int>(scan.open());
    scan.begin(std::nullopt);
    ASSERT_EQ(::write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
    ASSERT_FALSE(scan.arrived(page.size()).has_value());
    ASSERT_EQ(scan.finish().count, 2);
    ASSERT_FALSE(scan.store().has_value());
    ASSERT_EQ(::unlink("work.html"), 0);

    ListWriter again;
    int asked = 0;
    const PageScan::Rescan rescanned = scan.rescan(again, [&asked] { return ++asked > 0; });
    ASSERT_FALSE(rescanned.failure.has_value()) << failures::describe(*rescanned.failure);
    ASSERT_TRUE(rescanned.scan.has_value());
    EXPECT_EQ(rescanned.scan->count, 2);
    EXPECT_EQ(entryCount, 2);
    EXPECT_GT(asked, 1) << "the rescan is asked whether to go on between its pieces";
    ASSERT_FALSE(again.commit().has_value());
    EXPECT_TRUE(testkit::readFile("LIST.TXT") == linesOf({"./a.jpg", std::string(2 << 20, 'z') + ".gif"}));

    // Told to stop, it gives nothing and writes nothing.
    ListWriter stopped;
    EXPECT_FALSE(scan.rescan(stopped, [] { return false; }).scan.has_value());
    EXPECT_EQ(stopped.lines(), 0);
}

}  // namespace
