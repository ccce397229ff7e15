// Whole runs, offscreen, on the real main window: the address typed into the address box, 実行
// clicked, the page served from 127.0.0.1, and what the person sees and what lands in the working
// directory checked.

#include "listgen/edit_boxes.h"
#include "listgen/reference_list.h"
#include "services/message_box.h"
#include "shell/main_program.h"
#include "tests/support/file_bytes.h"
#include "tests/support/form_test_support.h"
#include "tests/support/local_http_server.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

namespace fs = std::filesystem;
using tovanel_test::controlOf;
using tovanel_test::topLevelForm;

// What the person could see at one moment of a run.
struct Sight {
    bool progressWindowShown;
    bool busyPointer;
};

Sight lookAtScreen()
{
    QWidget* progress = topLevelForm("FORM2");
    const QCursor* pointer = QGuiApplication::overrideCursor();
    return Sight{progress != nullptr && progress->isVisible(),
                 pointer != nullptr && pointer->shape() == Qt::WaitCursor};
}

class RunTest : public testing::Test {
protected:
    void SetUp() override
    {
        tovanel_test::qtApplication();
        ASSERT_TRUE(workDir_.isValid());
        previousDir_ = fs::current_path();
        fs::current_path(workDir_.path().toStdString());

        runtime_.emplace(tovanelProgram());
        bindEditBoxes();
        mainForm_ = topLevelForm("MAINFORM");
        ASSERT_NE(mainForm_, nullptr);

        FE::scriptMessageBoxes([this](const FE::ShownMessage& message) {
            messages_.push_back(message);
            sightAtMessage_ = lookAtScreen();
            return 1;
        });
    }

    void TearDown() override
    {
        FE::stopScriptingMessageBoxes();
        runtime_.reset();
        fs::current_path(previousDir_);
    }

    QLineEdit* box(const char* name) { return controlOf<QLineEdit>(mainForm_, name); }

    // Types the address into the address box as a person would, then clicks 実行; returns once
    // the run is over. Watches the screen while the run lets the windows repaint.
    void run(const std::string& address)
    {
        QLineEdit* addressBox = box("EDIT1");
        addressBox->clear();
        QTest::keyClicks(addressBox, QString::fromStdString(address));
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout,
                         [this] { sightsDuringRun_.push_back(lookAtScreen()); });
        watcher.start(5);
        QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON3"), Qt::LeftButton);
        watcher.stop();
    }

    std::string pageAddress(const std::string& path) const
    {
        return "http://" + server_.hostText() + path;
    }

    // Serves `body` at `path`, slowly enough that the run repaints its windows while it waits.
    void serve(const std::string& path, std::string body)
    {
        server_.get(path, [body](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            response.set_content(body, "text/html");
        });
    }

    bool progressWindowSeenWithBusyPointer() const
    {
        for (const Sight& sight : sightsDuringRun_)
            if (sight.progressWindowShown && sight.busyPointer)
                return true;
        return false;
    }

    void expectScreenBackToNormal() const
    {
        ASSERT_TRUE(sightAtMessage_.has_value());
        EXPECT_FALSE(sightAtMessage_->progressWindowShown)
            << "the progress window is gone before the message";
        EXPECT_FALSE(sightAtMessage_->busyPointer) << "the pointer is normal before the message";
        EXPECT_FALSE(lookAtScreen().progressWindowShown);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }

    QTemporaryDir workDir_;
    fs::path previousDir_;
    std::optional<FE::Runtime> runtime_;
    QWidget* mainForm_ = nullptr;
    testsupport::LocalHttpServer server_;
    std::vector<FE::ShownMessage> messages_;
    std::optional<Sight> sightAtMessage_;
    std::vector<Sight> sightsDuringRun_;
};

TEST_F(RunTest, WritesTheResolvedReferencesOfThePageToTheList)
{
    const std::string page =
        "<html><body>\n"
        "<img src=\"a.jpg\"> <img src=\"./b.png\"> <img src=\"../c.gif\">\n"
        "<img src=\"/d.jpg\"> <img src=\"//e/f.png\">\n"
        "<a href=\"http://x/g.gif\">x</a> <a href=\"https://y/h.jpg\">y</a>\n"
        "<img src=\"\x89\xe6\x91\x9c.jpg\">\n"  // a Japanese file name in code page 932
        "<img src='i.jpg'> <img src=\"j.JPG\"> <img src=\"k.bmp\">\n"  // none of these
        "</body></html>\n";
    serve("/dir/page.html", page);
    server_.start();
    const std::string base = pageAddress("/dir/");

    run(pageAddress("/dir/page.html"));

    EXPECT_EQ(readFile("work.html"), page);
    EXPECT_EQ(readFile("LIST.TXT"), base + "a.jpg\n" + base + "b.png\n" + base + "c.gif\n" + base +
                                        "d.jpg\n" + base + "/e/f.png\n" + "http://x/g.gif\n" +
                                        "https://y/h.jpg\n" + base + "\x89\xe6\x91\x9c.jpg\n");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].title, "報告");
    EXPECT_EQ(messages_[0].text, "処理が完了しました\n8件のアドレスを LIST.TXT に書き出しました");
    EXPECT_TRUE(progressWindowSeenWithBusyPointer());
    expectScreenBackToNormal();
}

TEST_F(RunTest, UsesTheExtensionsTheBoxesHoldAtTheRun)
{
    serve("/p.html",
          "<img src=\"a.jpg\"><img src=\"b.bmp\"><img src=\"c.png\"><img src=\"d.gif\">");
    server_.start();
    box("EDIT3")->clear();                  // png no longer listed
    QTest::keyClicks(box("EDIT6"), "bmp");  // bmp listed from the last box

    run(pageAddress("/p.html"));

    EXPECT_EQ(entryCount, 3);
    const std::string base = pageAddress("/");
    EXPECT_EQ(readFile("LIST.TXT"), base + "a.jpg\n" + base + "b.bmp\n" + base + "d.gif\n");
}

TEST_F(RunTest, APageWithoutReferencesLeavesTheListAsItWas)
{
    serve("/none.html", "<p>no pictures here: \"a.txt\" a.jpg</p>");
    server_.start();
    const std::string message =
        "処理が完了しました\n参照が見つからなかったため、LIST.TXT は変更していません";

    run(pageAddress("/none.html"));
    EXPECT_FALSE(fs::exists("LIST.TXT")) << "no list is created where there was none";

    writeFile("LIST.TXT", "http://old/list.jpg\n");
    run(pageAddress("/none.html"));
    EXPECT_EQ(readFile("LIST.TXT"), "http://old/list.jpg\n");

    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text, message);
    EXPECT_EQ(messages_[1].text, message);
    EXPECT_EQ(readFile("work.html"), "<p>no pictures here: \"a.txt\" a.jpg</p>");
}

TEST_F(RunTest, EachRunReplacesThePageAndTheList)
{
    serve("/one/first.html", "<img src=\"1.gif\"><img src=\"2.gif\">");
    serve("/two/second.html", "<img src=\"3.png\">");
    server_.start();

    run(pageAddress("/one/first.html"));
    EXPECT_EQ(readFile("LIST.TXT"),
              pageAddress("/one/1.gif") + "\n" + pageAddress("/one/2.gif") + "\n");
    run(pageAddress("/two/second.html"));

    EXPECT_EQ(readFile("work.html"), "<img src=\"3.png\">");
    EXPECT_EQ(readFile("LIST.TXT"), pageAddress("/two/3.png") + "\n");
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].text, "処理が完了しました\n1件のアドレスを LIST.TXT に書き出しました");
}

TEST_F(RunTest, APageWithMoreReferencesThanTheListKeepsWritesTheFirstAndSaysSo)
{
    std::string page;
    for (int i = 0; i < 10005; ++i)
        page += "<img src=\"" + std::to_string(i) + ".png\">\n";
    serve("/many.html", page);
    server_.start();
    std::string expectedList;
    for (int i = 0; i < 10001; ++i)
        expectedList += pageAddress("/" + std::to_string(i) + ".png") + "\n";

    run(pageAddress("/many.html"));

    EXPECT_EQ(entryCount, 10001);
    EXPECT_EQ(readFile("LIST.TXT"), expectedList);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text,
              "処理が完了しました\n10001件のアドレスを LIST.TXT に書き出しました\n"
              "参照が10001件を超えたため、最初の10001件だけを書き出しました");
}

TEST_F(RunTest, AFailedDownloadSaysWhyAndTouchesNoFile)
{
    serve("/gone.html", "");  // never asked: a route so the server has one
    server_.start();
    testsupport::RefusingPort refusing;
    writeFile("work.html", "earlier page");
    writeFile("LIST.TXT", "earlier list\n");

    run(pageAddress("/missing.html"));
    run("http://" + refusing.hostText() + "/page.html");

    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].title, "報告");
    EXPECT_EQ(messages_[0].text, "ページを取得できませんでした\nHTTP 404 Not Found");
    EXPECT_TRUE(messages_[1].text.starts_with("ページを取得できませんでした\n"))
        << messages_[1].text;
    EXPECT_GT(messages_[1].text.size(), std::string("ページを取得できませんでした\n").size());
    EXPECT_EQ(readFile("work.html"), "earlier page");
    EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
    expectScreenBackToNormal();
}

TEST_F(RunTest, AListThatCannotBeWrittenIsReportedInsteadOfCompletion)
{
    serve("/p.html", "<img src=\"a.jpg\">");
    server_.start();
    fs::create_directory("LIST.TXT");  // stops root as well as anyone else

    run(pageAddress("/p.html"));

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.starts_with("LIST.TXT を書き込めませんでした\ncannot replace LIST.TXT: "))
        << messages_[0].text;
    EXPECT_TRUE(fs::is_directory("LIST.TXT"));
    expectScreenBackToNormal();
}

// The main program's loop, run for real: it ends, with end code 0, after Exit or after the
// window is closed through the window system, and leaves the files a run wrote.
class MainProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        tovanel_test::qtApplication();
        endRequested = 0;
        runtime_.emplace(tovanelProgram());
        mainForm_ = topLevelForm("MAINFORM");
        ASSERT_NE(mainForm_, nullptr);
    }
    void TearDown() override { runtime_.reset(); }

    std::optional<FE::Runtime> runtime_;
    QWidget* mainForm_ = nullptr;
};

TEST_F(MainProgramTest, ExitEndsTheLoopWithEndCodeZero)
{
    QTimer::singleShot(0, [this] {
        QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON1"), Qt::LeftButton);
    });
    EXPECT_EQ(mainProgram(), 0);
    EXPECT_EQ(endRequested, 1);
}

TEST_F(MainProgramTest, ClosingTheWindowEndsTheLoopLikeExit)
{
    QTimer::singleShot(0, [this] { mainForm_->close(); });
    EXPECT_EQ(mainProgram(), 0);
    EXPECT_EQ(endRequested, 1);
}

TEST_F(MainProgramTest, BindsTheSixBoxesByTheirLowerCaseNames)
{
    bindEditBoxes();
    QTest::keyClicks(controlOf<QLineEdit>(mainForm_, "EDIT1"), "http://a/");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT1), "http://a/");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT2), "jpg");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT3), "png");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT4), "gif");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT5), "");
    EXPECT_EQ(FE::GETWINDOWTEXT(EDIT6), "");
}

}  // namespace
