// Replacing a file whole through a new version beside it, on real files in a scratch folder, both
// with unnamed new versions and with the hidden-name fallback; on a file system that keeps no
// permission bits, in a process that exits without unwinding, and on a small disk that fills up.

#include "files/replacing_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using testkit::namesIn;
using testkit::readFile;
using testkit::writeFile;

// Each case runs with unnamed new versions and with hidden names from the start, and with both
// ways of taking the target's place.
struct Way {
    bool namedFromTheStart;
    files::ReplacingFile::Replacement replacement;
};

void PrintTo(const Way& way, std::ostream* os)
{
    *os << (way.namedFromTheStart ? "hidden name" : "unnamed") << ", "
        << (way.replacement == files::ReplacingFile::Replacement::Swapped ? "swapped" : "renamed");
}

class ReplacingFileTest : public testing::TestWithParam<Way> {
protected:
    void SetUp() override
    {
        files::internal::forceNamedTemporaryFiles(GetParam().namedFromTheStart);
    }
    void TearDown() override { files::internal::forceNamedTemporaryFiles(false); }

    static std::optional<files::ReplacingFile> start(const std::string& target = "work.html")
    {
        failures::FileError error;
        auto file = files::ReplacingFile::create(target, error);
        EXPECT_TRUE(file.has_value()) << failures::describe(error);
        return file;
    }

    testkit::ScratchDirectory scratch;
};

TEST_P(ReplacingFileTest, ACommittedVersionReplacesTheTarget)
{
    writeFile("work.html", "earlier");
    auto file = start();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new "));
    ASSERT_TRUE(file->write("page"));
    ASSERT_TRUE(file->commit(0640, GetParam().replacement));
    EXPECT_EQ(readFile("work.html"), "new page");
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    struct stat status {};
    ASSERT_EQ(::stat("work.html", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_P(ReplacingFileTest, AVersionNotCommittedLeavesTheTargetAndNothingElse)
{
    writeFile("work.html", "earlier");
    {
        auto file = start();
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(std::string(100000, 'x')));
    }
    EXPECT_EQ(readFile("work.html"), "earlier");
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

TEST_P(ReplacingFileTest, AReadOnlyTargetIsNotReplacedWhoeverRuns)
{
    // The mode bits are honoured even where access() would let the user through (root).
    writeFile("work.html", "kept");
    ASSERT_EQ(::chmod("work.html", 0444), 0);
    failures::FileError error;
    EXPECT_FALSE(files::ReplacingFile::create("work.html", error).has_value());
    EXPECT_TRUE(error.readOnlyTarget);
    EXPECT_EQ(error.file, "work.html");
    EXPECT_EQ(error.number, EACCES);
    EXPECT_EQ(readFile("work.html"), "kept");
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

TEST_P(ReplacingFileTest, AFailedRenameTakesTheNewVersionAway)
{
    ASSERT_EQ(::mkdir("work.html", 0755), 0);
    auto file = start();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("page"));
    EXPECT_FALSE(file->commit(0644, GetParam().replacement));
    ASSERT_TRUE(file->error());
    EXPECT_EQ(file->error()->file, "work.html");
    EXPECT_EQ(file->error()->number, EISDIR);
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

// Where the file system keeps no permission bits (vfat, exfat, FUSE mounts), setting them fails
// with one of the first three numbers: the new version keeps the mode it has and goes in. Any
// other failure still stops the commit.
TEST_P(ReplacingFileTest, PermissionBitsTheFileSystemCannotKeepDoNotStopTheCommit)
{
    struct Case {
        int number;
        bool committed;
    };
    for (const Case c :
         {Case{ENOSYS, true}, Case{EPERM, true}, Case{EOPNOTSUPP, true}, Case{EIO, false}}) {
        SCOPED_TRACE(std::strerror(c.number));
        writeFile("work.html", "earlier");
        auto file = start();
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("new page"));
        files::internal::failPermissionChangesWith(c.number);
        const bool committed = file->commit(0644, GetParam().replacement);
        files::internal::failPermissionChangesWith(0);
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(readFile("work.html"), c.committed ? "new page" : "earlier");
        if (!c.committed) {
            ASSERT_TRUE(file->error());
            EXPECT_EQ(file->error()->number, c.number);
        }
        EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    }
}

using Replacement = files::ReplacingFile::Replacement;
INSTANTIATE_TEST_SUITE_P(
    NewVersions, ReplacingFileTest,
    testing::Values(Way{false, Replacement::WrittenOutFirst}, Way{false, Replacement::Swapped},
                    Way{true, Replacement::WrittenOutFirst}, Way{true, Replacement::Swapped}),
    [](const testing::TestParamInfo<Way>& test) {
        return std::string(test.param.namedFromTheStart ? "HiddenName" : "Unnamed") +
               (test.param.replacement == Replacement::Swapped ? "Swapped" : "Renamed");
    });

// What a kill in the middle of writing leaves: with an unnamed new version, nothing.
TEST(ReplacingFileKilled, AKillWhileWritingLeavesOnlyTheEarlierFile)
{
    testkit::ScratchDirectory scratch;
    writeFile("work.html", "earlier");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        failures::FileError error;
        auto file = files::ReplacingFile::create("work.html", error);
        if (!file || !file->write(std::string(1 << 20, 'x')))
            ::_exit(1);
        (void)!::write(ready[1], "w", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile("work.html"), "earlier");
    EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
}

// The toolkit ends the program with exit(1) when its display goes away, and the program's end
// skips the libraries' destructors through quick_exit while libproxy loads its modules: no stack
// unwinds, so no destructor runs, and a new version under a hidden name must still go.
TEST(ReplacingFileExit, AnExitWithoutUnwindingLeavesNoHiddenName)
{
    const std::pair<const char*, void (*)(int)> ends[] = {
        {"exit", [](int code) { std::exit(code); }},
        {"quick_exit", [](int code) { std::quick_exit(code); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        testkit::ScratchDirectory scratch;
        writeFile("work.html", "earlier");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            files::internal::forceNamedTemporaryFiles(true);
            failures::FileError error;
            auto file = files::ReplacingFile::create("work.html", error);
            auto list = files::ReplacingFile::create("LIST.TXT", error);
            if (!file || !list || !file->write(std::string(1 << 20, 'x')) ||
                namesIn(".").size() != 3)
                ::_exit(2);
            end(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 1) << "the child did not get as far as its end";
        EXPECT_EQ(readFile("work.html"), "earlier");
        EXPECT_EQ(namesIn("."), std::set<std::string>{"work.html"});
    }
}

// A disk that fills up: a write short of space frees what is held only for speed (the earlier
// version a swapped commit keeps) and what can be made again (a version that gives way), then goes
// on; with nothing to free, it fails.
TEST(ReplacingFileFullDisk, AWriteShortOfSpaceFreesWhatIsHeldAndGoesOn)
{
    constexpr std::size_t megabyte = 1 << 20;
    testkit::onSmallFileSystem(4 * megabyte, [](const std::filesystem::path& disk) {
        const std::string page = (disk / "work.html").string();
        const std::string list = (disk / "LIST.TXT").string();
        const auto create = [](const std::string& target) {
            failures::FileError error;
            auto file = files::ReplacingFile::create(target, error);
            EXPECT_TRUE(file) << failures::describe(error);
            return file;
        };

        // 1.5 MB earlier page, replaced by 1.5 MB with a swap: 3 MB taken while the earlier one is held.
        writeFile(page, std::string(3 * megabyte / 2, 'e'));
        auto replacement = create(page);
        ASSERT_TRUE(replacement);
        ASSERT_TRUE(replacement->write(std::string(3 * megabyte / 2, 'n')));
        ASSERT_TRUE(replacement->commit(0644, files::ReplacingFile::Replacement::Swapped));
        // A 2 MB list fits only once the earlier page's blocks are free.
        auto lines = create(list);
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->write(std::string(2 * megabyte, 'l')))
            << (lines->error() ? failures::describe(*lines->error()) : "");
        ASSERT_TRUE(lines->commit(0644));
        EXPECT_EQ(std::filesystem::file_size(list), 2 * megabyte);
        EXPECT_FALSE(files::releaseReplacedVersions()) << "the earlier page was freed by the write";

        // Now a version that gives way: the next page takes its space; the list learns it lost it.
        replacement.reset();
        lines.reset();
        std::filesystem::remove(list);
        std::filesystem::remove(page);
        auto givingWay = create(list);
        ASSERT_TRUE(givingWay);
        givingWay->giveWayToOtherWrites();
        ASSERT_TRUE(givingWay->write(std::string(2 * megabyte, 'l')));
        auto next = create(page);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->write(std::string(3 * megabyte, 'p')))
            << (next->error() ? failures::describe(*next->error()) : "");
        EXPECT_FALSE(givingWay->write("more"));
        ASSERT_TRUE(givingWay->error());
        EXPECT_EQ(givingWay->error()->number, ENOSPC);
        EXPECT_EQ(givingWay->error()->file, list);

        // With nothing left to free, a write short of space fails and says so.
        EXPECT_FALSE(next->write(std::string(2 * megabyte, 'p')));
        ASSERT_TRUE(next->error());
        EXPECT_EQ(next->error()->number, ENOSPC);
        ASSERT_TRUE(next->commit(0644) == false);
        EXPECT_EQ(namesIn(disk), std::set<std::string>{});
    });
}

// The page's download writes into the descriptor from the download helper's process and tells of
// a failed write a moment later; meanwhile the list, short of space too, may have let go of its
// blocks. The write is tried once more, and only a failure with nothing freed since is final.
TEST(ReplacingFileFullDisk, AWriteToldOfLateIsTriedAgainWhenSpaceWasFreedMeanwhile)
{
    constexpr std::size_t megabyte = 1 << 20;
    testkit::onSmallFileSystem(4 * megabyte, [](const std::filesystem::path& disk) {
        failures::FileError error;
        auto lines = files::ReplacingFile::create((disk / "LIST.TXT").string(), error);
        auto page = files::ReplacingFile::create((disk / "work.html").string(), error);
        ASSERT_TRUE(lines && page) << failures::describe(error);
        lines->giveWayToOtherWrites();
        ASSERT_TRUE(lines->write(std::string(2 * megabyte, 'l')));
        // As the helper writes: straight into the descriptor, until the disk is full.
        const std::string chunk(64 * 1024, 'p');
        std::size_t written = 0;
        while (::write(page->descriptor(), chunk.data(), chunk.size()) > 0)
            written += chunk.size();
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_LT(written, 3 * megabyte);
        // The list's own write fails for space before the page's failure is told: it lets go.
        lines.reset();

        EXPECT_TRUE(page->writeFailed(ENOSPC)) << "the space the list freed was not used";
        while (written < 3 * megabyte) {
            ASSERT_GT(::write(page->descriptor(), chunk.data(), chunk.size()), 0)
                << std::strerror(errno);
            written += chunk.size();
        }
        // Full again with nothing freed since: final.
        while (::write(page->descriptor(), chunk.data(), chunk.size()) > 0) {}
        EXPECT_FALSE(page->writeFailed(ENOSPC));
        ASSERT_TRUE(page->error());
        EXPECT_EQ(page->error()->number, ENOSPC);
    });
}

}  // namespace
