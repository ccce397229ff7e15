// Replacing a file whole through a new version beside it, on real files in a scratch folder, both
// with unnamed new versions and with the hidden-name fallback.

#include "files/replacing_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        files::FileError error;
        auto file = files::ReplacingFile::create(target, error);
        EXPECT_TRUE(file.has_value()) << files::describe(error);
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
    files::FileError error;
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

using Replacement = files::ReplacingFile::Replacement;
INSTANTIATE_TEST_SUITE_P(
    NewVersions, ReplacingFileTest,
    testing::Values(Way{false, Replacement::WrittenOutFirst}, Way{false, Replacement::Swapped},
                    Way{true, Replacement::WrittenOutFirst}, Way{true, Replacement::Swapped}),
    [](const testing::TestParamInfo<Way>& info) {
        return std::string(info.param.namedFromTheStart ? "HiddenName" : "Unnamed") +
               (info.param.replacement == Replacement::Swapped ? "Swapped" : "Renamed");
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
        files::FileError error;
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

}  // namespace
