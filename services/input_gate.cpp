#include "services/input_gate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

namespace FE {
namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    default: return false;
    }
}

bool isPressKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
}

// A message box that must not wait for a person any more closes as soon as its loop runs.
void closeSoon(QDialog& dialog)
{
    QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
}

}  // namespace

InputGate::InputGate()
{
    QCoreApplication::instance()->installEventFilter(this);
}

void InputGate::requestStop(StopRequest request)
{
    if (request == StopRequest::Quit || stop_ == StopRequest::None)
        stop_ = request;
}

// Input is taken here and dropped by the gate, not excluded: excluded input would wait in the
// window system's queue and reach the program once the procedure is over.
void InputGate::pump()
{
    const bool wasPumping = pumping_;
    pumping_ = true;
    struct Restore {
        bool& pumping;
        bool was;
        ~Restore() { pumping = was; }
    } restore{pumping_, wasPumping};
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void InputGate::closeEveryModalBox()
{
    modalBoxesClose_ = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isModal() && dialog->isVisible())
            closeSoon(*dialog);
    }
}

bool InputGate::eventFilter(QObject* receiver, QEvent* event)
{
    return !admits(*receiver, *event);
}

bool InputGate::admits(QObject& receiver, QEvent& event)
{
    if (event.type() == QEvent::Show && modalBoxesClose_) {
        if (auto* dialog = qobject_cast<QDialog*>(&receiver); dialog && dialog->isModal())
            closeSoon(*dialog);
    }
    if (!pumping_ || !isUserInput(event.type()))
        return true;
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        if (key.key() == Qt::Key_Escape) {
            if (event.type() == QEvent::KeyPress)
                requestStop(StopRequest::Cancel);
            return false;
        }
        return isPressKey(key) && aimsAtExitControl(receiver, event);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: return aimsAtExitControl(receiver, event);
    default: return false;
    }
}

// Whether a key or mouse event for `receiver` (a widget, or the window-system window of a form)
// is aimed at the exit control: at it, or at its form while it holds the focus or lies under the
// pointer. A release while it is down is its own, wherever the pointer went.
bool InputGate::aimsAtExitControl(const QObject& receiver, const QEvent& event) const
{
    QWidget* exit = exitControl_.data();
    if (exit == nullptr)
        return false;
    if (&receiver == exit)
        return true;
    QWidget* form = exit->window();
    if (&receiver != form->windowHandle())
        return false;
    if (event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease)
        return form->focusWidget() == exit;
    const auto* button = qobject_cast<const QAbstractButton*>(exit);
    if (event.type() == QEvent::MouseButtonRelease && button != nullptr && button->isDown())
        return true;
    const QPoint position = static_cast<const QMouseEvent&>(event).position().toPoint();
    return form->childAt(position) == exit;
}

}  // namespace FE
