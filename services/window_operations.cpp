// The window operations the program calls (fe.h), on the runtime that is running; without one each
// does nothing and gives its empty result.

#include "services/fe.h"

#include "services/form_window.h"
#include "services/runtime_state.h"
#include "text/cp932.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>

namespace FE {
namespace {

// How often long work really pumps. Transfers call paintWindowsAndTakeStopGestures every few
// milliseconds, and from their write callbacks far more often; a pump with nothing pending costs
// microseconds, so this only keeps a flood of callbacks from adding up, and still answers a stop
// gesture at once.
constexpr std::chrono::milliseconds pumpInterval(5);

Window* liveWindowOf(const Binding& variable)
{
    RuntimeState* state = runningState();
    return state != nullptr ? state->liveWindow(variable.windowId) : nullptr;
}

// The text a bound control shows, as UTF-8; empty when the binding names no live window.
std::string textOf(const Binding& variable)
{
    Window* window = liveWindowOf(variable);
    if (window == nullptr)
        return {};
    QWidget& widget = window->widget();
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(&widget))
        text = edit->text();
    else if (auto* button = qobject_cast<QPushButton*>(&widget))
        text = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(&widget))
        text = group->title();
    else if (auto* label = qobject_cast<QLabel*>(&widget))
        text = label->text();
    else
        text = widget.windowTitle();
    return text.toStdString();
}

}  // namespace

QWidget* dialogParentFor(const Context& context)
{
    RuntimeState* state = runningState();
    if (state == nullptr)
        return nullptr;
    if (Window* form = state->liveWindow(context.formId))
        return &form->form();
    return state->mainForm();
}

Window* GETDLGITEM(int form, std::string_view controlName)
{
    RuntimeState* state = runningState();
    if (state == nullptr || form != 0)
        return nullptr;
    FormWindow* main = state->mainForm();
    return main != nullptr ? main->control(controlName) : nullptr;
}

void ATTACH(Binding& variable, Window* window)
{
    variable.window = window;
    variable.windowId = window != nullptr ? window->id() : 0;
}

void WAITEVENT(int)
{
    if (QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // This loop is the program's only event loop: objects that asked to be deleted outside any
    // event handler go here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int CREATEWINDOW(Binding& variable, std::string_view formName, int)
{
    RuntimeState* state = runningState();
    if (state == nullptr)
        return -1;
    const FormDef* definition = state->formNamed(formName);
    if (definition == nullptr)
        return -1;
    FormWindow& form = state->build(*definition);
    ATTACH(variable, &form.self());
    state->show(form);
    state->dispatch(form.self(), nullptr, Event::Start);
    return 0;
}

void DESTROYWINDOW(Binding& variable)
{
    Window* window = liveWindowOf(variable);
    variable = Binding{};
    if (window == nullptr)
        return;
    if (window->control() == nullptr) {
        runningState()->destroy(window->form());
        return;
    }
    // A control keeps its record in its form (bindings to it stay valid) but leaves the screen.
    window->widget().hide();
    window->widget().setEnabled(false);
}

void SETMOUSEPOINTER(const Context&, int code)
{
    if (RuntimeState* state = runningState())
        state->setBusyPointer(code == pointerBusy);
}

std::string GETWINDOWTEXT(const Binding& variable)
{
    return cp932::fromUtf8(textOf(variable));
}

std::string GETWINDOWTEXTUTF8(const Binding& variable)
{
    return textOf(variable);
}

StopRequest stopRequested()
{
    RuntimeState* state = runningState();
    return state != nullptr ? state->gate().stopRequested() : StopRequest::None;
}

void paintWindowsAndTakeStopGestures()
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastPumped;
    RuntimeState* state = runningState();
    if (state == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    if (now - lastPumped < pumpInterval)
        return;
    lastPumped = now;
    state->gate().pump();
}

}  // namespace FE
