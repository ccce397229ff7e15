#include "listgen/list_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testkit::FileSizeLimit;
using testkit::namesIn;
using testkit::readFile;
using testkit::writeFile;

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
    testkit::ScratchDirectory scratch{testkit::ScratchDirectory::Enter::No};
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
        list[i] = std::string("p").append(std::to_string(i)).append(".jpg");
    }
    return list;
}

// Every entry under `directory` by its path inside it: a file's mode and bytes, a folder's mode.
std::map<std::string, std::string> everythingIn(const fs::path& directory)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string mode = std::to_string(modeOf(entry.path()));
        found[fs::relative(entry.path(), directory).string()] =
            entry.is_directory() ? "folder " + mode : "file " + mode + " " + readFile(entry.path());
    }
    return found;
}

// The uid and gid of "nobody", which owns nothing a test makes.
constexpr uid_t unprivilegedId = 65534;

// Runs `write` as a user whom permission bits stop. Root passes them, so as root it runs in a
// child that first gives up root for good; as anyone else it runs here.
std::optional<std::string> withoutRoot(const std::function<std::optional<std::string>()>& write)
{
    if (geteuid() != 0)
        return write();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string answer;
        if (setgroups(0, nullptr) != 0 ||
            setresgid(unprivilegedId, unprivilegedId, unprivilegedId) != 0 ||
            setresuid(unprivilegedId, unprivilegedId, unprivilegedId) != 0) {
            answer = std::string("!cannot give up root: ") + std::strerror(errno);
        } else {
            const std::optional<std::string> failure = write();
            answer = failure ? "!" + *failure : "written";
        }
        const bool sent = ::write(pipe[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    const std::string answer = testkit::readToEnd(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "the child that gave up root did not end well: " + answer;
    if (answer.rfind('!', 0) == 0)
        return answer.substr(1);
    return std::nullopt;
}

// Each way the list cannot be written: the reason names LIST.TXT, and the folder is left exactly
// as it was staged, with no temporary file behind.
TEST(ListWriterFailure, NamesTheListAndLeavesEverythingAsItWas)
{
    enum class Writer { Here, WithLowFileSizeLimit, WithoutRoot };
    struct Case {
        const char* name;
        const char* listPath;  // inside the scratch folder
        std::function<void(const fs::path& dir, const fs::path& listFile)> stage;
        Writer writer;
        const char* error;
    };
    const Case cases[] = {
        // The mode bits are honoured even where access() would let the user through (root).
        {"read-only list", "LIST.TXT",
         [](const fs::path&, const fs::path& listFile) {
             writeFile(listFile, earlierList);
             ASSERT_EQ(chmod(listFile.c_str(), 0444), 0);
         },
         Writer::Here, "Permission denied"},
        // The list itself is the writer's own to replace; only its folder stands in the way.
        {"folder that cannot be written", "LIST.TXT",
         [](const fs::path& dir, const fs::path& listFile) {
             writeFile(listFile, earlierList);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(listFile.c_str(), unprivilegedId, unprivilegedId), 0);
             }
             ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
         },
         Writer::WithoutRoot, "Permission denied"},
        {"folder that does not exist", "missing/LIST.TXT", [](const fs::path&, const fs::path&) {},
         Writer::Here, "No such file or directory"},
        // The lines are written and the rename then fails: the temporary file must go too.
        {"folder named like the list", "LIST.TXT",
         [](const fs::path&, const fs::path& listFile) {
             ASSERT_TRUE(fs::create_directory(listFile));
             writeFile(listFile / "inside", earlierList);
         },
         Writer::Here, "Is a directory"},
        // A file size limit stops every user, root included, as a full disk would.
        {"write that fails midway", "LIST.TXT",
         [](const fs::path&, const fs::path& listFile) { writeFile(listFile, earlierList); },
         Writer::WithLowFileSizeLimit, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScratchDirectory scratch{testkit::ScratchDirectory::Enter::No};
        const fs::path listFile = scratch.path() / c.listPath;
        c.stage(scratch.path(), listFile);
        if (::testing::Test::HasFatalFailure())
            continue;
        const auto staged = everythingIn(scratch.path());
        ReferenceList list = someReferences();
        const int lines = 400;  // about 7 KB, past the lowered file size limit
        const auto write = [&]() -> std::optional<std::string> {
            const auto failure = writeList(list, lines, base, listFile.string());
            if (!failure)
                return std::nullopt;
            return failure->file + ": " + std::strerror(failure->number);
        };
        std::optional<std::string> failure;
        if (c.writer == Writer::WithoutRoot) {
            failure = withoutRoot(write);
        } else if (c.writer == Writer::WithLowFileSizeLimit) {
            FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.applied());
            failure = write();
        } else {
            failure = write();
        }
        EXPECT_EQ(failure, listFile.string() + ": " + c.error);
        EXPECT_EQ(everythingIn(scratch.path()), staged);
    }
}

// The list written while the page arrives gives way when the page runs short of space: the page's
// write goes on, and the list says at once, before any write of its own, that it lacked space, so
// the run makes it again once the page is saved.
TEST(ListWriterFullDisk, AListThatGaveWayToThePageSaysItLackedSpace)
{
    constexpr std::size_t megabyte = 1 << 20;
    testkit::onSmallFileSystem(4 * megabyte, [](const fs::path& disk) {
        ListWriter list((disk / "LIST.TXT").string());
        list.setBaseAddress(std::string(base));
        list.giveWayToThePage();
        list.writeLine(std::string(2 * megabyte, 'l') +
                       ".jpg");   // more than its buffer: written out
        list.writeLine("a.jpg");  // only in its buffer
        ASSERT_FALSE(list.failure().has_value());
        EXPECT_FALSE(list.lackedSpace());

        failures::FileError error;
        auto page = files::ReplacingFile::create((disk / "work.html").string(), error);
        ASSERT_TRUE(page) << failures::describe(error);
        EXPECT_TRUE(page->write(std::string(3 * megabyte, 'p')))
            << (page->error() ? failures::describe(*page->error()) : "");
        EXPECT_TRUE(list.lackedSpace());
        const auto failure = list.commit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->number, ENOSPC);
        EXPECT_EQ(namesIn(disk), std::set<std::string>{});
    });
}

}  // namespace
