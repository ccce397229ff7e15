// Whole runs, offscreen, on the real main window, downloading through a helper that lies: the
// scripted liar of tests/support/lying_helper.cpp in the shipped helper's place. This program
// copies itself into a folder of its own with the liar beside it where the program looks for its
// helper, and runs its tests from there. Whatever the liar says, the list holds nothing the page
// did not, work.html and LIST.TXT agree or stay byte for byte as they were, the report says the
// helper misbehaved, Esc and 終了 are heard while it floods, hangs or stops, and no helper is left
// running but the next run's, nor a zombie.

#include "http/download_client.h"
#include "http/fb.h"
#include "http/fb_internal.h"
#include "listgen/edit_boxes.h"
#include "services/fe.h"
#include "services/message_box.h"
#include "shell/main_program.h"
#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/form_test_support.h"
#include "tests/support/local_http_server.h"
#include "tests/support/main_window_test.h"
#include "tests/support/scratch_directory.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::controlOf;
using testkit::readFile;
using testkit::topLevelForm;
using testkit::writeFile;

constexpr const char* copyVariable = "TOVANEL_LYING_HELPER_TEST_COPY";
const std::string earlierPage = "<img src=\"earlier.jpg\">";
const std::string earlierList = "http://earlier.test/earlier.jpg\n";
const std::string misbehaved = "ページを取得できませんでした\n"
                               "ダウンロード用の補助プログラムが正しくない応答を返しました";
const std::string cancelled = "取得を中止しました\nwork.html と LIST.TXT は変更していません";

// Where the liar reads its script: beside itself, in the helper's place beside this program.
fs::path scriptPath()
{
    const fs::path program = fs::read_symlink("/proc/self/exe");
    return fs::weakly_canonical(program.parent_path() / TOVANEL_DOWNLOAD_HELPER_FROM_PROGRAM)
               .string() +
           ".script";
}

std::vector<testkit::ProcessEntry> helpers()
{
    return testkit::downloadHelpersOf(::getpid());
}

std::string states(const std::vector<testkit::ProcessEntry>& processes)
{
    std::string text;
    for (const auto& process : processes)
        text += std::to_string(process.pid) + ":" + process.state + " ";
    return text;
}

class LyingHelperTest : public testkit::MainWindowTest {
protected:
    void SetUp() override
    {
        testkit::reachLocalServersDirectly();
        MainWindowTest::SetUp();
    }

    void onMessage(const FE::ShownMessage&) override
    {
        helpersAtMessage_ = helpers();
        if (atMessage_)
            atMessage_();
    }

    void TearDown() override
    {
        FB::internal::setPageSizeLimit(FB::internal::defaultPageSizeLimit);
        download_helper::internal::setSilenceLimit(download_helper::internal::defaultSilenceLimit);
        MainWindowTest::TearDown();
        std::error_code ignored;
        fs::remove(scriptPath(), ignored);
    }

    // One run whose helper says `script`, over the earlier files; `during`, when given, comes
    // 300 ms after 実行 is clicked. A run still going after a minute is stopped with Esc, so that
    // the checks tell what it did.
    void run(const std::vector<std::string>& script, std::function<void()> during = {})
    {
        writeFile("work.html", earlierPage);
        writeFile("LIST.TXT", earlierList);
        std::ofstream(scriptPath()) << [&] {
            std::string text;
            for (const std::string& line : script)
                text += line + "\n";
            return text;
        }();
        messages_.clear();
        helpersAtMessage_.clear();
        endRequested = 0;
        heardDuring_ = false;
        QLineEdit* address = controlOf<QLineEdit>(mainForm_, "EDIT1");
        address->clear();
        QTest::keyClicks(address, "http://127.0.0.1:9/dir/page.html");
        QTimer gesture;
        gesture.setSingleShot(true);
        if (during) {
            QObject::connect(&gesture, &QTimer::timeout, [&] {
                heardDuring_ = true;
                during();
            });
            gesture.start(300);
        }
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout,
                         [&] { QTest::keyClick(mainForm_, Qt::Key_Escape); });
        safety.start(60000);
        const auto started = std::chrono::steady_clock::now();
        QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON3"), Qt::LeftButton);
        took_ = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(safety.isActive()) << "the run went on for a minute, until Esc";
    }

    // The run ended in the helper's line, the earlier files kept byte for byte, the run's helper
    // ended and reaped before the box, and only the next run's left after it.
    void expectMisbehaved(const std::string& why)
    {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, misbehaved);
        EXPECT_EQ(messages_[0].icon, FE::iconWarning);
        EXPECT_NE(messages_[0].details.find(why), std::string::npos) << messages_[0].details;
        EXPECT_LT(messages_[0].details.size(), 5000u);
        expectEarlierFiles();
        EXPECT_TRUE(helpersAtMessage_.empty()) << states(helpersAtMessage_);
        expectOnlyTheNextHelper();
    }

    void expectEarlierFiles()
    {
        EXPECT_EQ(readFile("work.html"), earlierPage);
        EXPECT_EQ(readFile("LIST.TXT"), earlierList);
        EXPECT_EQ(testkit::namesIn("."), (std::set<std::string>{"LIST.TXT", "work.html"}));
    }

    void expectOnlyTheNextHelper()
    {
        const auto left = helpers();
        ASSERT_EQ(left.size(), 1u) << states(left);
        EXPECT_NE(left.front().state, 'Z');
        EXPECT_NE(left.front().state, 'T');
        for (const auto& before : helpersAtMessage_)
            EXPECT_NE(before.pid, left.front().pid) << "the run's helper was left running";
    }

    std::vector<testkit::ProcessEntry> helpersAtMessage_;
    std::function<void()> atMessage_;
    bool heardDuring_ = false;
    std::chrono::steady_clock::duration took_{};
};

const std::string page = "<img src=\"a.jpg\"><img src=\"b.png\">";
const std::string base = "http://127.0.0.1:9/dir/";

TEST_F(LyingHelperTest, AnHonestScriptGetsThePageAndItsList)
{
    run({"begun", "write " + page, "arrived", "stored 200"});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.starts_with("処理が完了しました\n2件のアドレスを"))
        << messages_[0].text;
    EXPECT_EQ(readFile("work.html"), page);
    EXPECT_EQ(readFile("LIST.TXT"), base + "a.jpg\n" + base + "b.png\n");
    // Stopped while the box shows, ended once the run is over.
    ASSERT_EQ(helpersAtMessage_.size(), 1u);
    EXPECT_EQ(helpersAtMessage_.front().state, 'T');
    expectOnlyTheNextHelper();
}

// Every lie told once, each run over the files the one before left: what a lying helper says
// never reaches the files nor the report.
TEST_F(LyingHelperTest, EveryLieEndsTheRunWithTheEarlierFiles)
{
    struct Lie {
        const char* what;
        std::vector<std::string> script;
        std::string why;  // in the report's details
    };
    const std::string written = "write " + page;
    const std::vector<Lie> lies = {
        {"a Begun address with a line break",
         {"begun http://h/\\nhttp://evil.test/x.jpg", written, "arrived", "stored 200"},
         "control byte 10"},
        {"a Begun address with a NUL",
         {"begun http://h/\\0x/", written, "arrived", "stored 200"},
         "control byte 0"},
        {"a file: address",
         {"begun file:///home/u/.ssh/pic.jpg", written, "arrived", "stored 200"},
         "not http or https"},
        {"an address without a host",
         {"begun http:///x/pic.jpg", written, "arrived", "stored 200"},
         "host cannot be read"},
        {"a 16 MiB address",
         {"begun-long 16777000", written, "arrived", "stored 200"},
         "named an address of 16777009 bytes"},
        {"Begun twice",
         {"begun", "begun http://h/", written, "arrived", "stored 200"},
         "began the page twice"},
        {"Begun after Arrived",
         {"begun", written, "arrived", "begun http://h/", "stored 200"},
         "began the page twice"},
        {"Arrived going back",
         {"begun", written, "arrived", "arrived 3", "stored 200"},
         "arrived up to 3 after 34"},
        {"Arrived past the file",
         {"begun", written, "arrived 1000", "stored 200"},
         "told of 1000 bytes in a file of 34"},
        {"a result before the last Arrived",
         {"begun", written, "arrived", "write <img src=\"late.jpg\">", "stored 200"},
         "came whole at 34 bytes in a file of 54"},
        {"the page cut back once it was read",
         {"begun", written, "arrived", "sleep 200", "truncate 17", "stored 200"},
         "came whole at 34 bytes in a file of 17"},
        // Cut at once, the program's scan may find it so as it reads back what was told.
        {"the page cut back as it was read",
         {"begun", written, "arrived", "truncate 17", "stored 200"},
         "17"},
        {"blocks allocated past the page",
         {"begun", written, "arrived", "fallocate 1048576", "stored 200"},
         "allocated to a page of 34"},
        {"success for a 404", {"begun", written, "arrived", "stored 404"}, "status 404 came whole"},
        {"Cancelled from the helper",
         {"begun", written, "arrived",
          "failed " + std::to_string(static_cast<int>(FB::FailureKind::Cancelled)) + " 0 stop"},
         "a kind only the program gives"},
        {"HelperNotStarted from the helper",
         {"failed " + std::to_string(static_cast<int>(FB::FailureKind::HelperNotStarted)) + " 0 x"},
         "a kind only the program gives"},
        {"ProxyLookupFailed from the helper",
         {"failed " + std::to_string(static_cast<int>(FB::FailureKind::ProxyLookupFailed)) +
          " 0 x"},
         "a kind only the program gives"},
        {"a file failure naming /etc/passwd",
         {"begun", "file-failed 13"},
         "a file failure it was not given"},
        {"Ready a second time", {"ready"}, "ready a second time"},
        {"a socket that lingers, sent with a message",
         {"begun", written, "linger-socket", "stored 200"},
         "descriptor"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        run(lie.script);
        expectMisbehaved(lie.why);
        // The socket's own close would have waited 45 s.
        EXPECT_LT(took_, 30s);
    }
}

TEST_F(LyingHelperTest, ArrivalsPastTheLimitEndTheRun)
{
    FB::internal::setPageSizeLimit(4096);
    run({"begun", "flood-arrived"});
    expectMisbehaved("of a page limited to 4096");
}

TEST_F(LyingHelperTest, AHelperThatSaysNothingIsEnded)
{
    download_helper::internal::setSilenceLimit(1000ms);
    for (const char* silent : {"hang", "stop-self"}) {
        SCOPED_TRACE(silent);
        run({"begun", "write " + page, "arrived", silent});
        expectMisbehaved("said nothing for 1000 ms");
    }
}

// A reason of 16 MiB is the helper's to give, as text: cut to 4 KiB, so the box's details hold
// no more.
TEST_F(LyingHelperTest, AHugeReasonIsCut)
{
    run({"begun", "write " + page, "arrived",
         "failed-long " + std::to_string(static_cast<int>(FB::FailureKind::CutShort)) +
             " 200 16777000"});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "ページを取得できませんでした\nページの受信が途中で切れました");
    EXPECT_EQ(messages_[0].details, std::string(4096, 'r'));
    expectEarlierFiles();
    expectOnlyTheNextHelper();
}

// Once its result is in, the helper is stopped: what it writes after it never lands, not while
// the report shows nor after, and work.html and LIST.TXT agree.
TEST_F(LyingHelperTest, AWriteAfterTheResultNeverLands)
{
    std::string atBox;
    atMessage_ = [&] {
        std::this_thread::sleep_for(600ms);  // twice the liar's wait before it writes
        atBox = readFile("work.html");
    };
    run({"begun", "write " + page, "arrived", "stored 200", "sleep 300",
         "pwrite 0 <img src=\"x.jpg\">", "write <img src=\"y.jpg\">"});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.starts_with("処理が完了しました\n2件のアドレスを"));
    EXPECT_EQ(atBox, page);
    ASSERT_EQ(helpersAtMessage_.size(), 1u);
    EXPECT_EQ(helpersAtMessage_.front().state, 'T');
    expectOnlyTheNextHelper();
    EXPECT_EQ(readFile("work.html"), page);
    EXPECT_EQ(readFile("LIST.TXT"), base + "a.jpg\n" + base + "b.png\n");
}

// However the helper keeps the run waiting (a flood of arrivals, nothing at all, stopped), Esc
// and 終了 are heard: Esc's report, 終了's end without one, the earlier files, no helper left.
TEST_F(LyingHelperTest, EscAndExitAreHeardWhileTheHelperKeepsTheRunWaiting)
{
    for (const char* waiting : {"flood-arrived", "hang", "stop-self"}) {
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(std::string(waiting) + (quit ? ", 終了" : ", Esc"));
            run({"begun", "write " + page, "arrived", waiting}, [&] {
                if (quit)
                    QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON1"), Qt::LeftButton);
                else
                    QTest::keyClick(mainForm_, Qt::Key_Escape);
            });
            EXPECT_TRUE(heardDuring_);
            expectEarlierFiles();
            if (quit) {
                EXPECT_TRUE(messages_.empty());
                EXPECT_EQ(endRequested, 1);
                EXPECT_TRUE(helpers().empty()) << states(helpers());
            } else {
                ASSERT_EQ(messages_.size(), 1u);
                EXPECT_EQ(messages_[0].text, cancelled);
                EXPECT_EQ(endRequested, 0);
                EXPECT_TRUE(helpersAtMessage_.empty()) << states(helpersAtMessage_);
                expectOnlyTheNextHelper();
            }
        }
    }
}

// This program, copied into a folder of its own with the liar where the program finds its
// helper, runs its tests there and is removed afterwards.
int runFromACopy(int argc, char** argv)
{
    std::string folder = (fs::temp_directory_path() / "tovanel-liar-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path bin = fs::path(folder) / "bin";
    const fs::path copy = bin / "lying_helper_test";
    const fs::path liar = fs::weakly_canonical(bin / TOVANEL_DOWNLOAD_HELPER_FROM_PROGRAM);
    std::error_code error;
    fs::create_directories(bin, error);
    if (!error)
        fs::create_directories(liar.parent_path(), error);
    if (!error)
        fs::copy_file("/proc/self/exe", copy, error);
    if (!error)
        fs::copy_file(LYING_HELPER, liar, error);
    if (error) {
        std::fprintf(stderr, "cannot lay out %s: %s\n", folder.c_str(), error.message().c_str());
        fs::remove_all(folder, error);
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv(copyVariable, "1", 1);
        argv[0] = const_cast<char*>(copy.c_str());
        ::execv(copy.c_str(), argv);
        std::_Exit(127);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    fs::remove_all(folder, error);
    (void)argc;
    return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv(copyVariable) == nullptr)
        return runFromACopy(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
