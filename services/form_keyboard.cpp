/*
 * Decides for each key press or release whether the form handles it in place of the focused
 * widget. takeFormKey sorts the key, then hands Tab to takeTab and Enter or Space to takePress.
 * Nothing is remembered here between events: the focus order is the form's list of controls, and a
 * press waiting for its release is the button's own down state.
 */
#include "services/form_keyboard.h"

#include "services/form_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace FE {
namespace {

enum class Key { Tab, BackTab, Press, Other };

Key classify(const QKeyEvent& event)
{
    switch (event.key()) {
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; both walk backwards.
    case Qt::Key_Tab: return event.modifiers() & Qt::ShiftModifier ? Key::BackTab : Key::Tab;
    case Qt::Key_Backtab: return Key::BackTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: return Key::Press;
    default: return Key::Other;
    }
}

bool mouseCaptured()
{
    return QWidget::mouseGrabber() != nullptr || QGuiApplication::mouseButtons() != Qt::NoButton;
}

bool takesFocusByTab(const FormWindow& form, const Window& control)
{
    const QWidget& widget = control.widget();
    // Visibility is judged relative to the form, so a control still counts while the form itself
    // is hidden.
    return control.control()->tabStop && widget.isEnabled() && widget.isVisibleTo(&form);
}

int positionOf(const FormWindow& form, const QWidget& receiver)
{
    const auto& controls = form.controls();
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (&controls[i]->widget() == &receiver)
            return static_cast<int>(i);
    return -1;
}

// Focus to the next (or previous) tab stop after the control at `position` (-1: the form itself,
// from where the walk starts at the other end); past the end of the order, to the form.
void moveFocus(FormWindow& form, int position, bool forward)
{
    const auto& controls = form.controls();
    const int count = static_cast<int>(controls.size());
    const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const int step = forward ? 1 : -1;
    const bool fromForm = position < 0;
    // With four controls, forward from position 3 starts at 4, so the loop does not run and the
    // form gets the focus; backward from the form starts at 3.
    const int start = fromForm ? (forward ? 0 : count - 1) : position + step;
    for (int i = start; i >= 0 && i < count; i += step) {
        const Window& control = *controls[static_cast<std::size_t>(i)];
        if (takesFocusByTab(form, control)) {
            control.widget().setFocus(reason);
            return;
        }
    }
    if (!fromForm)
        form.setFocus(reason);
    // From the form itself with no tab stop at all, the focus stays on the form.
}

bool takeTab(FormWindow& form, QWidget& receiver, QKeyEvent& event, bool forward)
{
    // The release is taken too, but moves nothing, so one keystroke moves the focus once.
    if (event.type() != QEvent::KeyPress)
        return true;
    if (event.modifiers() & Qt::ControlModifier) {
        if (auto* edit = qobject_cast<QLineEdit*>(&receiver)) {
            // A read-only box takes Ctrl+Tab without inserting anything, and the focus stays.
            if (!edit->isReadOnly())
                edit->insert(QStringLiteral("\t"));
            return true;
        }
    }
    moveFocus(form, positionOf(form, receiver), forward);
    return true;
}

bool takePress(QWidget& receiver, QKeyEvent& event)
{
    auto* button = qobject_cast<QPushButton*>(&receiver);
    if (button == nullptr)
        return false;
    if (event.isAutoRepeat())
        return true;
    if (event.type() == QEvent::KeyPress) {
        button->setDown(true);
        button->repaint();
    } else if (button->isDown()) {
        // Only a button still down is clicked, so releasing a key that was pressed elsewhere does
        // nothing.
        button->setDown(false);
        button->click();
    }
    return true;
}

}  // namespace

bool takeFormKey(FormWindow& form, QWidget& receiver, QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease)
        return false;
    const Key key = classify(event);
    if (key == Key::Other || (event.modifiers() & Qt::AltModifier) || mouseCaptured())
        return false;
    // Tested after Alt and mouse capture, so those keys still pass through when disabled.
    if (!form.isEnabled() || !receiver.isEnabled())
        return true;
    if (key == Key::Press)
        return takePress(receiver, event);
    return takeTab(form, receiver, event, key == Key::Tab);
}

}  // namespace FE
