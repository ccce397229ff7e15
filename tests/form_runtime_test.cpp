// The form runtime on small form definitions of its own: building and destroying pop-up forms,
// dispatching, the pointer, scripted message boxes, the event wait and the runtime's end.

#include "services/form_runtime.h"
#include "services/message_box.h"
#include "tests/support/form_test_support.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using tovanel_test::RecordedCall;
using tovanel_test::recordedCalls;

const FE::FormDef testMain{
    .name = "TESTMAIN",
    .caption = "test",
    .frame = FE::FrameStyle::FixedWithMinimize,
    .visibleAtStart = true,
    .designedPosition = {10, 20},
    .outerSize = {206, 125},
    .font = {"ＭＳ Ｐゴシック", 12},
    .procedures = {{FE::Event::Start, "TESTMAIN_START"}},
    .controls =
        {
            {.name = "NAME",
             .kind = FE::ControlKind::Edit,
             .text = "",
             .rect = {8, 8, 120, 24},
             .font = {"ＭＳ Ｐゴシック", 10},
             .tabStop = true,
             .maxLength = 5,
             .procedures = {}},
            {.name = "GO",
             .kind = FE::ControlKind::PushButton,
             .text = "Go",
             .rect = {8, 40, 80, 24},
             .font = {"ＭＳ Ｐゴシック", 10},
             .tabStop = true,
             .procedures = {{FE::Event::Click, "GO_ON"}}},
        },
};

const FE::FormDef testPopup{
    .name = "POPUP",
    .caption = "POPUP",
    .frame = FE::FrameStyle::PopupDialog,
    .visibleAtStart = false,
    .designedPosition = {462, 445},
    .outerSize = {175, 77},
    .font = {"FixedSys", 18, FE::Charset::ShiftJis},
    .procedures = {{FE::Event::Start, "POPUP_START"}, {FE::Event::End, "POPUP_END"}},
    .controls =
        {
            {.name = "TEXT1",
             .kind = FE::ControlKind::Label,
             .text = "処理中",
             .rect = {24, 16, 64, 16},
             .background = &FE::lightGrey,
             .font = {"ＭＳ Ｐゴシック", 10},
             .procedures = {{FE::Event::Click, "TEXT1_CLICK"}}},
        },
};

FE::Binding popup;

// A click on the pop-up's label destroys the pop-up from inside that very click.
void destroyPopup(FE::Context& context)
{
    tovanel_test::recordCall(context);
    FE::DESTROYWINDOW(popup);
}

// Counts the paint events of the widgets with a given name.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QString name) : name_(std::move(name)) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == name_)
            ++count;
        return false;
    }

private:
    QString name_;
};

class FormRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tovanel_test::qtApplication();
        recordedCalls().clear();
        popup = {};
        FE::Program program;
        program.mainForm = &testMain;
        program.otherForms = {&testPopup};
        program.procedures = {
            {"FE$TESTMAIN_START", tovanel_test::recordCall},
            {"FE$POPUP_START", tovanel_test::recordCall},
            {"FE$POPUP_END", tovanel_test::recordCall},
            {"FE$GO_ON", tovanel_test::recordCall},
            {"FE$TEXT1_CLICK", destroyPopup},
        };
        runtime = std::make_unique<FE::Runtime>(std::move(program));
        main = tovanel_test::topLevelForm("TESTMAIN");
        ASSERT_NE(main, nullptr);
    }

    void TearDown() override
    {
        FE::stopScriptingMessageBoxes();
        runtime.reset();
    }

    std::unique_ptr<FE::Runtime> runtime;
    QPointer<FE::FormWindow> main;
};

TEST_F(FormRuntimeTest, BuildsTheMainFormAtStartAndTellsItsStart)
{
    EXPECT_EQ(FE::Runtime::current(), runtime.get());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->size(), QSize(200, 100));
    EXPECT_EQ(QFontInfo(main->font()).family(), "IPAPGothic");
    EXPECT_EQ(tovanel_test::controlOf<QLineEdit>(main, "NAME")->maxLength(), 5);
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"TESTMAIN_START", "TESTMAIN", ""}}));
}

TEST_F(FormRuntimeTest, CreateWindowShowsAPaintedFramelessPopupAboveTheMainForm)
{
    PaintCounter labelPaints("TEXT1");
    recordedCalls().clear();
    ASSERT_EQ(FE::CREATEWINDOW(popup, "popup", -1), 0);
    EXPECT_GT(labelPaints.count, 0) << "the pop-up must be painted before CREATEWINDOW returns";
    ASSERT_NE(popup.window, nullptr);

    auto* form = qobject_cast<FE::FormWindow*>(FE::widgetOf(popup.window));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), "POPUP");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->size(), QSize(175, 77));
    EXPECT_EQ(form->pos(), QPoint(462, 445));
    EXPECT_EQ(form->windowHandle()->transientParent(), main->windowHandle());
    EXPECT_EQ(QFontInfo(form->font()).family(),
              QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
    auto* label = tovanel_test::controlOf<QLabel>(form, "TEXT1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "処理中");
    // Inside the three-pixel frame the form draws itself.
    EXPECT_EQ(label->geometry(), QRect(27, 19, 64, 16));
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"POPUP_START", "POPUP", ""}}));
    EXPECT_EQ(FE::GETWINDOWTEXT(FE::Binding{nullptr}), "");
}

TEST_F(FormRuntimeTest, CreateWindowOfAnUnknownFormGivesMinusOneAndBindsNothing)
{
    FE::Binding variable;
    EXPECT_EQ(FE::CREATEWINDOW(variable, "FORM3", -1), -1);
    EXPECT_EQ(variable.window, nullptr);
    EXPECT_EQ(FE::CREATEWINDOW(variable, "TESTMAIN", -1), -1);
}

TEST_F(FormRuntimeTest, DestroyWindowRemovesTheFormAndUnbinds)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> form = FE::widgetOf(popup.window);
    recordedCalls().clear();
    FE::DESTROYWINDOW(popup);
    EXPECT_EQ(popup.window, nullptr);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"POPUP_END", "POPUP", ""}}));
    FE::DESTROYWINDOW(popup);  // an unbound variable: nothing left to do

    // Two pop-ups in a row each get their own window.
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    EXPECT_NE(FE::widgetOf(popup.window), nullptr);
    FE::DESTROYWINDOW(popup);
}

TEST_F(FormRuntimeTest, AFormCanBeDestroyedFromInsideItsOwnEvent)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> form = FE::widgetOf(popup.window);
    auto* label = tovanel_test::controlOf(form, "TEXT1");
    FE::Binding text;
    FE::ATTACH(text, static_cast<FE::FormWindow*>(form.data())->control("text1"));
    EXPECT_EQ(FE::GETWINDOWTEXT(text), "\x8f\x88\x97\x9d\x92\x86");
    recordedCalls().clear();
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(popup.window, nullptr);
    ASSERT_FALSE(form.isNull()) << "deleted inside its own click";
    EXPECT_FALSE(form->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"TEXT1_CLICK", "POPUP", "TEXT1"},
                                                          {"POPUP_END", "POPUP", ""}}));
    EXPECT_EQ(FE::GETWINDOWTEXT(text), "") << "a binding to a destroyed control reads nothing";
}

TEST_F(FormRuntimeTest, ABoxIsReadAsCodePage932OrAsUtf8)
{
    FE::Binding name;
    FE::ATTACH(name, FE::GETDLGITEM(0, "name"));
    tovanel_test::controlOf<QLineEdit>(main, "NAME")->setText("日\u00fc\U0001F600");
    EXPECT_EQ(FE::GETWINDOWTEXT(name), "\x93\xfa??");
    EXPECT_EQ(FE::GETWINDOWTEXTUTF8(name), "日\xc3\xbc\xf0\x9f\x98\x80");
    EXPECT_EQ(FE::GETWINDOWTEXTUTF8(FE::Binding{nullptr}), "");
}

TEST_F(FormRuntimeTest, PointerCodeTwoIsTheBusyPointerAndZeroRestoresIt)
{
    const FE::Context context{};
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    FE::SETMOUSEPOINTER(context, FE::pointerBusy);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    FE::SETMOUSEPOINTER(context, FE::pointerBusy);
    FE::SETMOUSEPOINTER(context, FE::pointerNormal);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    FE::SETMOUSEPOINTER(context, FE::pointerBusy);
    FE::SETMOUSEPOINTER(context, 7);  // any other code is the normal pointer
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormRuntimeTest, AScriptedMessageBoxIsRecordedAndAnsweredWithoutShowingAnything)
{
    std::vector<FE::ShownMessage> shown;
    bool boxOnScreen = false;
    FE::scriptMessageBoxes([&](const FE::ShownMessage& message) {
        shown.push_back(message);
        for (QWidget* widget : QApplication::topLevelWidgets())
            boxOnScreen =
                boxOnScreen || (qobject_cast<QMessageBox*>(widget) && widget->isVisible());
        return 7;
    });
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    EXPECT_EQ(FE::MESSAGEBOX(context, "報告", "処理が完了しました", 0, 3), 7);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "報告");
    EXPECT_EQ(shown[0].text, "処理が完了しました");
    EXPECT_EQ(shown[0].buttons, 0);
    EXPECT_EQ(shown[0].icon, 3);
    EXPECT_FALSE(boxOnScreen);
}

TEST_F(FormRuntimeTest, AnUnscriptedMessageBoxIsModalWithOneOkButtonOverTheForm)
{
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget* parent = nullptr;
        bool modal = false;
    } seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(),     box->text(),         box->icon(),
                box->standardButtons(), box->parentWidget(), box->isModal()};
        box->button(QMessageBox::Ok)->click();
    });
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    EXPECT_EQ(FE::MESSAGEBOX(context, "報告", "処理が完了しました", 0, 3), 1);
    EXPECT_EQ(seen.title, "報告");
    EXPECT_EQ(seen.text, "処理が完了しました");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_EQ(seen.parent, main.data());
    EXPECT_TRUE(seen.modal);
}

TEST_F(FormRuntimeTest, WaitEventDispatchesTheNextEventAndReturns)
{
    auto* button = tovanel_test::controlOf<QPushButton>(main, "GO");
    recordedCalls().clear();
    QTimer::singleShot(0, button, &QPushButton::click);
    for (int i = 0; i < 100 && recordedCalls().empty(); ++i)
        FE::WAITEVENT(0);
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"GO_ON", "TESTMAIN", "GO"}}));
}

TEST_F(FormRuntimeTest, KeepWindowsPaintedRepaintsWhatChangedDuringLongWork)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    auto* label = tovanel_test::controlOf<QLabel>(FE::widgetOf(popup.window), "TEXT1");
    PaintCounter labelPaints("TEXT1");
    // Long work calls it over and over; the change reaches the screen without an event loop.
    // The bound only keeps a broken build from spinning for ever.
    label->setText("A");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (labelPaints.count == 0 && std::chrono::steady_clock::now() < giveUp)
        FE::keepWindowsPainted();
    EXPECT_GE(labelPaints.count, 1);
}

TEST_F(FormRuntimeTest, TheWindowsGoWithTheRuntime)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> form = FE::widgetOf(popup.window);
    FE::SETMOUSEPOINTER(FE::Context{}, FE::pointerBusy);
    runtime.reset();
    EXPECT_TRUE(main.isNull());
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(FE::Runtime::current(), nullptr);
    EXPECT_EQ(FE::GETDLGITEM(0, "NAME"), nullptr);
}

}  // namespace
