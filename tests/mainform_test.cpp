// The main window as the runtime builds it from MAINFORM, driven with real key and mouse events.

#include "services/form_runtime.h"
#include "shell/main_program.h"
#include "shell/mainform.h"
#include "tests/support/form_test_support.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using testkit::focusName;
using testkit::RecordedCall;
using testkit::recordedCalls;

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testkit::qtApplication();
        recordedCalls().clear();
        FE::Program program;
        program.mainForm = &MAINFORM;
        // A few of the procedures MAINFORM names; the others are missing on purpose.
        program.procedures = {
            {"FE$BUTTON3_ON", testkit::recordCall},      {"FE$OWARI_ON", testkit::recordCall},
            {"FE$EDIT1_CHANGE", testkit::recordCall},    {"FE$EDIT2_SETFOCUS", testkit::recordCall},
            {"FE$EDIT2_KILLFOCUS", testkit::recordCall},
        };
        program.onMainWindowClose = [this] { ++closeRequests; };
        runtime = std::make_unique<FE::Runtime>(std::move(program));
        form = testkit::topLevelForm("MAINFORM");
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(testkit::activate(form));
    }

    void TearDown() override { runtime.reset(); }

    template <typename Widget = QWidget>
    Widget* control(const char* name)
    {
        auto* widget = testkit::controlOf<Widget>(form, name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void focus(const char* name)
    {
        control(name)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(focusName(), name);
    }

    // Presses `key` at the focused widget and gives the name of the widget focused afterwards.
    QString afterKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return focusName();
    }

    std::unique_ptr<FE::Runtime> runtime;
    FE::FormWindow* form = nullptr;
    int closeRequests = 0;
};

// What the definition leaves to the runtime: the client area that the outer size and the
// window manager's frame leave, a frame that minimizes but does not maximize, the face that stands
// in for the definition's, and controls that nothing covers.
TEST_F(MainFormTest, IsTheFixedWindowWithItsTenControls)
{
    EXPECT_EQ(form->size(), QSize(368, 119));
    EXPECT_EQ(form->minimumSize(), form->size());
    EXPECT_EQ(form->maximumSize(), form->size());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(QFontInfo(form->font()).family(), "IPAPGothic");

    const auto& controls = form->controls();
    ASSERT_EQ(controls.size(), MAINFORM.controls.size());
    for (const auto& control : controls) {
        QWidget& widget = control->widget();
        SCOPED_TRACE(widget.objectName().toStdString());
        EXPECT_TRUE(widget.isVisible());
        EXPECT_TRUE(widget.isEnabled());
        EXPECT_EQ(QFontInfo(widget.font()).family(), "IPAPGothic");
        if (qobject_cast<QGroupBox*>(&widget) != nullptr) {
            EXPECT_EQ(widget.focusPolicy(), Qt::NoFocus);
        } else {
            // No group box or neighbour covers a control: it is what lies at its own centre.
            EXPECT_EQ(form->childAt(widget.geometry().center()), &widget);
        }
    }
}

TEST_F(MainFormTest, TabWalksTheDefinitionOrderThroughTheFormAndWraps)
{
    focus("EDIT1");
    const QStringList forward = {"BUTTON3", "EDIT2",   "EDIT3",    "EDIT4", "EDIT5",
                                 "EDIT6",   "BUTTON1", "MAINFORM", "EDIT1", "BUTTON3"};
    QStringList walked;
    for (int i = 0; i < forward.size(); ++i)
        walked << afterKey(Qt::Key_Tab);
    EXPECT_EQ(walked, forward);

    focus("EDIT1");
    const QStringList backward = {"MAINFORM", "BUTTON1", "EDIT6",   "EDIT5", "EDIT4",
                                  "EDIT3",    "EDIT2",   "BUTTON3", "EDIT1", "MAINFORM"};
    walked.clear();
    for (int i = 0; i < backward.size(); ++i)
        walked << afterKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(walked, backward);
    // Shift with Tab itself walks backward too.
    focus("EDIT3");
    EXPECT_EQ(afterKey(Qt::Key_Tab, Qt::ShiftModifier), "EDIT2");
}

TEST_F(MainFormTest, TabSkipsDisabledAndHiddenControls)
{
    control("EDIT3")->setEnabled(false);
    control("EDIT5")->hide();
    control("BUTTON1")->setEnabled(false);
    focus("EDIT2");
    QStringList walked;
    for (int i = 0; i < 4; ++i)
        walked << afterKey(Qt::Key_Tab);
    EXPECT_EQ(walked, QStringList({"EDIT4", "EDIT6", "MAINFORM", "EDIT1"}));

    focus("EDIT6");
    walked.clear();
    for (int i = 0; i < 2; ++i)
        walked << afterKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(walked, QStringList({"EDIT4", "EDIT2"}));
}

// Then the control gets Tab as it is: Qt's own focus chain, which never stops at the form.
TEST_F(MainFormTest, TabIsLeftAloneWhileAltIsHeldOrTheMouseIsCaptured)
{
    focus("BUTTON1");
    EXPECT_EQ(afterKey(Qt::Key_Tab, Qt::AltModifier), "BUTTON1");

    QTest::mousePress(form, Qt::LeftButton, {}, QPoint(4, 60));
    EXPECT_EQ(afterKey(Qt::Key_Tab), "EDIT1");
    QTest::mouseRelease(form, Qt::LeftButton, {}, QPoint(4, 60));
    focus("BUTTON1");
    EXPECT_EQ(afterKey(Qt::Key_Tab), "MAINFORM");
}

TEST_F(MainFormTest, CtrlTabTypesATabIntoAnEditBox)
{
    focus("EDIT2");
    auto* edit = control<QLineEdit>("EDIT2");
    edit->end(false);
    EXPECT_EQ(afterKey(Qt::Key_Tab, Qt::ControlModifier), "EDIT2");
    EXPECT_EQ(edit->text(), "jpg\t");
}

TEST_F(MainFormTest, EnterAndSpaceClickAFocusedButtonOnKeyUp)
{
    const RecordedCall run{"BUTTON3_ON", "MAINFORM", "BUTTON3"};
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        recordedCalls().clear();
        focus("BUTTON3");
        auto* button = control<QPushButton>("BUTTON3");
        QTest::keyPress(button, key);
        EXPECT_TRUE(button->isDown());
        EXPECT_TRUE(recordedCalls().empty());
        QTest::keyRelease(button, key);
        EXPECT_FALSE(button->isDown());
        EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>{run});
        EXPECT_EQ(focusName(), "BUTTON3");
    }
}

TEST_F(MainFormTest, AutoRepeatOfAHeldKeyGivesOneClick)
{
    focus("BUTTON1");
    auto* button = control<QPushButton>("BUTTON1");
    QTest::keyPress(button, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeatedUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(button, &repeatedUp);
        QKeyEvent repeatedDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(button, &repeatedDown);
    }
    EXPECT_TRUE(button->isDown());
    EXPECT_TRUE(recordedCalls().empty());
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"OWARI_ON", "MAINFORM", "BUTTON1"}}));
}

TEST_F(MainFormTest, KeysOfADisabledButtonOrFormAreDropped)
{
    auto* button = control<QPushButton>("BUTTON3");
    button->setEnabled(false);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyPress(button, key);
        EXPECT_FALSE(button->isDown());
        QTest::keyRelease(button, key);
    }
    button->setEnabled(true);

    focus("BUTTON1");
    form->setEnabled(false);
    QTest::keyClick(control("BUTTON1"), Qt::Key_Return);
    QTest::keyClick(control("EDIT2"), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(recordedCalls().empty());
    EXPECT_EQ(control<QLineEdit>("EDIT2")->text(), "jpg");
}

TEST_F(MainFormTest, EditBoxesGetEnterAndSpaceUnchanged)
{
    focus("EDIT2");
    auto* edit = control<QLineEdit>("EDIT2");
    edit->end(false);
    QSignalSpy returnPressed(edit, &QLineEdit::returnPressed);
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), "jpg ");
    EXPECT_EQ(returnPressed.count(), 1);
    EXPECT_EQ(focusName(), "EDIT2");
}

TEST_F(MainFormTest, AnEditBoxRefusesThe32768thCharacter)
{
    auto* edit = control<QLineEdit>("EDIT1");
    focus("EDIT1");
    edit->setText(QString(32766, 'a'));
    edit->end(false);
    QTest::keyClicks(edit, "bc");
    EXPECT_EQ(edit->text().size(), 32767);
    EXPECT_EQ(edit->text().right(2), "ab");
}

TEST_F(MainFormTest, GetWindowTextGivesTheBoxTextInCodePage932)
{
    FE::Binding address;
    FE::ATTACH(address, FE::GETDLGITEM(0, "edit1"));
    ASSERT_NE(address.window, nullptr);
    EXPECT_EQ(FE::GETWINDOWTEXT(address), "");
    auto* edit = control<QLineEdit>("EDIT1");
    edit->setText("http://例え.jp/ｱ");
    EXPECT_EQ(FE::GETWINDOWTEXT(address), "http://\x97\xe1\x82\xa6.jp/\xb1");
    edit->setText("caf\u00e9\U0001F600/");
    EXPECT_EQ(FE::GETWINDOWTEXT(address), "caf?"
                                          "?/");

    FE::Binding extension;
    FE::ATTACH(extension, FE::GETDLGITEM(0, "Edit2"));
    EXPECT_EQ(FE::GETWINDOWTEXT(extension), "jpg");
    EXPECT_EQ(FE::GETDLGITEM(0, "EDIT7"), nullptr);
    EXPECT_EQ(FE::GETDLGITEM(1, "EDIT1"), nullptr);
}

TEST_F(MainFormTest, OnlyEventsWhoseProcedureTheTableHoldsAreDispatched)
{
    QTest::keyClicks(control("EDIT3"), "x");                     // EDIT3_CHANGE: not in the table
    QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(4, 60));  // MAINFORM_CLICK: not either
    QTest::keyClicks(control("EDIT1"), "h");
    focus("EDIT1");
    QTest::keyClick(control("EDIT1"), Qt::Key_Tab);
    QTest::keyClick(control("BUTTON3"), Qt::Key_Tab);
    QTest::keyClick(control("EDIT2"), Qt::Key_Tab);
    QTest::mouseClick(control("BUTTON1"), Qt::LeftButton);
    const std::vector<RecordedCall> expected = {
        {"EDIT1_CHANGE", "MAINFORM", "EDIT1"},
        {"EDIT2_SETFOCUS", "MAINFORM", "EDIT2"},
        {"EDIT2_KILLFOCUS", "MAINFORM", "EDIT2"},
        {"OWARI_ON", "MAINFORM", "BUTTON1"},
    };
    EXPECT_EQ(recordedCalls(), expected);
}

TEST_F(MainFormTest, ClosingThroughTheWindowSystemKeepsTheWindowAndTellsTheProgram)
{
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(closeRequests, 1);
}

// The runtime calls "FE$" + the procedure a definition names for an event, and drops the event when
// the program's table has no entry of that name; an entry whose name no definition gives
// ("FE$BUTON3_ON") is never called, and the event it was meant for silently does nothing.
TEST(ProcedureTable, EachEntryIsFeDollarAndAProcedureAFormDefinitionNames)
{
    const FE::Program program = tovanelProgram();
    std::vector<const FE::FormDef*> forms = program.otherForms;
    forms.push_back(program.mainForm);
    std::set<std::string, std::less<>> named;
    for (const FE::FormDef* form : forms) {
        ASSERT_NE(form, nullptr);
        for (const FE::EventProcedure& event : form->procedures)
            named.emplace(event.procedure);
        for (const FE::ControlDef& control : form->controls)
            for (const FE::EventProcedure& event : control.procedures)
                named.emplace(event.procedure);
    }
    ASSERT_FALSE(program.procedures.empty());
    for (const auto& [exported, procedure] : program.procedures) {
        EXPECT_TRUE(exported.starts_with("FE$") &&
                    named.contains(std::string_view(exported).substr(3)))
            << exported << " is not FE$ and a procedure a form definition names";
        EXPECT_NE(procedure, nullptr) << exported;
    }
}

// The program's icon at the small sizes a menu, a panel or a title bar asks for, as the build
// renders it for the icon theme: every pixel either transparent or opaque, and at 16, 22 and 24
// pixels nothing but the drawing's own colours, which a picture scaled from another grid cannot
// keep.
TEST(ProgramIcon, EachSmallSizeIsDrawnOnWholePixels)
{
    const QList<QRgb> palette = {0xff202040, 0xff9cccf0, 0xfff8d030, 0xff38a048, 0xff206830,
                                 0xffffffff, 0xffc0c0c0, 0xffd04030, 0xff5060a0};
    for (const int size : {16, 22, 24, 48}) {
        SCOPED_TRACE(size);
        const QString path = QString(TOVANEL_ICONS_DIR "/hicolor/%1x%1/apps/tovanel.png").arg(size);
        const QImage icon = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(icon.size(), QSize(size, size)) << path.toStdString();
        int partlyTransparent = 0, foreign = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = icon.pixel(x, y);
                partlyTransparent += qAlpha(pixel) != 0 && qAlpha(pixel) != 255;
                foreign += qAlpha(pixel) == 255 && !palette.contains(pixel);
            }
        }
        EXPECT_EQ(partlyTransparent, 0) << "edges between pixels";
        if (size < 32) {
            EXPECT_EQ(foreign, 0) << "colours blended from the drawing's";
        }
    }
}

// An installed program's window shows the theme's picture drawn for each size; one run from the
// build tree, with no theme holding its icon, the window's own 32-pixel drawing.
TEST(ProgramIcon, TheWindowShowsTheThemesPicturesWhereTheProgramIsInstalled)
{
    testkit::qtApplication();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const auto windowIcon = [](int size) {
        FE::Program program;
        program.mainForm = &MAINFORM;
        const FE::Runtime runtime(std::move(program));
        QWidget* form = testkit::topLevelForm("MAINFORM");
        return form != nullptr ? form->windowIcon()
                                     .pixmap(QSize(size, size), 1.0)
                                     .toImage()
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                               : QImage();
    };
    // The build's pictures where an installation puts them, in the system's hicolor theme.
    QIcon::setThemeSearchPaths({TOVANEL_ICONS_DIR, "/usr/share/icons"});
    for (const int size : {16, 48}) {
        SCOPED_TRACE(size);
        const QImage drawn =
            QImage(QString(TOVANEL_ICONS_DIR "/hicolor/%1x%1/apps/tovanel.png").arg(size))
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(windowIcon(size), drawn);
    }
    QIcon::setThemeSearchPaths({});
    EXPECT_EQ(windowIcon(32),
              QImage(MAINFORM.iconXpm).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QIcon::setThemeSearchPaths(searchPaths);
}

}  // namespace
