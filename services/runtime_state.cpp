#include "services/runtime_state.h"

#include "services/termination_signals.h"
#include "services/window_placement.h"
#include "text/ascii_case.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace FE {

RuntimeState::RuntimeState(Program program) : program_(std::move(program))
{
    // A signal taken before this runtime was built still holds: no box may wait for a person.
    if (terminationSignalTaken())
        gate_.closeEveryModalBox();
}

RuntimeState::~RuntimeState()
{
    setBusyPointer(false);
    dispatching_.clear();
    for (const QPointer<FormWindow>& form : awaitingDeletion_)
        delete form.data();
    // The other forms before the main form, the last built first.
    while (!forms_.empty())
        forms_.pop_back();
}

void RuntimeState::openMainForm()
{
    if (!program_.desktopEntry.empty())
        QGuiApplication::setDesktopFileName(QString::fromUtf8(
            program_.desktopEntry.data(), static_cast<qsizetype>(program_.desktopEntry.size())));
    chooseIconTheme();
    watchTerminationSignalPipe();
    FormWindow& main = build(*program_.mainForm);
    QObject::connect(&main, &FormWindow::closeRequested, &main, [this] {
        gate_.requestStop(StopRequest::Quit);
        if (program_.onMainWindowClose)
            program_.onMainWindowClose();
    });
    if (program_.mainForm->visibleAtStart)
        show(main);
    main.buildContents();
    Window* exit = program_.exitControl.empty() ? nullptr : main.control(program_.exitControl);
    gate_.setExitControl(widgetOf(exit));
    if (auto* button = qobject_cast<QAbstractButton*>(widgetOf(exit)))
        QObject::connect(button, &QAbstractButton::clicked, &main,
                         [this] { gate_.requestStop(StopRequest::Quit); });
    // The first idle moment after start builds the box a run ends with, so no run waits for it.
    QTimer::singleShot(0, &main, [form = &main] { prepareMessageBox(form); });
    dispatch(main.self(), nullptr, Event::Start);
}

const FormDef* RuntimeState::formNamed(std::string_view name) const
{
    for (const FormDef* definition : program_.otherForms)
        if (definition != nullptr && ascii::equalIgnoringCase(definition->name, name))
            return definition;
    return nullptr;
}

FormWindow& RuntimeState::build(const FormDef& definition)
{
    forms_.push_back(std::make_unique<FormWindow>(
        definition,
        [this](Window& form, Window* control, Event event) { dispatch(form, control, event); }));
    return *forms_.back();
}

void RuntimeState::show(FormWindow& form)
{
    FormWindow* main = mainForm();
    const bool aboveMain = main != nullptr && main != &form;
    if (aboveMain)
        placeOver(form, *main);
    form.show();
    if (aboveMain)
        form.raise();
    // The toolkit has sent the mapping (its show waits for the window system's answer), so the
    // window system puts the frame on screen while the inside is built: the font database's first
    // reading and the controls take longer than the mapping. The window's events wait for the
    // pump, when it is whole.
    form.buildContents();
    // Inside a procedure the gate drops what a person does meanwhile; outside one (the main form
    // at start) a click or a key that comes as soon as the window shows waits for the event loop.
    const auto pump = [this] {
        if (dispatching_.empty())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        else
            gate_.pump();
    };
    pump();
    form.repaint();
    pump();
}

void RuntimeState::dispatch(Window& form, Window* control, Event event)
{
    const std::string_view procedure = (control != nullptr ? *control : form).procedureFor(event);
    if (procedure.empty())
        return;
    std::string exported = "FE$";
    exported += procedure;
    const auto found = program_.procedures.find(exported);
    if (found == program_.procedures.end() || found->second == nullptr)
        return;
    if (dispatching_.empty())
        gate_.forgetStopRequest();
    Context context{&form, control, procedure, form.id()};
    dispatching_.push_back(&form.form());
    struct Unwind {
        std::vector<FormWindow*>& dispatching;
        ~Unwind() { dispatching.pop_back(); }
    } unwind{dispatching_};
    const InputGate::OpenForAProcedure open(gate_);
    found->second(context);
}

// A form destroyed while a procedure runs is hidden now and deleted once the program waits for
// events again. Deleting a label inside its own click would pull the floor from under the
// toolkit; and deleting a window that was painted waits for the X server to let go of its
// picture, a round trip that, at a run's end, would come between its last byte and its report.
void RuntimeState::destroy(FormWindow& form)
{
    const auto owning = [&form](const std::unique_ptr<FormWindow>& f) { return f.get() == &form; };
    if (std::none_of(forms_.begin(), forms_.end(), owning))
        return;
    if (&form == mainForm()) {
        while (forms_.size() > 1)
            destroy(*forms_.back());
        gate_.setExitControl(nullptr);
    }
    dispatch(form.self(), nullptr, Event::End);
    const auto entry = std::find_if(forms_.begin(), forms_.end(), owning);
    std::unique_ptr<FormWindow> gone = std::move(*entry);
    forms_.erase(entry);
    if (dispatching_.empty())
        return;
    form.hide();
    form.deleteLater();
    std::erase_if(awaitingDeletion_, [](const QPointer<FormWindow>& f) { return f.isNull(); });
    awaitingDeletion_.emplace_back(gone.release());
}

Window* RuntimeState::liveWindow(WindowId id) const
{
    if (id == 0)
        return nullptr;
    for (const std::unique_ptr<FormWindow>& form : forms_)
        if (Window* window = form->windowWithId(id))
            return window;
    return nullptr;
}

void RuntimeState::setBusyPointer(bool busy)
{
    if (busy && pointerOverrides_ == 0) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ++pointerOverrides_;
    }
    for (; !busy && pointerOverrides_ > 0; --pointerOverrides_)
        QGuiApplication::restoreOverrideCursor();
}

void RuntimeState::watchTerminationSignalPipe()
{
    const int pipe = terminationSignalPipe();
    if (pipe < 0 || signalNotifier_ != nullptr)
        return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(pipe, QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(),
                     [this] { takeTerminationSignals(); });
}

void RuntimeState::takeTerminationSignals()
{
    if (!takeTerminationSignalsFromPipe())
        return;
    gate_.requestStop(StopRequest::Quit);
    gate_.closeEveryModalBox();
    if (program_.onMainWindowClose)
        program_.onMainWindowClose();
}

}  // namespace FE
