// Whole runs, offscreen, on the real main window: the address typed into the address box, 実行
// clicked, the page served from 127.0.0.1, and what the person sees and what lands in the working
// directory checked. The download goes through the confined helper as the program's does (the
// test program sits beside the built tovanel, to find the helper where the program does).

#include "files/replacing_file.h"
#include "http/fb_internal.h"
#include "listgen/edit_boxes.h"
#include "listgen/reference_list.h"
#include "services/fe.h"
#include "services/message_box.h"
#include "shell/main_program.h"
#include "tests/support/file_bytes.h"
#include "tests/support/form_test_support.h"
#include "tests/support/local_http_server.h"
#include "tests/support/main_window_test.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/small_file_system.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using testkit::readFile;
using testkit::writeFile;

namespace fs = std::filesystem;
using testkit::controlOf;
using testkit::topLevelForm;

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

class RunTest : public testkit::MainWindowTest {
protected:
    void onMessage(const FE::ShownMessage&) override { sightAtMessage_ = lookAtScreen(); }

    void TearDown() override
    {
        FB::internal::setConnectTo("");
        MainWindowTest::TearDown();
    }

    QLineEdit* box(const char* name) { return controlOf<QLineEdit>(mainForm_, name); }

    // Types the address into the address box as a person would, then clicks 実行; returns once
    // the run is over. Watches the screen while the run lets the windows repaint.
    void run(const std::string& address)
    {
        QLineEdit* addressBox = box("EDIT1");
        addressBox->clear();
        // What a keyboard cannot type (line breaks, other scripts) arrives as a paste would.
        const bool typeable = std::all_of(address.begin(), address.end(),
                                          [](char c) { return c >= 0x20 && c < 0x7F; });
        if (typeable)
            QTest::keyClicks(addressBox, QString::fromStdString(address));
        else
            addressBox->insert(QString::fromStdString(address));
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout,
                         [this] { sightsDuringRun_.push_back(lookAtScreen()); });
        watcher.start(5);
        QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON3"), Qt::LeftButton);
        watcher.stop();
    }

    // The list's full path, as the completion message names it.
    static std::string listPath() { return (fs::current_path() / "LIST.TXT").string(); }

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

    testkit::LocalHttpServer server_;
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
    EXPECT_EQ(messages_[0].text,
              "処理が完了しました\n8件のアドレスを " + listPath() + " に書き出しました");
    EXPECT_EQ(messages_[0].icon, FE::iconInformation);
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
        "処理が完了しました\n参照が見つからなかったため、" + listPath() + " は変更していません";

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

// A run that finds nothing says so, and points at the boxes when they are why.
TEST_F(RunTest, ARunThatFindsNothingPointsAtExtensionsThatCannotMatch)
{
    serve("/p.html", "<img src=\"a.jpeg\"><img src=\"b.jp\">");
    server_.start();
    const std::string nothingFound =
        "処理が完了しました\n参照が見つからなかったため、" + listPath() + " は変更していません";
    struct Case {
        std::array<const char*, 5> boxes;  // EDIT2 ... EDIT6
        std::string addedLine;             // empty: none
    };
    const Case cases[] = {
        {{"jpg", "png", "gif", "", ""}, ""},
        {{"jpg", "jpeg", "jp", "", ""},
         "拡張子は半角 3 文字で入力してください（「jpeg」は一致しません）"},
        // Full-width letters are six bytes in code page 932; quoted as the box shows them.
        {{"", "", "", "", "ｊｐｇ"},
         "拡張子は半角 3 文字で入力してください（「ｊｐｇ」は一致しません）"},
        // A Japanese character and a letter are three bytes and may match.
        {{"画g", "", "", "", ""}, ""},
        {{"", "", "", "", ""}, "拡張子が入力されていません"},
    };
    const char* names[] = {"EDIT2", "EDIT3", "EDIT4", "EDIT5", "EDIT6"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes[0] + std::string("|") + c.boxes[1] + "|" + c.boxes[4]);
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            box(names[i])->clear();
            box(names[i])->insert(QString::fromUtf8(c.boxes[i]));
        }
        messages_.clear();
        run(pageAddress("/p.html"));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text,
                  c.addedLine.empty() ? nothingFound : nothingFound + "\n" + c.addedLine);
        EXPECT_EQ(messages_[0].icon, FE::iconInformation);
    }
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
    EXPECT_EQ(messages_[1].text,
              "処理が完了しました\n1件のアドレスを " + listPath() + " に書き出しました");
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
        expectedList +=
            pageAddress(std::string("/").append(std::to_string(i)).append(".png")) + "\n";

    run(pageAddress("/many.html"));

    EXPECT_EQ(entryCount, 10001);
    EXPECT_EQ(readFile("LIST.TXT"), expectedList);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(
        messages_[0].text,
        "処理が完了しました\n10001件のアドレスを " + listPath() +
            " に書き出しました\n参照が10001件を超えたため、最初の10001件だけを書き出しました");
}

TEST_F(RunTest, AFailedDownloadSaysWhyAndTouchesNoFile)
{
    serve("/gone.html", "");  // never asked: a route so the server has one
    server_.start();
    testkit::RefusingPort refusing;
    writeFile("work.html", "earlier page");
    writeFile("LIST.TXT", "earlier list\n");

    run(pageAddress("/missing.html"));
    run("http://" + refusing.hostText() + "/page.html");

    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].title, "報告");
    EXPECT_EQ(messages_[0].text, "ページを取得できませんでした\nサーバーがエラー 404 を返しました");
    EXPECT_EQ(messages_[0].details, "HTTP 404 Not Found");
    EXPECT_EQ(messages_[1].text, "ページを取得できませんでした\nサーバーが接続を拒否しました");
    EXPECT_TRUE(messages_[1].details.starts_with("Failed to connect to")) << messages_[1].details;
    EXPECT_EQ(messages_[0].icon, FE::iconWarning);
    EXPECT_EQ(messages_[1].icon, FE::iconWarning);
    EXPECT_EQ(readFile("work.html"), "earlier page");
    EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
    expectScreenBackToNormal();
}

// Answers that are not one HTTP message, or that lead the list to a host read two ways, fail the
// run before anything is stored: the earlier files stay byte for byte, and the report says why
// (many runs in one window, each against the files the one before left).
TEST_F(RunTest, AnswersThatAreNotOneHttpMessageLeaveTheEarlierFiles)
{
    testkit::RawSocketServer target("HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n"
                                    "<img src=\"a.jpg\">");
    const std::string port = std::to_string(target.port());
    testkit::RawSocketServer server([&](testkit::RawConnection& connection) {
        const std::string asked = connection.target();
        if (asked == "/lengths.html")
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nContent-Length: 5\r\n"
                            "\r\n<img src=\"a.jpg\">");
        else if (asked == "/old.html")
            connection.send("<html><img src=\"a.jpg\"></html>\n");
        else
            connection.send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port +
                            "\\@localhost:" + port + "/p/\r\nContent-Length: 0\r\n\r\n");
    });
    writeFile("work.html", "earlier page");
    writeFile("LIST.TXT", "earlier list\n");

    for (const char* path : {"/lengths.html", "/old.html", "/away.html"})
        run("http://" + server.hostText() + path);

    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[0].text, "ページを取得できませんでした\nサーバーの応答が正しくありません");
    EXPECT_EQ(messages_[1].text,
              "ページを取得できませんでした\nサーバーの応答が HTTP ではありません");
    EXPECT_EQ(messages_[2].text,
              "ページを取得できませんでした\n転送先のアドレスが正しくありません");
    EXPECT_NE(messages_[2].details.find("U+005C"), std::string::npos) << messages_[2].details;
    for (const auto& message : messages_)
        EXPECT_EQ(message.icon, FE::iconWarning);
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
    EXPECT_EQ(messages_[0].text, "LIST.TXT を書き込めませんでした\n"
                                 "LIST.TXT という名前のフォルダーがあります");
    EXPECT_EQ(messages_[0].details, "LIST.TXT: Is a directory (EISDIR)");
    EXPECT_EQ(messages_[0].icon, FE::iconWarning);
    EXPECT_TRUE(fs::is_directory("LIST.TXT"));
    expectScreenBackToNormal();
}

// A server that sends a page's head and then one byte every 100 ms for ever: only a stop ends the
// run.
testkit::RawSocketServer::Script drip()
{
    return [](testkit::RawConnection& connection) {
        if (connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<img src=\""))
            while (connection.pause(std::chrono::milliseconds(100)) && connection.send("x")) {}
    };
}

TEST_F(RunTest, AStopDuringTheDownloadLeavesEveryFileAsItWas)
{
    struct Case {
        const char* gesture;
        std::function<void(QWidget& mainForm)> make;
        bool programEnds;  // 終了 and the close end the program, with no message
    };
    const Case cases[] = {
        {"Esc", [](QWidget& form) { QTest::keyClick(&form, Qt::Key_Escape); }, false},
        {"Esc in an extension box",
         [](QWidget& form) {
             QTest::keyClick(controlOf<QLineEdit>(&form, "EDIT3"), Qt::Key_Escape);
         },
         false},
        {"終了",
         [](QWidget& form) {
             QTest::mouseClick(controlOf<QPushButton>(&form, "BUTTON1"), Qt::LeftButton);
         },
         true},
        {"the window's close", [](QWidget& form) { form.close(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        testkit::RawSocketServer server(drip());
        writeFile("work.html", "earlier page");
        writeFile("LIST.TXT", "earlier list\n");
        messages_.clear();
        endRequested = 0;
        // Once the request has reached the server (or after 10 s, for the checks below to tell),
        // a click on 実行, which is dropped as all other input is while a run works, then the
        // gesture.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::function<void()> onceAsked;
        onceAsked = [&] {
            if (server.requestHeads().empty() && std::chrono::steady_clock::now() < deadline) {
                QTimer::singleShot(20, onceAsked);
                return;
            }
            QTest::mouseClick(controlOf<QPushButton>(mainForm_, "BUTTON3"), Qt::LeftButton);
            QTimer::singleShot(100, [&] { c.make(*mainForm_); });
        };
        QTimer::singleShot(20, onceAsked);

        run("http://" + server.hostText() + "/page.html");

        EXPECT_EQ(server.requestHeads().size(), 1u) << "one run, one request";
        if (c.programEnds) {
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(endRequested, 1);
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            // The user asked for it: no failure, no warning.
            EXPECT_EQ(messages_[0].text,
                      "取得を中止しました\nwork.html と LIST.TXT は変更していません");
            EXPECT_EQ(messages_[0].icon, FE::iconInformation);
            EXPECT_EQ(messages_[0].details, "");
            EXPECT_EQ(endRequested, 0);
        }
        EXPECT_EQ(readFile("work.html"), "earlier page");
        EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
        EXPECT_EQ(testkit::namesIn("."), (std::set<std::string>{"LIST.TXT", "work.html"}));
        EXPECT_FALSE(lookAtScreen().progressWindowShown);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

// What the typed address becomes: what is refused before anything is sent, what is asked of the
// server (the request line and the Host header), and the page's directory in front of each line
// of the list (code page 932 bytes). Every host and port is connected to the local server, so the
// Host header shows which host the request asked.
TEST_F(RunTest, TheAddressGoesOnlyWhereTheUserTypedIt)
{
    server_.get(".*", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("<img src=\"p.jpg\">", "text/html");
    });
    server_.start();
    const std::string port = std::to_string(server_.port());
    FB::internal::setConnectTo("::127.0.0.1:" + port);
    const std::string host = server_.hostText();
    const std::string noScheme = "アドレスは http:// または https:// で始めてください";
    const std::string badHost = "アドレスのホスト名が正しくありません";
    struct Case {
        std::string typed;
        std::string refusal;             // the message; empty: fetched
        std::string detail = {};         // refused: a piece of the message's detail
        std::string requestTarget = {};  // fetched: as the request line carries it
        std::string hostHeader = {};
        std::string listLine = {};  // code page 932 bytes
    };
    const std::vector<Case> cases = {
        {" \thttp://" + host + "/a/b.html\r\n", "", "", "/a/b.html", host,
         "http://" + host + "/a/p.jpg"},
        {"\u3000http://" + host + "/a.html\u3000", "", "", "/a.html", host,
         "http://" + host + "/p.jpg"},
        // Invisible marks a paste brings along.
        {"\u200Bhttp://" + host + "/a.html\u200F", "", "", "/a.html", host,
         "http://" + host + "/p.jpg"},
        {"\u00A0\uFEFFhttp://" + host + "/a.html\u2060\u00A0", "", "", "/a.html", host,
         "http://" + host + "/p.jpg"},
        // 日本 in the path: UTF-8 percent-encoded in the request, code page 932 in the list.
        {"http://" + host + "/\u65E5\u672C/a.html", "", "", "/%E6%97%A5%E6%9C%AC/a.html", host,
         "http://" + host + "/\x93\xFA\x96\x7B/p.jpg"},
        // ü has no code-page-932 form: percent-encoded in both.
        {"http://" + host + "/b\u00FCcher/\u00FCber.html", "", "", "/b%C3%BCcher/%C3%BCber.html",
         host, "http://" + host + "/b%C3%BCcher/p.jpg"},
        // An international name is asked, and listed, in its ASCII form.
        {"http://\u4F8B\u3048.\u30C6\u30B9\u30C8:" + port + "/a.html", "", "", "/a.html",
         "xn--r8jz45g.xn--zckzah:" + port, "http://xn--r8jz45g.xn--zckzah:" + port + "/p.jpg"},
        // Characters the conversion deletes leave one name for the request and the list.
        {"http://www.exa\u200Bmple.test:" + port + "/d/a.html", "", "", "/d/a.html",
         "www.example.test:" + port, "http://www.example.test:" + port + "/d/p.jpg"},
        {"http://www.exa\u00ADmple.test:" + port + "/a.html", "", "", "/a.html",
         "www.example.test:" + port, "http://www.example.test:" + port + "/p.jpg"},
        {"http://[::1]:" + port + "/a.html", "", "", "/a.html", "[::1]:" + port,
         "http://[::1]:" + port + "/p.jpg"},
        {"http://user:pa%24s@" + host + "/a.html", "", "", "/a.html", host,
         "http://user:pa%24s@" + host + "/p.jpg"},
        // Another host behind a character that one reading took for the host's own and
        // another for the end of the user name, or a full-width look-alike of ":", "/" or "@".
        {"http://good.example\\@evil.example:" + port + "/p.html", badHost, "U+005C"},
        {"http://evil.example:" + port + "#@good.example/p.html", badHost, "U+0023"},
        {"http://127.0.0.1\uFF1A" + port + "/p.html", badHost, "U+FF1A"},
        {"http://a.example\uFF0Fb:" + port + "/p.html", badHost, "U+FF0F"},
        {"http://evil.example\uFF20good.example:" + port + "/p.html", badHost, "U+FF20"},
        {"http://127.0.0.1%2F:" + port + "/p.html", badHost, "U+0025"},
        {"http://127.0.0.1:/a.html", badHost, "port"},
        {"http://127.0.0.1:0/a.html", badHost, "1 to 65535"},
        {"http:///a.html", badHost, "no host"},
        {"www.example.com/x.html", noScheme},
        {host + "/x.html", noScheme},
        {"ftp://" + host + "/", noScheme},
        {"http://" + host + "/dir\nname/a.html", "アドレスに制御文字が含まれています"},
        {"", "アドレスを入力してください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        writeFile("LIST.TXT", "earlier list\n");
        messages_.clear();
        const std::size_t requestsBefore = server_.requests().size();
        run(c.typed);
        // Each row is checked to its end, so one wrong row does not hide the next.
        if (messages_.size() != 1u) {
            ADD_FAILURE() << messages_.size() << " messages";
            continue;
        }
        if (!c.refusal.empty()) {
            EXPECT_EQ(messages_[0].text, c.refusal);
            EXPECT_NE(messages_[0].details.find(c.detail), std::string::npos)
                << messages_[0].details;
            EXPECT_EQ(messages_[0].icon, FE::iconWarning);
            EXPECT_EQ(server_.requests().size(), requestsBefore) << "nothing is sent";
            EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
            continue;
        }
        EXPECT_EQ(readFile("LIST.TXT"), c.listLine + "\n");
        if (server_.requests().size() != requestsBefore + 1) {
            ADD_FAILURE() << "no request: " << messages_[0].text;
            continue;
        }
        const testkit::ReceivedRequest request = server_.requests().back();
        EXPECT_EQ(request.target, c.requestTarget);
        const auto hostHeader = request.headers.find("Host");
        EXPECT_EQ(hostHeader == request.headers.end() ? "(none)" : hostHeader->second,
                  c.hostHeader);
    }
}

// After redirects the list's lines stand in the directory of the page that came: a directory
// asked without its "/", and a page moved to another host and port.
TEST_F(RunTest, AfterARedirectTheListNamesTheDirectoryOfThePageThatCame)
{
    const std::string page = "<img src=\"a.jpg\"> <img src=\"./sub/b.png\"> <img src=\"/c.gif\">"
                             " <img src=\"http://x/d.jpg\">";
    testkit::LocalHttpServer other;
    other.get("/album/page.html", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    other.start();
    const std::string otherHost = "pictures.tovanel.test:" + std::to_string(other.port());
    server_.get("/gallery", [](const httplib::Request&, httplib::Response& response) {
        response.status = 301;
        response.set_header("Location", "/gallery/");
    });
    server_.get("/gallery/", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(page, "text/html");
    });
    server_.get("/moved/page.html", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location",
                            "http://" + otherHost + "/album/page.html?from=/moved/#top");
    });
    server_.start();
    FB::internal::setConnectTo(otherHost + ":127.0.0.1:" + std::to_string(other.port()));

    struct Case {
        std::string typed;
        std::string base;
    };
    const Case cases[] = {
        {pageAddress("/gallery"), pageAddress("/gallery/")},
        {pageAddress("/moved/page.html"), "http://" + otherHost + "/album/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        run(c.typed);
        EXPECT_EQ(readFile("work.html"), page);
        std::istringstream list(readFile("LIST.TXT"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(list, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{c.base + "a.jpg", c.base + "sub/b.png",
                                                   c.base + "c.gif", "http://x/d.jpg"}));
    }
    ASSERT_EQ(messages_.size(), 2u);
    for (const FE::ShownMessage& message : messages_)
        EXPECT_EQ(message.text,
                  "処理が完了しました\n4件のアドレスを " + listPath() + " に書き出しました");
}

// Files that may not or cannot be replaced: the run says which and why, and leaves both files
// (work.html replaced only when it was the list that could not be).
TEST_F(RunTest, AFileThatCannotBeReplacedIsReportedAndBothFilesAreKept)
{
    const std::string page = "<img src=\"a.jpg\">" + std::string(64 * 1024, ' ');
    const std::string earlierPage = "earlier page";
    serve("/p.html", page);
    server_.start();
    struct Case {
        const char* name;
        std::function<void()> stage;  // after the earlier files are written
        rlim_t fileSizeLimit;         // 0: none
        std::string message;
        std::string details;
        std::string pageAfter;
    };
    const Case cases[] = {
        // The mode bits are honoured even for a user access() lets through (root).
        {"read-only work.html", [] { fs::permissions("work.html", fs::perms(0444)); }, 0,
         "ページを取得できませんでした\nwork.html は読み取り専用のため、置き換えていません",
         "work.html: Permission denied (EACCES)", earlierPage},
        {"read-only LIST.TXT", [] { fs::permissions("LIST.TXT", fs::perms(0444)); }, 0,
         "LIST.TXT を書き込めませんでした\nLIST.TXT は読み取り専用のため、置き換えていません",
         "LIST.TXT: Permission denied (EACCES)", page},
        // A full disk, staged by a file size limit: writes past it fail with EFBIG.
        {"full disk", [] {}, 16 * 1024,
         "ページを取得できませんでした\nwork.html が大きすぎます "
         "(ファイルサイズの上限を超えました)",
         "work.html: File too large (EFBIG)", earlierPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::permissions("work.html", fs::perms(0644), ignored);
        fs::permissions("LIST.TXT", fs::perms(0644), ignored);
        writeFile("work.html", earlierPage);
        writeFile("LIST.TXT", "earlier list\n");
        c.stage();
        messages_.clear();
        std::optional<testkit::FileSizeLimit> limit;
        if (c.fileSizeLimit != 0) {
            limit.emplace(c.fileSizeLimit);
            ASSERT_TRUE(limit->applied());
        }
        run(pageAddress("/p.html"));
        limit.reset();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, c.message);
        EXPECT_EQ(messages_[0].details, c.details);
        EXPECT_EQ(messages_[0].icon, FE::iconWarning);
        EXPECT_EQ(readFile("work.html"), c.pageAfter);
        EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
        EXPECT_EQ(testkit::namesIn("."), (std::set<std::string>{"LIST.TXT", "work.html"}));
    }
}

// A folder on a file system that keeps no permission bits (vfat, exfat, FUSE mounts refuse to set
// them with one of the first three numbers): the page and the list are saved all the same. When
// putting the page in place fails for another reason, the page had come: the headline names the
// step that failed.
TEST_F(RunTest, APageThatCameIsSavedWhereThePermissionsCannotBeSet)
{
    const std::string page = "<img src=\"a.jpg\"><img src=\"http://e/b.png\">";
    serve("/p.html", page);
    server_.start();
    struct Case {
        int number;
        std::string message;  // empty: the run completes
    };
    const Case cases[] = {
        {ENOSYS, ""},
        {EPERM, ""},
        {EOPNOTSUPP, ""},
        {EIO, "work.html を保存できませんでした\nディスクの読み書きでエラーが発生しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.number));
        writeFile("work.html", "earlier page");
        writeFile("LIST.TXT", "earlier list\n");
        messages_.clear();
        files::internal::failPermissionChangesWith(c.number);
        run(pageAddress("/p.html"));
        files::internal::failPermissionChangesWith(0);
        ASSERT_EQ(messages_.size(), 1u);
        if (c.message.empty()) {
            EXPECT_EQ(messages_[0].text,
                      "処理が完了しました\n2件のアドレスを " + listPath() + " に書き出しました");
            EXPECT_EQ(readFile("work.html"), page);
            EXPECT_EQ(readFile("LIST.TXT"), pageAddress("/a.jpg") + "\nhttp://e/b.png\n");
        } else {
            EXPECT_EQ(messages_[0].text, c.message);
            EXPECT_EQ(messages_[0].details, "work.html: Input/output error (EIO)");
            EXPECT_EQ(messages_[0].icon, FE::iconWarning);
            EXPECT_EQ(readFile("work.html"), "earlier page");
            EXPECT_EQ(readFile("LIST.TXT"), "earlier list\n");
        }
        EXPECT_EQ(testkit::namesIn("."), (std::set<std::string>{"LIST.TXT", "work.html"}));
    }
}

// A nearly full disk: the earlier page, the new one and the list do not fit at once, but the new
// page and its list do. The list gives way while the page arrives and is made again from the
// saved page once the earlier page's blocks are free.
TEST_F(RunTest, ANearlyFullDiskGetsTheListOnceTheEarlierPageIsFreed)
{
    constexpr std::size_t mebibyte = 1 << 20;
    testkit::onSmallFileSystem(6 * mebibyte, [this](const fs::path& disk) {
        // Twelve references of 150 KiB: a list of 1.8 MiB from a 2 MiB page.
        std::string page, entries;
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i) {
            names.push_back(std::string(150 * 1024, char('a' + i)) + ".jpg");
            page += "<img src=\"" + names.back() + "\">";
        }
        page.resize(2 * mebibyte, ' ');
        serve("/full.html", page);
        server_.start();
        std::string list;
        for (const std::string& name : names)
            list += pageAddress("/" + name) + "\n";
        fs::current_path(disk);
        writeFile("work.html", std::string(5 * mebibyte / 2, 'e'));
        writeFile("LIST.TXT", "earlier list\n");

        run(pageAddress("/full.html"));

        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text,
                  "処理が完了しました\n12件のアドレスを " + listPath() + " に書き出しました");
        EXPECT_TRUE(readFile("work.html") == page) << "work.html is not the page";
        EXPECT_TRUE(readFile("LIST.TXT") == list) << "LIST.TXT is not the page's list";
        EXPECT_EQ(testkit::namesIn("."), (std::set<std::string>{"LIST.TXT", "work.html"}));
        fs::current_path(workDir_.path().toStdString());
    });
}

// The main program's loop, run for real: it ends, with end code 0, after Exit or after the
// window is closed through the window system, and leaves the files a run wrote.
class MainProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        testkit::qtApplication();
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
