// What assistive technology (a screen reader, through Qt's accessibility interfaces) is told about
// Tovanel's windows: what each box and button is called and what it is for, that the main window
// is a window, and that the progress window is an alert that shows and hides as a window does.

#include "listgen/form2.h"
#include "services/form_runtime.h"
#include "shell/mainform.h"
#include "tests/support/form_test_support.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The show and hide events a window gets: the toolkit tells assistive technology of the window's
// appearance and disappearance (ObjectShow, ObjectHide) as it sends them. Without a platform
// bridge, as here offscreen, that telling itself is switched off.
class VisibilityEvents : public QObject {
public:
    explicit VisibilityEvents(QString name) : name_(std::move(name))
    {
        qApp->installEventFilter(this);
    }
    ~VisibilityEvents() override { qApp->removeEventFilter(this); }
    std::vector<QEvent::Type> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
            watched->objectName() == name_)
            seen.push_back(event->type());
        return false;
    }

private:
    QString name_;
};

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testkit::qtApplication();
        FE::Program program;
        program.mainForm = &MAINFORM;
        program.otherForms = {&FORM2};
        runtime = std::make_unique<FE::Runtime>(std::move(program));
        form = testkit::topLevelForm("MAINFORM");
        ASSERT_NE(form, nullptr);
    }

    void TearDown() override { runtime.reset(); }

    static QAccessibleInterface* interfaceOf(QWidget* widget)
    {
        QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
        EXPECT_NE(interface, nullptr);
        return interface;
    }

    std::unique_ptr<FE::Runtime> runtime;
    FE::FormWindow* form = nullptr;
};

TEST_F(AccessibilityTest, EveryBoxAndButtonIsNamedAndEveryBoxSaysWhatItTakes)
{
    const QString extension = "半角 3 文字の拡張子（例: jpg）";
    struct Expected {
        const char* control;
        QAccessible::Role role;
        QString name;
        QString description;
    };
    const Expected expected[] = {
        {"EDIT1", QAccessible::EditableText, "アドレス",
         "http:// または https:// で始まるページのアドレス"},
        {"BUTTON3", QAccessible::Button, "実行", ""},
        {"EDIT2", QAccessible::EditableText, "拡張子 1", extension},
        {"EDIT3", QAccessible::EditableText, "拡張子 2", extension},
        {"EDIT4", QAccessible::EditableText, "拡張子 3", extension},
        {"EDIT5", QAccessible::EditableText, "拡張子 4", extension},
        {"EDIT6", QAccessible::EditableText, "拡張子 5", extension},
        {"BUTTON1", QAccessible::Button, "終了", ""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.control);
        QAccessibleInterface* interface =
            interfaceOf(testkit::controlOf(form, QString::fromUtf8(e.control)));
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->role(), e.role);
        EXPECT_EQ(interface->text(QAccessible::Name), e.name);
        EXPECT_EQ(interface->text(QAccessible::Description), e.description);
    }
    EXPECT_EQ(interfaceOf(form)->text(QAccessible::Name), "Tovanel Ver1.00");
}

TEST_F(AccessibilityTest, TheProgressWindowIsAnAlertThatShowsAndHidesAsAWindow)
{
    FE::Binding progress;
    VisibilityEvents events("FORM2");
    ASSERT_EQ(FE::CREATEWINDOW(progress, "FORM2", -1), 0);
    QAccessibleInterface* interface = interfaceOf(FE::widgetOf(progress.window));
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->role(), QAccessible::AlertMessage);
    EXPECT_EQ(interface->text(QAccessible::Name), "処理中 しばらくお待ち下さい");
    EXPECT_EQ(events.seen, std::vector<QEvent::Type>{QEvent::Show});

    FE::DESTROYWINDOW(progress);
    EXPECT_EQ(events.seen, (std::vector<QEvent::Type>{QEvent::Show, QEvent::Hide}))
        << "a screen reader would not learn that the window has gone";

    // The main window is the window the user works in.
    EXPECT_EQ(interfaceOf(form)->role(), QAccessible::Window);
}

}  // namespace
