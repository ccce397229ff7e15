// Stopping long work inside an event procedure: while the procedure pumps
// (paintWindowsAndTakeStopGestures, the paint inside CREATEWINDOW), Esc, the exit control and the
// main window's close reach the runtime as stop requests, and every other input is dropped for
// good. Real widgets, real events: through the window-system windows as a person's input arrives,
// or posted to the widgets.

#include "services/form_runtime.h"
#include "tests/support/form_test_support.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace {

using testkit::focusName;
using testkit::RecordedCall;
using testkit::recordedCalls;

FE::ControlDef button(std::string_view name, int top, std::string_view procedure)
{
    return {.name = name,
            .kind = FE::ControlKind::PushButton,
            .text = name,
            .rect = {100, top, 80, 24},
            .font = {"ＭＳ Ｐゴシック", 10},
            .tabStop = true,
            .procedures = {{FE::Event::Click, procedure}}};
}

const FE::FormDef stopMain{
    .name = "STOPMAIN",
    .caption = "stop",
    .frame = FE::FrameStyle::FixedWithMinimize,
    .visibleAtStart = true,
    .designedPosition = {10, 20},
    .outerSize = {206, 165},
    .font = {"ＭＳ Ｐゴシック", 12},
    .procedures = {},
    .controls =
        {
            {.name = "NAME",
             .kind = FE::ControlKind::Edit,
             .text = "",
             .rect = {8, 8, 80, 24},
             .font = {"ＭＳ Ｐゴシック", 10},
             .tabStop = true,
             .procedures = {}},
            button("RUN", 8, "RUN_ON"),
            button("GO", 40, "GO_ON"),
            button("EXIT", 72, "EXIT_ON"),
            button("ASK", 104, "ASK_ON"),
        },
};

// Stands for the progress window a run shows while it works. It takes the activation as it
// appears (on the offscreen platform at once, between one key event and the next), so only the
// case that needs it shows it.
const FE::FormDef stopPopup{
    .name = "WORKING",
    .caption = "WORKING",
    .frame = FE::FrameStyle::PopupDialog,
    .visibleAtStart = false,
    .designedPosition = {300, 300},
    .outerSize = {120, 60},
    .font = {"ＭＳ Ｐゴシック", 10},
    .procedures = {},
    .controls = {},
};

FE::Binding working;
FE::StopRequest stopAtStart;
FE::StopRequest stopAtEnd;

// Long work the way a run does it: pumping until asked to stop. The bound only keeps a broken
// build from spinning for ever.
void runUntilStopped(FE::Context& context)
{
    testkit::recordCall(context);
    stopAtStart = FE::stopRequested();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FE::stopRequested() == FE::StopRequest::None &&
           std::chrono::steady_clock::now() < giveUp)
        FE::paintWindowsAndTakeStopGestures();
    stopAtEnd = FE::stopRequested();
    FE::DESTROYWINDOW(working);
}

// Pumps a while, then asks the user.
void pumpThenAsk(FE::Context& context)
{
    for (int i = 0; i < 20; ++i)
        FE::paintWindowsAndTakeStopGestures();
    FE::MESSAGEBOX(context, "報告", "処理が完了しました", 0, 3);
    testkit::recordCall(context);
}

void recordClose()
{
    recordedCalls().push_back({"close", "", ""});
}

// The names of the widgets that user input reached.
class InputProbe : public QObject {
public:
    std::set<QString> reached;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel: reached.insert(watched->objectName()); break;
        default: break;
        }
        return false;
    }
};

class StopGestureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testkit::qtApplication();
        recordedCalls().clear();
        working = {};
        FE::Program program;
        program.mainForm = &stopMain;
        program.otherForms = {&stopPopup};
        program.procedures = {
            {"FE$RUN_ON", runUntilStopped},
            {"FE$GO_ON", testkit::recordCall},
            {"FE$EXIT_ON", testkit::recordCall},
            {"FE$ASK_ON", pumpThenAsk},
        };
        program.onMainWindowClose = recordClose;
        program.exitControl = "exit";
        runtime = std::make_unique<FE::Runtime>(std::move(program));
        main = testkit::topLevelForm("STOPMAIN");
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(testkit::activate(main));
        main->installEventFilter(&probe);
        for (QWidget* control : main->findChildren<QWidget*>())
            control->installEventFilter(&probe);
    }

    void TearDown() override { runtime.reset(); }

    QWidget* control(const char* name) { return testkit::controlOf(main, name); }
    QWindow* window() { return main->windowHandle(); }
    QPoint centreOf(const char* name) { return control(name)->geometry().center(); }

    // An earlier case's pop-up may have taken the activation with it.
    void focus(const char* name)
    {
        ASSERT_TRUE(testkit::activate(main));
        control(name)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(focusName(), name);
    }

    QString mainFocusName() const
    {
        return main->focusWidget() != nullptr ? main->focusWidget()->objectName() : QString();
    }

    // Clicks RUN the way the program's loop would dispatch it, with `duringRun` done inside the
    // procedure's first pump; gives what the procedure saw at its end.
    FE::StopRequest runWith(const std::function<void()>& duringRun)
    {
        recordedCalls().clear();
        probe.reached.clear();
        QTimer::singleShot(0, duringRun);
        static_cast<QPushButton*>(control("RUN"))->click();
        // As the program's loop does once an event is handled: the pop-up the procedure destroyed
        // goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(stopAtStart, FE::StopRequest::None) << "left over from an earlier procedure";
        return stopAtEnd;
    }

    // Posted events wait in the queue until a pump delivers them.
    void postClick(const char* name)
    {
        QWidget* target = control(name);
        const QPointF at = target->rect().center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                target,
                new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    }

    void postEsc(const char* name)
    {
        QCoreApplication::postEvent(
            control(name), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }

    std::unique_ptr<FE::Runtime> runtime;
    QPointer<FE::FormWindow> main;
    InputProbe probe;
};

TEST_F(StopGestureTest, EachStopGestureStopsTheProcedureAndNothingElseGetsThrough)
{
    using Stop = FE::StopRequest;
    const RecordedCall run{"RUN_ON", "STOPMAIN", "RUN"};
    const RecordedCall exit{"EXIT_ON", "STOPMAIN", "EXIT"};
    const RecordedCall close{"close", "", ""};
    struct Gesture {
        const char* what;
        const char* focus;
        std::function<void()> deliver;
        Stop stop;
        std::vector<RecordedCall> calls;
        std::set<QString> reached;  // the widgets that saw the input
    };
    const Gesture gestures[] = {
        {"Esc at the main window",
         "NAME",
         [&] { QTest::keyClick(window(), Qt::Key_Escape); },
         Stop::Cancel,
         {run},
         {}},
        {"Esc at a pop-up the procedure shows",
         "NAME",
         [&] {
             FE::CREATEWINDOW(working, "WORKING", -1);
             QTest::keyClick(FE::widgetOf(working.window)->windowHandle(), Qt::Key_Escape);
         },
         Stop::Cancel,
         {run},
         {}},
        {"Esc posted to an edit box", "NAME", [&] { postEsc("NAME"); }, Stop::Cancel, {run}, {}},
        {"mouse click on the exit control",
         "NAME",
         [&] { QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf("EXIT")); },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
        {"Enter on the focused exit control",
         "EXIT",
         [&] { QTest::keyClick(window(), Qt::Key_Return); },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
        {"Space on the focused exit control",
         "EXIT",
         [&] { QTest::keyClick(window(), Qt::Key_Space); },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
        {"click posted to the exit control",
         "NAME",
         [&] { postClick("EXIT"); },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
        {"the main window's close",
         "NAME",
         [&] { QCoreApplication::postEvent(window(), new QCloseEvent); },
         Stop::Quit,
         {run, close},
         {}},
        {"Esc, then the exit control: Quit outweighs Cancel",
         "NAME",
         [&] {
             postEsc("NAME");
             postClick("EXIT");
         },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
        {"the exit control, then Esc: Cancel does not undo Quit",
         "NAME",
         [&] {
             postClick("EXIT");
             postEsc("NAME");
         },
         Stop::Quit,
         {run, exit},
         {"EXIT"}},
    };
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.what);
        focus(gesture.focus);
        EXPECT_EQ(runWith(gesture.deliver), gesture.stop);
        EXPECT_EQ(recordedCalls(), gesture.calls);
        EXPECT_EQ(probe.reached, gesture.reached);
        EXPECT_TRUE(main->isVisible());
    }
}

TEST_F(StopGestureTest, OtherInputDuringThePumpIsDroppedNotDeliveredLater)
{
    struct Input {
        const char* what;
        const char* focus;
        std::function<void()> deliver;
    };
    const Input inputs[] = {
        {"typing into the focused edit box", "NAME",
         [&] {
             for (const char c : {'a', 'b', 'c'})
                 QTest::keyClick(window(), c);
         }},
        {"Tab", "NAME", [&] { QTest::keyClick(window(), Qt::Key_Tab); }},
        {"Enter on another focused button", "GO",
         [&] { QTest::keyClick(window(), Qt::Key_Return); }},
        {"mouse click on another button", "NAME",
         [&] { QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf("GO")); }},
        {"mouse click on the edit box", "GO",
         [&] { QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf("NAME")); }},
        {"click posted to another button", "NAME", [&] { postClick("GO"); }},
        {"wheel posted to the edit box", "NAME",
         [&] {
             QWidget* name = control("NAME");
             QCoreApplication::postEvent(
                 name,
                 new QWheelEvent(QPointF(5, 5), name->mapToGlobal(QPointF(5, 5)), {}, {0, -120},
                                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
         }},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.what);
        focus(input.focus);
        EXPECT_EQ(runWith([&] {
                      input.deliver();
                      QTest::keyClick(window(), Qt::Key_Escape);
                  }),
                  FE::StopRequest::Cancel);
        // Whatever was dropped must not come back once the procedure is over.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"RUN_ON", "STOPMAIN", "RUN"}}));
        EXPECT_EQ(probe.reached, std::set<QString>());
        EXPECT_EQ(mainFocusName(), input.focus);
        EXPECT_EQ(static_cast<QLineEdit*>(control("NAME"))->text(), "");
    }
}

TEST_F(StopGestureTest, AMessageBoxTheProcedureShowsTakesInputNormally)
{
    bool closedByEnter = false;
    // Waits for the box, which comes after the procedure's pumps.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        answer.stop();
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        closedByEnter = !box->isVisible();
        if (!closedByEnter)
            box->reject();  // so that a broken build fails instead of waiting for ever
    });
    answer.start(1);
    static_cast<QPushButton*>(control("ASK"))->click();
    EXPECT_TRUE(closedByEnter);
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"ASK_ON", "STOPMAIN", "ASK"}}));
}

TEST_F(StopGestureTest, OutsideProceduresInputIsDeliveredAsUsual)
{
    focus("NAME");
    QTest::keyClick(window(), 'a');
    QTest::keyClick(window(), 'b');
    QTest::keyClick(window(), Qt::Key_Escape);
    QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf("GO"));
    EXPECT_EQ(static_cast<QLineEdit*>(control("NAME"))->text(), "ab");
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"GO_ON", "STOPMAIN", "GO"}}));
}

}  // namespace
