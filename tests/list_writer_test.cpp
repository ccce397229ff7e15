#include "listgen/list_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testsupport::FileSizeLimit;
using testsupport::namesIn;
using testsupport::readFile;
using testsupport::writeFile;

constexpr std::string_view base = "http://a/b/";

struct Resolution {
    std::string entry;
    std::string line;
};

TEST(ResolveReference, GivesTheLineOfEveryCase)
{
    const Resolution cases[] = {
        {"d.jpg", "http://a/b/d.jpg"},
        {"img/d.jpg", "http://a/b/img/d.jpg"},
        {"/img/d.jpg", "http://a/b/img/d.jpg"},
        {"./d.jpg", "http://a/b/d.jpg"},
        {"../d.jpg", "http://a/b/d.jpg"},
        {"../../d.jpg", "http://a/b/../d.jpg"},
        {"/./d.jpg", "http://a/b/d.jpg"},
        {"/../d.jpg", "http://a/b/d.jpg"},
        {"./../d.jpg", "http://a/b/d.jpg"},
        {".././d.jpg", "http://a/b/./d.jpg"},
        {"././d.jpg", "http://a/b/./d.jpg"},
        {"//e/d.jpg", "http://a/b//e/d.jpg"},
        {"img/../d.jpg", "http://a/b/img/../d.jpg"},
        {"http://e/d.jpg", "http://e/d.jpg"},
        {"https://e/d.jpg", "https://e/d.jpg"},
        {"httpx.jpg", "httpx.jpg"},
        {"HTTP://e/d.jpg", "http://a/b/HTTP://e/d.jpg"},
        {"/http://e/d.jpg", "http://a/b/http://e/d.jpg"},
        {"ftp://e/d.jpg", "http://a/b/ftp://e/d.jpg"},
        {"..\\d.jpg", "http://a/b/..\\d.jpg"},
        {"", "http://a/b/"},
        // A blank is an ordinary byte: nothing after it is looked at.
        {" http://e/d.jpg", "http://a/b/ http://e/d.jpg"},
        {" /d.jpg", "http://a/b/ /d.jpg"},
        {"Http://e/d.jpg", "http://a/b/Http://e/d.jpg"},
        // Too short to begin with "http".
        {"htt", "http://a/b/htt"},
        {"http", "http"},
        {"/", "http://a/b/"},
        {"/./../", "http://a/b/"},
        // Line-break bytes go through untouched.
        {"a\r\nb.gif", "http://a/b/a\r\nb.gif"},
        {"/\n./d.jpg", "http://a/b/\n./d.jpg"},
    };
    for (const Resolution& c : cases) {
        EXPECT_EQ(resolveReference(c.entry, base), c.line) << "entry: \"" << c.entry << '"';
    }
}

TEST(ResolveReference, PutsTheBaseInFrontUnchanged)
{
    // The base is used as given: no "/" is added and its own bytes are not looked at.
    EXPECT_EQ(resolveReference("./d.jpg", "http://a"), "http://ad.jpg");
    EXPECT_EQ(resolveReference("d.jpg", ""), "d.jpg");
    EXPECT_EQ(resolveReference("../d.jpg", "HTTP://a/../"), "HTTP://a/../d.jpg");
}

mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A fresh directory for each test, removed with everything in it afterwards.
class ListWriterFiles : public ::testing::Test {
protected:
    testsupport::ScratchDirectory scratch{testsupport::ScratchDirectory::Enter::No};
    fs::path dir = scratch.path();
    fs::path listFile = dir / "LIST.TXT";

    // What failed, as "<file>: <system's error text>", or nothing.
    std::optional<std::string> write(ReferenceList& list, int count,
                                     std::string_view baseAddress = base)
    {
        const auto failure = writeList(list, count, baseAddress, listFile.string());
        if (!failure)
            return std::nullopt;
        return failure->file + ": " + std::strerror(failure->number);
    }
};

TEST_F(ListWriterFiles, OneEntryGivesOneLine)
{
    ReferenceList list(referenceListCapacity);
    list[0] = "/img/d.jpg";
    ASSERT_EQ(write(list, 1), std::nullopt);
    EXPECT_EQ(readFile(listFile), "http://a/b/img/d.jpg\n");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, WritesAFullListInOrderWithDuplicates)
{
    ReferenceList list(referenceListCapacity);
    std::string expected;
    for (int i = 0; i < referenceListCapacity; ++i) {
        list[i] = "./p" + std::to_string(i) + ".jpg";
    }
    list[9000] = list[17];  // a reference the page holds twice
    for (int i = 0; i < referenceListCapacity; ++i) {
        expected += "http://a/b/p" + std::to_string(i == 9000 ? 17 : i) + ".jpg\n";
    }

    ASSERT_EQ(write(list, referenceListCapacity), std::nullopt);
    const std::string written = readFile(listFile);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), referenceListCapacity);
    EXPECT_EQ(list[9000], "http://a/b/p17.jpg");
    EXPECT_EQ(list[10000], "http://a/b/p10000.jpg");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, WritesTheResolvedBytesUntouchedAndKeepsThemInTheList)
{
    // Code-page-932 bytes, a trail byte equal to "\\" (0x5C), line breaks inside an entry and an
    // empty entry; the base address carries code-page-932 bytes too.
    const std::string pageBase = "http://a/\x89\xe6\x91\x9c/";  // 画像
    ReferenceList list(referenceListCapacity);
    list[0] = "\x83\x5c.gif";              // ソ.gif
    list[1] = "/../\x95\x5c\x8e\xa6.png";  // 表示.png
    list[2] = "a\r\nb.jpg";
    list[3] = "";
    list[4] = "http://e/\x83\x5c.jpg";
    list[5] = "not written";
    const int count = 5;
    ASSERT_EQ(write(list, count, pageBase), std::nullopt);

    const std::string lines[count] = {
        "http://a/\x89\xe6\x91\x9c/\x83\x5c.gif",
        "http://a/\x89\xe6\x91\x9c/\x95\x5c\x8e\xa6.png",
        "http://a/\x89\xe6\x91\x9c/a\r\nb.jpg",
        "http://a/\x89\xe6\x91\x9c/",
        "http://e/\x83\x5c.jpg",
    };
    std::string expected;
    for (int i = 0; i < count; ++i) {
        expected += lines[i] + "\n";
        EXPECT_EQ(list[i], lines[i]) << "entry " << i;
    }
    EXPECT_EQ(readFile(listFile), expected);
    EXPECT_EQ(list[5], "not written");
    EXPECT_EQ(list[6], "");
}

TEST_F(ListWriterFiles, WritesLinesLongerThanItsBlocksWhole)
{
    // An entry can hold most of a page; the lines around it keep their place.
    ReferenceList list(referenceListCapacity);
    list[0] = "a.jpg";
    list[1] = std::string(3 << 20, 'x') + ".jpg";
    list[2] = "b.jpg";
    list[3] = std::string(1 << 20, 'y') + ".gif";
    ASSERT_EQ(write(list, 4), std::nullopt);
    EXPECT_EQ(readFile(listFile), "http://a/b/a.jpg\nhttp://a/b/" + std::string(3 << 20, 'x') +
                                      ".jpg\nhttp://a/b/b.jpg\nhttp://a/b/" +
                                      std::string(1 << 20, 'y') + ".gif\n");
}

TEST_F(ListWriterFiles, ReplacesAnEarlierListAndKeepsItsMode)
{
    writeFile(listFile, "http://old/1.jpg\nhttp://old/2.jpg\nhttp://old/3.jpg\n");
    ASSERT_EQ(chmod(listFile.c_str(), 0640), 0);
    ReferenceList list(referenceListCapacity);
    list[0] = "new.png";
    ASSERT_EQ(write(list, 1), std::nullopt);
    EXPECT_EQ(readFile(listFile), "http://a/b/new.png\n");
    EXPECT_EQ(modeOf(listFile), 0640);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, GivesANewListTheModeTheUmaskAllows)
{
    const mode_t earlier = umask(022);
    ReferenceList list(referenceListCapacity);
    list[0] = "d.jpg";
    const auto result = write(list, 1);
    umask(earlier);
    ASSERT_EQ(result, std::nullopt);
    EXPECT_EQ(modeOf(listFile), 0644);
}

constexpr std::string_view earlierList = "http://old/\x89\xe6.jpg\nhttp://old/2.jpg\n";

ReferenceList someReferences()
{
    ReferenceList list(referenceListCapacity);
    for (int i = 0; i < referenceListCapacity; ++i) {
        list[i] = "p" + std::to_string(i) + ".jpg";
    }
    return list;
}

TEST_F(ListWriterFiles, LeavesAReadOnlyListAsItWas)
{
    // The mode bits are honoured even where access() would let the user through (root).
    writeFile(listFile, earlierList);
    ASSERT_EQ(chmod(listFile.c_str(), 0444), 0);
    ReferenceList list = someReferences();
    EXPECT_EQ(write(list, referenceListCapacity), listFile.string() + ": Permission denied");
    EXPECT_EQ(readFile(listFile), earlierList);
    EXPECT_EQ(modeOf(listFile), 0444);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, LeavesTheListAsItWasInADirectoryThatCannotBeWritten)
{
    writeFile(listFile, earlierList);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // Permission bits do not stop every user (root passes them); the failures below that stop
    // everyone cover that case.
    const fs::path probe = dir / "probe";
    if (const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        GTEST_SKIP() << "this user can create files in a directory of mode 0555";
    }
    ReferenceList list = someReferences();
    EXPECT_EQ(write(list, referenceListCapacity), listFile.string() + ": Permission denied");
    EXPECT_EQ(readFile(listFile), earlierList);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, ReportsAListInADirectoryThatDoesNotExist)
{
    listFile = dir / "missing" / "LIST.TXT";
    ReferenceList list = someReferences();
    EXPECT_EQ(write(list, referenceListCapacity),
              listFile.string() + ": No such file or directory");
    EXPECT_TRUE(namesIn(dir).empty());
}

TEST_F(ListWriterFiles, LeavesADirectoryNamedLikeTheListAsItWas)
{
    // The lines are written and the rename then fails: the temporary file must go too.
    ASSERT_TRUE(fs::create_directory(listFile));
    writeFile(listFile / "inside", earlierList);
    ReferenceList list = someReferences();
    EXPECT_EQ(write(list, referenceListCapacity), listFile.string() + ": Is a directory");
    EXPECT_EQ(readFile(listFile / "inside"), earlierList);
    EXPECT_EQ(namesIn(listFile), std::set<std::string>{"inside"});
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

TEST_F(ListWriterFiles, LeavesTheListAsItWasWhenAWriteFailsPartWay)
{
    writeFile(listFile, earlierList);
    ReferenceList list = someReferences();
    std::optional<std::string> result;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.applied());
        result = write(list, referenceListCapacity);
    }
    EXPECT_EQ(result, listFile.string() + ": File too large");
    EXPECT_EQ(readFile(listFile), earlierList);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"LIST.TXT"});
}

}  // namespace
