#pragma once
// Helpers for tests that run the form runtime on real widgets: a procedure that records each call
// the runtime makes, and look-ups of the windows the runtime built.

#include "services/fe.h"
#include "services/form_window.h"
#include "tests/support/qt_application.h"

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace testkit {

struct RecordedCall {
    std::string procedure;
    std::string form;
    std::string control;  // empty for the form's own events
    friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

inline std::vector<RecordedCall>& recordedCalls()
{
    static std::vector<RecordedCall> calls;
    return calls;
}

// An event procedure for the runtime's table: records which procedure ran for which window.
inline void recordCall(FE::Context& context)
{
    recordedCalls().push_back(RecordedCall{
        std::string(context.procedure),
        context.form != nullptr ? std::string(context.form->name()) : std::string(),
        context.control != nullptr ? std::string(context.control->name()) : std::string(),
    });
}

inline FE::FormWindow* topLevelForm(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<FE::FormWindow*>(widget); form && form->objectName() == name)
            return form;
    return nullptr;
}

template <typename Widget = QWidget>
Widget* controlOf(QWidget* form, const QString& name)
{
    return form->findChild<Widget*>(name, Qt::FindDirectChildrenOnly);
}

// The name of the widget holding the keyboard focus, "" when none does.
inline QString focusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName() : QString();
}

inline bool activate(QWidget* window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace testkit
