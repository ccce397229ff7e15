#include "services/form_runtime.h"

#include "services/application_start.h"
#include "services/cp932.h"
#include "services/form_window.h"
#include "services/window_placement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace FE {
namespace {

Runtime* running = nullptr;

// How often long work really pumps. Transfers call keepWindowsPainted every few milliseconds, and
// from their write callbacks far more often; a pump with nothing pending costs microseconds, so
// this only keeps a flood of callbacks from adding up, and still answers a stop gesture at once.
constexpr std::chrono::milliseconds pumpInterval(5);

// Termination signals come in through a pipe: the handler only writes the signal's number, which
// is all a handler may safely do, and the event loop reads the pipe like any other event source.
constexpr int terminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};
int receivedSignal = 0;  // the first termination signal read from the pipe

void writeSignalToPipe(int number)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that will be taken; this one may be lost.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// Reads what the handler wrote. Gives whether any signal came since the last read.
bool takeSignalsFromPipe()
{
    if (signalPipe[0] < 0)
        return false;
    bool any = false;
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = read(signalPipe[0], numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return any;
        any = true;
        if (receivedSignal == 0)
            receivedSignal = numbers[0];
    }
}

// Once the program has cleaned up after a termination signal, the process ends by that signal
// with its default action, so whoever started it sees why it ended. Defaults are back for all
// three first, so a signal that comes from here on ends the process the same way.
int endByTheSignalThatCame(int endCode)
{
    if (signalPipe[0] < 0)
        return endCode;
    sigset_t terminating;
    sigemptyset(&terminating);
    for (const int number : terminationSignals)
        sigaddset(&terminating, number);
    pthread_sigmask(SIG_BLOCK, &terminating, nullptr);
    takeSignalsFromPipe();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (const int number : terminationSignals)
        sigaction(number, &defaultAction, nullptr);
    if (receivedSignal != 0)
        raise(receivedSignal);
    pthread_sigmask(SIG_UNBLOCK, &terminating, nullptr);
    // Only a signal whose default action was not to end the process could come back here.
    return receivedSignal != 0 ? 128 + receivedSignal : endCode;
}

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

// Lets the window system show and paint what has changed; user input other than the stop
// gestures is dropped on the way.
void paintPendingWindows();

// Sees every event of the application before its receiver does, and asks the runtime whether it
// may pass.
class EventGate : public QObject {
public:
    explicit EventGate(Runtime::Impl& impl) : impl_(impl) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    Runtime::Impl& impl_;
};

}  // namespace

// The runtime's state: the program, the forms that exist (the main form first), the forms whose
// event procedures are running, the pointer overrides it has set, and how the procedure running
// was asked to stop.
struct Runtime::Impl {
    Program program;
    std::vector<FormWindow*> forms;
    std::vector<FormWindow*> dispatching;  // innermost last
    // Destroyed from inside one of their own events; the toolkit deletes them once that event
    // has been handled.
    std::vector<QPointer<FormWindow>> awaitingDeletion;
    int pointerOverrides = 0;
    Window* exitControl = nullptr;  // on the main form; nullptr when the program names none
    StopRequest stop = StopRequest::None;
    bool pumping = false;  // inside pump(), and not inside a procedure it dispatched
    EventGate gate{*this};
    std::unique_ptr<QSocketNotifier> signalNotifier;

    explicit Impl(Program p) : program(std::move(p)) {}

    FormWindow* mainForm() const { return forms.empty() ? nullptr : forms.front(); }

    FormWindow* build(const FormDef& definition)
    {
        auto* form = new FormWindow(definition,
                                    [this](Window& f, Window* c, Event e) { dispatch(f, c, e); });
        forms.push_back(form);
        return form;
    }

    // Shows `form`, over the main form when it is another one, and paints it.
    void show(FormWindow& form)
    {
        FormWindow* main = mainForm();
        const bool aboveMain = main != nullptr && main != &form;
        if (aboveMain)
            placeOver(form, *main);
        form.show();
        if (aboveMain)
            form.raise();
        paintPendingWindows();
        form.repaint();
        paintPendingWindows();
    }

    void dispatch(Window& form, Window* control, Event event)
    {
        const std::string_view procedure =
            (control != nullptr ? *control : form).procedureFor(event);
        if (procedure.empty())
            return;
        std::string exported = "FE$";
        exported += procedure;
        const auto found = program.procedures.find(exported);
        if (found == program.procedures.end() || found->second == nullptr)
            return;
        if (dispatching.empty())
            stop = StopRequest::None;
        Context context{&form, control, procedure};
        dispatching.push_back(&form.form());
        // A procedure the pump dispatched (the exit control's click) takes input normally: a
        // message box it shows must be answerable.
        struct Unwind {
            std::vector<FormWindow*>& dispatching;
            bool& pumping;
            bool outerPumping;
            ~Unwind()
            {
                dispatching.pop_back();
                pumping = outerPumping;
            }
        } unwind{dispatching, pumping, pumping};
        pumping = false;
        found->second(context);
    }

    // A later Quit outweighs a Cancel: the user who asked to cancel may still end the program.
    void requestStop(StopRequest request)
    {
        if (request == StopRequest::Quit || stop == StopRequest::None)
            stop = request;
    }

    // Input is taken here and dropped by the gate, not excluded: excluded input would wait in
    // the window system's queue and reach the program once the procedure is over.
    void pump()
    {
        struct Restore {
            bool& pumping;
            bool outer;
            ~Restore() { pumping = outer; }
        } restore{pumping, pumping};
        pumping = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Whether a key or mouse event for `receiver` (a widget, or the window-system window of a
    // form) is aimed at the exit control: at it, or at its form while it holds the focus or lies
    // under the pointer. A release while it is down is its own, wherever the pointer went.
    bool aimsAtExitControl(const QObject& receiver, const QEvent& event) const
    {
        QWidget* exit = widgetOf(exitControl);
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

    // While the runtime pumps, only the stop gestures pass: Esc anywhere asks to cancel (and goes
    // no further), Enter, Space or a mouse button on the exit control reach it so that its click
    // is dispatched. Everything else a person does is dropped. A termination signal closes every
    // modal box, those shown after it too.
    bool admits(QObject& receiver, QEvent& event)
    {
        if (event.type() == QEvent::Show && receivedSignal != 0) {
            if (auto* dialog = qobject_cast<QDialog*>(&receiver); dialog && dialog->isModal())
                closeSoon(*dialog);
        }
        if (!pumping || !isUserInput(event.type()))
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

    void watchSignalPipe()
    {
        if (signalPipe[0] < 0 || signalNotifier != nullptr)
            return;
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, signalNotifier.get(),
                         [this] { takeTerminationSignals(); });
    }

    // A termination signal ends the program the way closing its window does, and no message box
    // may hold it up.
    void takeTerminationSignals()
    {
        if (!takeSignalsFromPipe())
            return;
        requestStop(StopRequest::Quit);
        if (program.onMainWindowClose)
            program.onMainWindowClose();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->isModal() && dialog->isVisible())
                closeSoon(*dialog);
        }
    }

    bool isLive(const Window* window) const
    {
        return window != nullptr &&
               std::any_of(forms.begin(), forms.end(),
                           [&](const FormWindow* form) { return form->ownsWindow(window); });
    }

    // The form is gone for the program at once, and its widget with it, unless the form is being
    // destroyed from inside one of its own events: deleting a label inside its own click would
    // pull the floor from under the toolkit, so that widget is hidden now and deleted once the
    // event has been handled.
    void destroy(FormWindow* form)
    {
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            return;
        if (form == mainForm()) {
            while (forms.size() > 1)
                destroy(forms.back());
            exitControl = nullptr;
        }
        dispatch(form->self(), nullptr, Event::End);
        forms.erase(std::find(forms.begin(), forms.end(), form));
        if (std::find(dispatching.begin(), dispatching.end(), form) == dispatching.end()) {
            delete form;
            return;
        }
        form->hide();
        form->deleteLater();
        std::erase_if(awaitingDeletion, [](const QPointer<FormWindow>& f) { return f.isNull(); });
        awaitingDeletion.emplace_back(form);
    }

    const FormDef* formNamed(std::string_view name) const
    {
        for (const FormDef* definition : program.otherForms)
            if (definition != nullptr && equalIgnoringCase(definition->name, name))
                return definition;
        return nullptr;
    }

    void setBusyPointer(bool busy)
    {
        if (busy && pointerOverrides == 0) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            ++pointerOverrides;
        }
        for (; !busy && pointerOverrides > 0; --pointerOverrides)
            QGuiApplication::restoreOverrideCursor();
    }
};

namespace {

bool EventGate::eventFilter(QObject* receiver, QEvent* event)
{
    return !impl_.admits(*receiver, *event);
}

void paintPendingWindows()
{
    if (running != nullptr)
        running->impl().pump();
}

}  // namespace

Runtime::Runtime(Program program) : impl_(std::make_unique<Impl>(std::move(program)))
{
    if (running != nullptr)
        throw std::logic_error("a form runtime is already running; only one may exist at a time");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::logic_error("the form runtime needs a QApplication created before it");
    if (impl_->program.mainForm == nullptr)
        throw std::invalid_argument("the program names no main form");
    running = this;
    if (!impl_->program.desktopEntry.empty())
        QGuiApplication::setDesktopFileName(
            QString::fromUtf8(impl_->program.desktopEntry.data(),
                              static_cast<qsizetype>(impl_->program.desktopEntry.size())));
    QCoreApplication::instance()->installEventFilter(&impl_->gate);
    impl_->watchSignalPipe();
    FormWindow* main = impl_->build(*impl_->program.mainForm);
    QObject::connect(main, &FormWindow::closeRequested, main, [this] {
        impl_->requestStop(StopRequest::Quit);
        if (impl_->program.onMainWindowClose)
            impl_->program.onMainWindowClose();
    });
    if (!impl_->program.exitControl.empty())
        impl_->exitControl = main->control(impl_->program.exitControl);
    if (auto* exit = qobject_cast<QAbstractButton*>(widgetOf(impl_->exitControl)))
        QObject::connect(exit, &QAbstractButton::clicked, main,
                         [this] { impl_->requestStop(StopRequest::Quit); });
    if (impl_->program.mainForm->visibleAtStart)
        impl_->show(*main);
    // The first idle moment after start builds the box a run ends with, so no run waits for it.
    QTimer::singleShot(0, main, [main] { prepareMessageBox(main); });
    impl_->dispatch(main->self(), nullptr, Event::Start);
}

Runtime::~Runtime()
{
    impl_->setBusyPointer(false);
    impl_->dispatching.clear();
    for (const QPointer<FormWindow>& form : impl_->awaitingDeletion)
        delete form.data();
    while (!impl_->forms.empty()) {
        FormWindow* form = impl_->forms.back();
        impl_->forms.pop_back();
        delete form;
    }
    running = nullptr;
}

Runtime* Runtime::current()
{
    return running;
}

void watchTerminationSignals()
{
    static bool watching = false;
    if (!watching) {
        watching = true;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
        // Without a pipe the signals keep their default action: the program ends at once,
        // without cleaning up, which is still what was asked for.
        if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) == 0) {
            struct sigaction action {};
            action.sa_handler = writeSignalToPipe;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (const int number : terminationSignals)
                sigaction(number, &action, nullptr);
        }
    }
    if (running != nullptr)
        running->impl().watchSignalPipe();
}

int startApplication(int argc, char** argv, const StartTexts& texts, Program program,
                     const std::function<int()>& mainProgram)
{
    if (const std::optional<int> endCode = endBeforeWindow(argc, argv, texts))
        return *endCode;
    watchTerminationSignals();
    int endCode = 0;
    {
        auto platformStart = std::make_unique<PlatformStartWatch>(texts);
        QApplication application(argc, argv);
        platformStart.reset();
        const std::unique_ptr<QTranslator> qtTexts = installQtTranslations(QLocale::system());
        Runtime runtime(std::move(program));
        endCode = mainProgram();
    }
    return endByTheSignalThatCame(endCode);
}

QWidget* dialogParentFor(const Context& context)
{
    if (running == nullptr)
        return nullptr;
    Runtime::Impl& impl = running->impl();
    if (impl.isLive(context.form))
        return &context.form->form();
    return impl.mainForm();
}

Window* GETDLGITEM(int form, std::string_view controlName)
{
    if (running == nullptr || form != 0)
        return nullptr;
    FormWindow* main = running->impl().mainForm();
    return main != nullptr ? main->control(controlName) : nullptr;
}

void ATTACH(Binding& variable, Window* window)
{
    variable.window = window;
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
    if (running == nullptr)
        return -1;
    Runtime::Impl& impl = running->impl();
    const FormDef* definition = impl.formNamed(formName);
    if (definition == nullptr)
        return -1;
    FormWindow* form = impl.build(*definition);
    variable.window = &form->self();
    impl.show(*form);
    impl.dispatch(form->self(), nullptr, Event::Start);
    return 0;
}

void DESTROYWINDOW(Binding& variable)
{
    Window* window = variable.window;
    variable.window = nullptr;
    if (running == nullptr || !running->impl().isLive(window))
        return;
    if (window->control() == nullptr) {
        running->impl().destroy(&window->form());
        return;
    }
    // A control keeps its record in its form (bindings to it stay valid) but leaves the screen.
    window->widget().hide();
    window->widget().setEnabled(false);
}

void SETMOUSEPOINTER(const Context&, int code)
{
    if (running != nullptr)
        running->impl().setBusyPointer(code == pointerBusy);
}

namespace {

// The text a bound control shows, as UTF-8; empty when the binding names no live window.
std::string textOf(const Binding& variable)
{
    if (running == nullptr || !running->impl().isLive(variable.window))
        return {};
    QWidget& widget = variable.window->widget();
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

std::string GETWINDOWTEXT(const Binding& variable)
{
    return utf8ToCp932(textOf(variable));
}

std::string GETWINDOWTEXTUTF8(const Binding& variable)
{
    return textOf(variable);
}

StopRequest stopRequested()
{
    return running != nullptr ? running->impl().stop : StopRequest::None;
}

void keepWindowsPainted()
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastPumped;
    if (running == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    if (now - lastPumped < pumpInterval)
        return;
    lastPumped = now;
    running->impl().pump();
}

}  // namespace FE
