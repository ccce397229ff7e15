// The form runtime on small form definitions of its own: building, placing and destroying pop-up
// forms, dispatching, the pointer, message boxes, Qt's own texts, the event wait and the runtime's
// end.

#include "services/application_start.h"
#include "services/form_runtime.h"
#include "services/message_box.h"
#include "services/theme_picture.h"
#include "services/window_placement.h"
#include "tests/support/form_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

using testkit::RecordedCall;
using testkit::recordedCalls;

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
    testkit::recordCall(context);
    FE::DESTROYWINDOW(popup);
}

// What a click on the main form's GO does besides being recorded, when a case sets it.
std::function<void()> goAlsoDoes;

void go(FE::Context& context)
{
    testkit::recordCall(context);
    if (goAlsoDoes)
        goAlsoDoes();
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
        testkit::qtApplication();
        // Qt's offscreen platform knows no icon folders; a desktop's platform names the system's,
        // and the runtime chooses its icon theme from what is there.
        QIcon::setThemeSearchPaths({"/usr/share/icons"});
        recordedCalls().clear();
        popup = {};
        FE::Program program;
        program.mainForm = &testMain;
        program.otherForms = {&testPopup};
        program.procedures = {
            {"FE$TESTMAIN_START", testkit::recordCall}, {"FE$POPUP_START", testkit::recordCall},
            {"FE$POPUP_END", testkit::recordCall},      {"FE$GO_ON", go},
            {"FE$TEXT1_CLICK", destroyPopup},
        };
        runtime = std::make_unique<FE::Runtime>(std::move(program));
        main = testkit::topLevelForm("TESTMAIN");
        ASSERT_NE(main, nullptr);
    }

    void TearDown() override
    {
        goAlsoDoes = nullptr;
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
    auto* name = testkit::controlOf<QLineEdit>(main, "NAME");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->maxLength(), 5);
    // A framed form's controls stand where the definition puts them in its client area.
    EXPECT_EQ(name->geometry(), QRect(8, 8, 120, 24));
    EXPECT_EQ(name->font().pointSize(), 10);
    EXPECT_EQ(main->font().pointSize(), 12);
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
    // Centred over the main form, not at its designed position.
    EXPECT_EQ(form->pos(), FE::centredOver(main->frameGeometry(), QSize(175, 77),
                                           main->screen()->availableGeometry()));
    EXPECT_LE((form->frameGeometry().center() - main->frameGeometry().center()).manhattanLength(),
              1);
    EXPECT_EQ(form->windowType(), Qt::Dialog);
    EXPECT_EQ(form->windowHandle()->transientParent(), main->windowHandle());
    EXPECT_EQ(QFontInfo(form->font()).family(),
              QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
    auto* label = testkit::controlOf<QLabel>(form, "TEXT1");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "処理中");
    // Inside the three-pixel frame the form draws itself.
    EXPECT_EQ(label->geometry(), QRect(27, 19, 64, 16));
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"POPUP_START", "POPUP", ""}}));
    EXPECT_EQ(FE::GETWINDOWTEXT(FE::Binding{nullptr}), "");
}

TEST_F(FormRuntimeTest, APopupOverAMainFormAtTheScreensEdgeStaysWhollyOnTheScreen)
{
    const QRect available = main->screen()->availableGeometry();
    for (const QPoint corner : {available.bottomRight() - QPoint(40, 30), QPoint(-150, -80)}) {
        SCOPED_TRACE(corner.x());
        main->move(corner);
        ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
        const QRect placed = FE::widgetOf(popup.window)->frameGeometry();
        EXPECT_TRUE(available.contains(placed)) << placed.x() << "," << placed.y();
        FE::DESTROYWINDOW(popup);
    }
}

// Outer rectangles: owner, the window placed over it, the screen's available area.
TEST(CentredOverTest, CentresOverTheOwnerAndKeepsWithinTheAvailableArea)
{
    struct Case {
        const char* what;
        QRect owner;
        QSize size;
        QRect available;
        QPoint expected;
    };
    const QRect screen(0, 0, 1000, 800);
    const Case cases[] = {
        {"inside", {100, 100, 400, 200}, {100, 50}, screen, {250, 175}},
        {"odd difference", {0, 0, 101, 101}, {50, 50}, screen, {25, 25}},
        {"owner past the bottom right", {900, 700, 400, 200}, {100, 50}, screen, {900, 750}},
        {"owner past the top left", {-300, -150, 400, 200}, {100, 50}, screen, {0, 0}},
        {"second screen under a top panel",
         {1700, 500, 400, 200},
         {100, 50},
         {1000, 30, 800, 570},
         {1700, 550}},
        {"larger than the screen", {100, 100, 400, 200}, {1200, 900}, screen, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FE::centredOver(c.owner, c.size, c.available), c.expected);
    }
}

// A main window designed for a larger screen (or shown at a larger scale) opens wholly on this
// one, moved as little as needed; one that fits opens where it was designed.
TEST(MainWindowPlacement, OpensWhollyOnTheScreenMovedAsLittleAsNeeded)
{
    testkit::qtApplication();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        FE::Point designed;
        QPoint expected;
    };
    const QSize outer(206, 125);
    const Case cases[] = {
        {"fits", {10, 20}, {10, 20}},
        {"past the right edge",
         {available.right() - 100, 20},
         {available.left() + available.width() - outer.width(), 20}},
        {"past the bottom right",
         {available.right() - 10, available.bottom() - 10},
         {available.left() + available.width() - outer.width(),
          available.top() + available.height() - outer.height()}},
        {"off the top left", {-500, -40}, {available.left(), available.top()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FE::FormDef definition = testMain;
        definition.designedPosition = c.designed;
        FE::Program program;
        program.mainForm = &definition;
        const FE::Runtime runtime(std::move(program));
        QWidget* form = testkit::topLevelForm("TESTMAIN");
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->pos(), c.expected);
    }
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

// The form built next is the same size, and may well be built where the destroyed one stood.
TEST_F(FormRuntimeTest, ABindingToADestroyedFormNeverActsOnAFormBuiltAfterIt)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    const FE::Binding staleForm = popup;
    FE::Binding staleLabel;
    FE::ATTACH(staleLabel,
               static_cast<FE::FormWindow*>(FE::widgetOf(popup.window))->control("text1"));
    FE::DESTROYWINDOW(popup);
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> next = FE::widgetOf(popup.window);

    EXPECT_EQ(FE::GETWINDOWTEXT(staleLabel), "");
    FE::Binding stale = staleForm;
    FE::DESTROYWINDOW(stale);
    EXPECT_EQ(stale.window, nullptr);
    ASSERT_FALSE(next.isNull()) << "a stale binding destroyed the form built after its own";
    EXPECT_TRUE(next->isVisible());
    FE::DESTROYWINDOW(popup);
    EXPECT_TRUE(next.isNull());
}

TEST_F(FormRuntimeTest, AFormCanBeDestroyedFromInsideItsOwnEvent)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> form = FE::widgetOf(popup.window);
    auto* label = testkit::controlOf(form, "TEXT1");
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

// A run's progress window, destroyed by the main form's procedure: off the screen at once, its
// widgets deleted once the program waits for events again, not left behind run after run.
TEST_F(FormRuntimeTest, AFormDestroyedByAnotherFormsProcedureGoesWhenTheProgramWaitsAgain)
{
    recordedCalls().clear();
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    QPointer<QWidget> form = FE::widgetOf(popup.window);
    goAlsoDoes = [] { FE::DESTROYWINDOW(popup); };
    static_cast<QPushButton*>(testkit::controlOf(main, "GO"))->click();
    EXPECT_EQ(popup.window, nullptr);
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(form->isVisible());
    QTimer::singleShot(0, [] {});
    FE::WAITEVENT(0);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"POPUP_START", "POPUP", ""},
                                                          {"GO_ON", "TESTMAIN", "GO"},
                                                          {"POPUP_END", "POPUP", ""}}));
}

TEST_F(FormRuntimeTest, ABoxIsReadAsCodePage932OrAsUtf8)
{
    FE::Binding name;
    FE::ATTACH(name, FE::GETDLGITEM(0, "name"));
    testkit::controlOf<QLineEdit>(main, "NAME")->setText("日\u00fc\U0001F600");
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
    EXPECT_EQ(FE::MESSAGEBOX(context, "報告", "失敗", 0, 48, "HTTP 404 Not Found"), 7);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "報告");
    EXPECT_EQ(shown[0].text, "処理が完了しました");
    EXPECT_EQ(shown[0].buttons, 0);
    EXPECT_EQ(shown[0].icon, 3);
    EXPECT_EQ(shown[0].details, "");
    EXPECT_EQ(shown[1].details, "HTTP 404 Not Found");
    EXPECT_FALSE(boxOnScreen);
}

// Shows a box through FE::MESSAGEBOX and hands it to `look` once it is open; a box `look` left
// open is closed with OK, so a box unlike the one expected fails the checks instead of leaving
// MESSAGEBOX waiting for ever. Gives whether `look` closed it.
bool whileShown(const FE::Context& context, int icon, const std::string& text,
                const std::string& details, const std::function<void(QMessageBox&)>& look)
{
    bool seen = false, closedByLook = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || seen)
            return;
        seen = true;
        answer.stop();
        look(*box);
        closedByLook = !box->isVisible();
        if (!closedByLook)
            box->button(QMessageBox::Ok)->click();
    });
    answer.start(5);
    EXPECT_EQ(FE::MESSAGEBOX(context, "報告", text, 0, icon, details), 1);
    EXPECT_TRUE(seen) << "no modal box was open";
    return closedByLook;
}

QLabel* iconLabelOf(QMessageBox& box)
{
    return box.findChild<QLabel*>("qt_msgboxex_icon_label");
}

// The image the box's icon shows, at the size the style gives a box's icon; premultiplied, so that
// transparent pixels compare equal whatever colour they carry.
QImage iconImageOf(QMessageBox& box)
{
    const QLabel* label = iconLabelOf(box);
    return label != nullptr
               ? label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied)
               : QImage();
}

int iconExtentOf(QMessageBox& box)
{
    return box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
}

// The buttons beside OK: the details button, when the box has details.
qsizetype otherButtonsOf(QMessageBox& box)
{
    return box.buttons().size() - 1;
}

bool detailsOpen(QMessageBox& box)
{
    const auto* details = box.findChild<QTextEdit*>();
    return details != nullptr && details->isVisible();
}

QAbstractButton* detailsButtonOf(QMessageBox& box)
{
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            return button;
    return nullptr;
}

// Adwaita's picture for `icon` at `extent` pixels as each release ships it: Adwaita 43 (Debian
// 12) has it in full colour, drawn for the size among its legacy pictures; Adwaita 48 (Debian 13)
// only as a symbolic SVG, which the desktop draws in the text's colour `ink`. Null when neither
// is installed.
QImage adwaitaPicture(const QString& icon, int extent, const QColor& ink)
{
    const QString adwaita = "/usr/share/icons/Adwaita";
    const QImage legacy(QString("%1/%2x%2/legacy/%3.png").arg(adwaita).arg(extent).arg(icon));
    if (!legacy.isNull())
        return legacy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QSvgRenderer symbolic(QString("%1/symbolic/status/%2-symbolic.svg").arg(adwaita, icon));
    if (!symbolic.isValid())
        return {};
    QImage drawn(extent, extent, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    symbolic.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(drawn.rect(), ink);
    return drawn;
}

TEST_F(FormRuntimeTest, AnUnscriptedMessageBoxIsModalWithOneOkButtonOverTheForm)
{
    struct Case {
        int icon;
        std::string text;
        std::string details;
        const char* themeIcon;  // the Adwaita picture the box shows
        const char* iconName;   // what a screen reader says for the icon
    };
    const Case cases[] = {
        {FE::iconInformation, "処理が完了しました", "", "dialog-information", "情報"},
        {0, "処理が完了しました", "", "dialog-information", "情報"},
        {FE::iconWarning, "ページを取得できませんでした\nサーバーが接続を拒否しました",
         "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server <b>",
         "dialog-warning", "警告"},
        {FE::iconInformation, "処理が完了しました", "", "dialog-information", "情報"},
    };
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        whileShown(context, c.icon, c.text, c.details, [&](QMessageBox& box) {
            auto* label = box.findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(box.windowTitle(), "報告");
            EXPECT_EQ(box.text(), QString::fromStdString(c.text));
            EXPECT_EQ(box.detailedText(), QString::fromStdString(c.details));
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(otherButtonsOf(box), c.details.empty() ? 0 : 1)
                << "a details button exactly when there are details";
            EXPECT_FALSE(detailsOpen(box));
            EXPECT_EQ(box.parentWidget(), main.data());
            EXPECT_TRUE(box.isModal());
            EXPECT_EQ(box.textFormat(), Qt::PlainText) << "a reason must never be read as markup";
            EXPECT_EQ(QFontInfo(label->font()).family(), "IPAPGothic")
                << "the main window's proportional face";
            // The label wraps long lines; what it needs for them must fit in what it was given.
            const QFontMetrics metrics(label->font());
            const QRect room = label->contentsRect();
            const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000),
                                                      Qt::TextWordWrap, label->text());
            EXPECT_TRUE(needed.width() <= room.width() && needed.height() <= room.height())
                << "the text is cut off";
            ASSERT_NE(iconLabelOf(box), nullptr);
            EXPECT_EQ(iconLabelOf(box)->accessibleName(), QString::fromUtf8(c.iconName));
            const QImage expected = adwaitaPicture(c.themeIcon, iconExtentOf(box),
                                                   box.palette().color(QPalette::WindowText));
            ASSERT_FALSE(expected.isNull()) << c.themeIcon << " (adwaita-icon-theme)";
            EXPECT_EQ(iconImageOf(box), expected) << "the theme's " << c.themeIcon;
        });
    }
}

// Where the desktop names no theme (Qt then says "hicolor", or nothing), the box's icons come from
// Adwaita when it is installed; a desktop's own theme is kept, and so is hicolor, where the
// program's own icon is, when Adwaita is missing.
TEST_F(FormRuntimeTest, TheIconThemeIsTheDesktopsOrElseAdwaita)
{
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QTemporaryDir withoutAdwaita;
    ASSERT_TRUE(withoutAdwaita.isValid());
    ASSERT_TRUE(QDir(withoutAdwaita.path()).mkpath("hicolor"));
    QFile index(withoutAdwaita.path() + "/hicolor/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=\n");
    index.close();
    struct Case {
        QString folder;
        const char* named;
        const char* chosen;
    };
    const Case cases[] = {
        {"/usr/share/icons", "", "Adwaita"},
        {"/usr/share/icons", "hicolor", "Adwaita"},
        {"/usr/share/icons", "breeze", "breeze"},
        {withoutAdwaita.path(), "hicolor", "hicolor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " " + c.named);
        // The name first: Qt 6.8 takes the platform's folders back when the name is cleared.
        QIcon::setThemeName(c.named);
        QIcon::setThemeSearchPaths({c.folder});
        FE::chooseIconTheme();
        EXPECT_EQ(QIcon::themeSearchPaths(), QStringList{c.folder});
        EXPECT_EQ(QIcon::themeName(), c.chosen);
        EXPECT_EQ(QIcon::fallbackThemeName(), "Adwaita");
    }
    QIcon::setThemeName(themeName);
    QIcon::setThemeSearchPaths(searchPaths);
}

TEST_F(FormRuntimeTest, WithoutAnIconThemeTheBoxShowsQtsOwnIcons)
{
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    for (const auto& shown : {std::pair{FE::iconWarning, QStyle::SP_MessageBoxWarning},
                              {FE::iconInformation, QStyle::SP_MessageBoxInformation}}) {
        const int code = shown.first;
        const QStyle::StandardPixmap fallback = shown.second;
        SCOPED_TRACE(code);
        whileShown(context, code, "処理が完了しました", "", [&](QMessageBox& box) {
            const int extent = iconExtentOf(box);
            const QImage qtsOwn = box.style()
                                      ->standardIcon(fallback, nullptr, &box)
                                      .pixmap(QSize(extent, extent))
                                      .toImage()
                                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            EXPECT_FALSE(qtsOwn.isNull());
            EXPECT_EQ(iconImageOf(box), qtsOwn);
        });
    }
    QIcon::setThemeSearchPaths(searchPaths);
}

// A theme the desktop names may hold a picture only as SVG, or only as a symbolic one (Adwaita 48
// ships its dialog pictures so), and where Qt cannot draw it the program finds it through the
// themes' index.theme files: in the theme or one it inherits, in a folder made for the size,
// full colour before symbolic, and a symbolic shape in the colour it is given.
TEST_F(FormRuntimeTest, ThemePicturesAreFoundThroughTheThemesIndexWhateverTheyAreDrawnAs)
{
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QTemporaryDir icons;
    ASSERT_TRUE(icons.isValid());
    const auto write = [&](const QString& file, const QByteArray& bytes) {
        ASSERT_TRUE(QDir(icons.path()).mkpath(QFileInfo(file).path()));
        QFile out(icons.path() + "/" + file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    // A square of the given colour over the left `width` of a 16-unit picture.
    const auto svg = [](int width, const char* colour) {
        return QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
                       "viewBox=\"0 0 16 16\"><rect width=\"%1\" height=\"16\" "
                       "fill=\"%2\"/></svg>")
            .arg(width)
            .arg(colour)
            .toUtf8();
    };
    write("Desk/index.theme",
          "[Icon Theme]\nName=Desk\nInherits=Base\n"
          "Directories=16x16/status,scalable/status\n"
          "[16x16/status]\nSize=16\nType=Fixed\n"
          "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write("Base/index.theme",
          "[Icon Theme]\nName=Base\nDirectories=symbolic/status\n"
          "[symbolic/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // Only symbolic, and only in the inherited theme.
    write("Base/symbolic/status/dialog-warning-symbolic.svg", svg(16, "#2e3436"));
    // Drawn for 16 pixels (half a square) and scalable (a whole one).
    write("Desk/16x16/status/dialog-information-symbolic.svg", svg(8, "#2e3436"));
    write("Desk/scalable/status/dialog-information-symbolic.svg", svg(16, "#2e3436"));
    // Full colour and symbolic both.
    write("Desk/scalable/status/dialog-question.svg", svg(16, "#00ff00"));
    write("Desk/scalable/status/dialog-question-symbolic.svg", svg(16, "#2e3436"));
    QIcon::setThemeName("Desk");
    QIcon::setThemeSearchPaths({icons.path()});

    const QColor ink(200, 0, 0);
    struct Case {
        const char* name;
        QRgb left, right;  // the picture's pixels at (8, 24) and (40, 24), 48 pixels wide
    };
    const Case cases[] = {
        {"dialog-warning", ink.rgba(), ink.rgba()},
        {"dialog-information", ink.rgba(), ink.rgba()},
        {"dialog-question", qRgb(0, 255, 0), qRgb(0, 255, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage drawn = FE::themePicture(c.name, 48, 1.0, ink).toImage();
        ASSERT_EQ(drawn.size(), QSize(48, 48));
        EXPECT_EQ(drawn.pixel(8, 24), c.left);
        EXPECT_EQ(drawn.pixel(40, 24), c.right);
    }
    EXPECT_TRUE(FE::themePicture("dialog-error", 48, 1.0, ink).isNull());
    // At 16 pixels the folder made for them.
    const QImage small = FE::themePicture("dialog-information", 16, 1.0, ink).toImage();
    ASSERT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(small.pixel(2, 8), ink.rgba());
    EXPECT_EQ(qAlpha(small.pixel(13, 8)), 0);

    QIcon::setThemeName(themeName);
    QIcon::setThemeSearchPaths(searchPaths);
}

// Qt's details button takes the keyboard when a person clicks it or presses it from the keyboard;
// after each toggle the keys are on OK again, so Enter and Esc close the box as they always do.
TEST_F(FormRuntimeTest, AfterTheDetailsAreShownOrHiddenTheKeysAreOnOk)
{
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    const std::string text = "ページを取得できませんでした\nサーバーが接続を拒否しました";
    const std::string details = "Failed to connect to 127.0.0.1 port 9";
    const auto toggledBy = [](QMessageBox& box, const std::function<void(QAbstractButton&)>& press,
                              bool open) {
        QAbstractButton* detailsButton = detailsButtonOf(box);
        ASSERT_NE(detailsButton, nullptr);
        press(*detailsButton);
        EXPECT_EQ(detailsOpen(box), open);
        EXPECT_EQ(box.focusWidget(), box.button(QMessageBox::Ok));
    };
    const auto click = [](QAbstractButton& button) { QTest::mouseClick(&button, Qt::LeftButton); };
    const auto tabAndSpace = [](QAbstractButton& button) {
        QWindow* window = button.window()->windowHandle();
        for (int i = 0; i < 4 && button.window()->focusWidget() != &button; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_EQ(button.window()->focusWidget(), &button) << "Tab reaches the details button";
        QTest::keyClick(window, Qt::Key_Space);
    };
    struct Case {
        const char* how;
        std::function<void(QAbstractButton&)> press;
        Qt::Key closingKey;
    };
    const Case cases[] = {{"mouse", click, Qt::Key_Return},
                          {"keyboard", tabAndSpace, Qt::Key_Escape}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_TRUE(whileShown(context, FE::iconWarning, text, details, [&](QMessageBox& box) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
            toggledBy(box, c.press, true);
            toggledBy(box, c.press, false);
            toggledBy(box, c.press, true);
            QTest::keyClick(box.windowHandle(), c.closingKey);
        })) << "the key left the box open";
    }
}

// The box is built once and shown again for every report: nothing a person did to it last time
// may carry over. A click into its text, then the keys on the next one.
TEST_F(FormRuntimeTest, AReusedBoxOpensFoldedWithTheKeysOnOk)
{
    const FE::Context context{&main->self(), nullptr, "GO_ON"};
    const std::string text = "ページを取得できませんでした\nサーバーが接続を拒否しました";
    const std::string details = "Failed to connect to 127.0.0.1 port 1";
    const auto keysOnOk = [](QMessageBox& box) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        // The keys a window receives go to its focus widget.
        EXPECT_EQ(box.focusWidget(), box.button(QMessageBox::Ok));
        EXPECT_FALSE(detailsOpen(box));
    };

    // The person opens the details, clicks into the text and closes the box with Esc.
    EXPECT_TRUE(whileShown(context, FE::iconWarning, text, details, [&](QMessageBox& box) {
        keysOnOk(box);
        ASSERT_NE(detailsButtonOf(box), nullptr);
        detailsButtonOf(box)->click();
        EXPECT_TRUE(detailsOpen(box));
        EXPECT_EQ(box.findChild<QTextEdit*>()->toPlainText(), QString::fromStdString(details));
        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_EQ(box.focusWidget(), label) << "the text took the focus";
        QTest::keyClick(box.windowHandle(), Qt::Key_Escape);
    }));
    // The next box: folded, and Space acts on OK.
    EXPECT_TRUE(whileShown(context, FE::iconWarning, text, details, [&](QMessageBox& box) {
        keysOnOk(box);
        EXPECT_EQ(otherButtonsOf(box), 1);
        QTest::keyClick(box.windowHandle(), Qt::Key_Space);
    }));
    // Without details there is no button for them, and Enter acts on OK.
    EXPECT_TRUE(
        whileShown(context, FE::iconInformation, "処理が完了しました", "", [&](QMessageBox& box) {
            keysOnOk(box);
            EXPECT_EQ(otherButtonsOf(box), 0);
            QTest::keyClick(box.windowHandle(), Qt::Key_Return);
        }));
    // Details again after none: the button comes back, folded.
    EXPECT_TRUE(whileShown(context, FE::iconWarning, text, details, [&](QMessageBox& box) {
        keysOnOk(box);
        EXPECT_EQ(otherButtonsOf(box), 1);
        EXPECT_EQ(box.detailedText(), QString::fromStdString(details));
        QTest::keyClick(box.windowHandle(), Qt::Key_Escape);
    }));
}

// The suite runs under C.UTF-8; the Japanese locale is given here as the system's would be.
TEST_F(FormRuntimeTest, QtsOwnTextsFollowTheLocaleInTheEditBoxesContextMenu)
{
    const auto menuTexts = [&] {
        auto* edit = testkit::controlOf<QLineEdit>(main, "NAME");
        std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section('\t', 0, 0);
        return texts;
    };
    {
        const std::unique_ptr<QTranslator> japanese =
            FE::installQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan));
        ASSERT_NE(japanese, nullptr) << "Qt's Japanese translations (qt6-translations-l10n)";
        const QStringList texts = menuTexts();
        for (const char* expected : {"元に戻す(&U)", "切り取り(&T)", "コピー(&C)", "貼り付け(&P)"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(expected)))
                << expected << " in " << texts.join(" | ").toStdString();
    }
    // Gone with the translator.
    EXPECT_TRUE(menuTexts().contains("&Undo")) << menuTexts().join(" | ").toStdString();
}

TEST_F(FormRuntimeTest, WaitEventDispatchesTheNextEventAndReturns)
{
    auto* button = testkit::controlOf<QPushButton>(main, "GO");
    recordedCalls().clear();
    QTimer::singleShot(0, button, &QPushButton::click);
    for (int i = 0; i < 100 && recordedCalls().empty(); ++i)
        FE::WAITEVENT(0);
    EXPECT_EQ(recordedCalls(), std::vector<RecordedCall>({{"GO_ON", "TESTMAIN", "GO"}}));
}

TEST_F(FormRuntimeTest, KeepWindowsPaintedRepaintsWhatChangedDuringLongWork)
{
    ASSERT_EQ(FE::CREATEWINDOW(popup, "POPUP", -1), 0);
    auto* label = testkit::controlOf<QLabel>(FE::widgetOf(popup.window), "TEXT1");
    PaintCounter labelPaints("TEXT1");
    // Long work calls it over and over; the change reaches the screen without an event loop.
    // The bound only keeps a broken build from spinning for ever.
    label->setText("A");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (labelPaints.count == 0 && std::chrono::steady_clock::now() < giveUp)
        FE::paintWindowsAndTakeStopGestures();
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
