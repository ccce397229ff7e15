// The scan step on a real work.html in a temporary working directory, with the extension boxes of a
// real main window built by the form runtime.

#include "listgen/edit_boxes.h"
#include "listgen/reference_scanner.h"
#include "listgen/scan_page.h"
#include "services/form_runtime.h"
#include "shell/main_program.h"
#include "tests/support/form_test_support.h"
#include "tests/support/scratch_directory.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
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

    static void writePage(const std::string& bytes)
    {
        std::ofstream("work.html", std::ios::binary) << bytes;
    }

    // What a scan gave: its result, or the failure that stopped it.
    struct Scanned : ScanResult {
        std::optional<files::FileError> failure;
    };

    // Scans work.html the way a run does while the page arrives: in pieces, with whatever spans
    // them read back from the file itself (`pageFd`; the file by default), stopping at a failure
    // as the download does.
    static Scanned scanWorkHtml(ReferenceList& list, std::size_t pieceSize = 7,
                                std::optional<int> pageFd = std::nullopt)
    {
        const std::string page = readPage();
        const int fd = pageFd.value_or(::open("work.html", O_RDONLY | O_CLOEXEC));
        PageScan scan(list);
        Scanned scanned;
        for (std::size_t at = 0; at < page.size() && !scanned.failure; at += pieceSize)
            scanned.failure = scan.take(std::string_view(page).substr(at, pieceSize), fd);
        if (!pageFd)
            ::close(fd);
        if (!scanned.failure)
            static_cast<ScanResult&>(scanned) = scan.finish();
        return scanned;
    }

    static std::string readPage()
    {
        std::ifstream file("work.html", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::unique_ptr<FE::Runtime> runtime;
    FE::FormWindow* form = nullptr;
    testkit::ScratchDirectory scratch;
};

std::vector<std::string> filledEntries(const ReferenceList& list)
{
    return {list.begin(), list.begin() + entryCount};
}

TEST_F(ScanPageTest, FindsTheReferencesWithTheBoxTextsAndLeavesWorkHtmlAsItWas)
{
    // "絵x": a two-byte character and one byte once the box text is in code page 932.
    setBox("EDIT5", QString::fromUtf8("絵x"));
    std::string everyByteButTheQuote;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != '"')
            everyByteButTheQuote += static_cast<char>(byte);
    const std::string page = "<img src=\"pics/a.jpg\"><a href=\"\x8A\x47.\x8A\x47x\">\"" +
                             everyByteButTheQuote + ".png\"\r\n<img src=\"b.gif\">";
    writePage(page);
    const auto modified = fs::last_write_time("work.html");

    ReferenceList list(3, "left over from an earlier run");
    const Scanned outcome = scanWorkHtml(list);

    EXPECT_FALSE(outcome.failure.has_value()) << files::describe(*outcome.failure);
    EXPECT_FALSE(outcome.overflowed);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(referenceListCapacity));
    EXPECT_EQ(filledEntries(list),
              (std::vector<std::string>{"pics/a.jpg", "\x8A\x47.\x8A\x47x",
                                        everyByteButTheQuote + ".png", "b.gif"}));
    for (std::size_t i = static_cast<std::size_t>(entryCount); i < list.size(); ++i)
        ASSERT_TRUE(list[i].empty()) << i;
    EXPECT_EQ(readPage(), page);
    EXPECT_EQ(fs::last_write_time("work.html"), modified);
}

TEST_F(ScanPageTest, AnEmptyPageGivesNoEntries)
{
    writePage("");
    entryCount = 7;
    ReferenceList list;
    const Scanned outcome = scanWorkHtml(list);
    EXPECT_FALSE(outcome.failure.has_value()) << files::describe(*outcome.failure);
    EXPECT_EQ(entryCount, 0);
    EXPECT_EQ(list, ReferenceList(referenceListCapacity));
}

TEST_F(ScanPageTest, APageThatCannotBeReadBackGivesTheReason)
{
    // The reference spans pieces, so its start must be read back, from a descriptor that names
    // no file.
    writePage("<img src=\"pictures/a.jpg\">");
    entryCount = 7;
    ReferenceList list;
    const Scanned outcome = scanWorkHtml(list, 4, -1);
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->file, "work.html");
    EXPECT_EQ(outcome.failure->number, EBADF);
    EXPECT_EQ(entryCount, 0);
}

TEST_F(ScanPageTest, PiecesOfAnySizeGiveTheWholePagesEntries)
{
    const std::string page = "<a href=\"x\">" + std::string(5000, 'y') +
                             "<img src=\"long/way/b.png\"><img src=\"c.gif\"> \".jpg\"";
    writePage(page);
    for (const std::size_t pieceSize :
         {std::size_t{1}, std::size_t{3}, std::size_t{4096}, page.size()}) {
        SCOPED_TRACE(pieceSize);
        ReferenceList list;
        const Scanned outcome = scanWorkHtml(list, pieceSize);
        ASSERT_FALSE(outcome.failure.has_value());
        EXPECT_EQ(filledEntries(list),
                  (std::vector<std::string>{"long/way/b.png", "c.gif", ".jpg"}));
    }
}

TEST_F(ScanPageTest, MoreReferencesThanTheListHoldsAreReported)
{
    std::string page;
    for (int i = 0; i < referenceListCapacity + 1; ++i)
        page += "<img src=\"" + std::to_string(i) + ".png\">";
    writePage(page);
    ReferenceList list;
    const Scanned outcome = scanWorkHtml(list);
    EXPECT_FALSE(outcome.failure.has_value());
    EXPECT_TRUE(outcome.overflowed);
    EXPECT_EQ(entryCount, referenceListCapacity);
    EXPECT_EQ(list.back(), std::to_string(referenceListCapacity - 1) + ".png");
}

}  // namespace
