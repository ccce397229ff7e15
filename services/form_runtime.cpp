#include "services/form_runtime.h"

#include "services/application_start.h"
#include "services/cp932.h"
#include "services/form_window.h"
#include "services/window_placement.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace FE {
namespace {

Runtime* running = nullptr;

// Lets the window system show and paint what has changed, taking no user input: input stays
// queued until the program waits for events again.
void paintPendingWindows()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// The runtime's state: the program, the forms that exist (the main form first), the forms whose
// event procedures are running, and the pointer overrides it has set.
struct Runtime::Impl {
    Program program;
    std::vector<FormWindow*> forms;
    std::vector<FormWindow*> dispatching;  // innermost last
    // Destroyed from inside one of their own events; the toolkit deletes them once that event
    // has been handled.
    std::vector<QPointer<FormWindow>> awaitingDeletion;
    int pointerOverrides = 0;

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
        Context context{&form, control, procedure};
        dispatching.push_back(&form.form());
        struct Unwind {
            std::vector<FormWindow*>& dispatching;
            ~Unwind() { dispatching.pop_back(); }
        } unwind{dispatching};
        found->second(context);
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

Runtime::Runtime(Program program) : impl_(std::make_unique<Impl>(std::move(program)))
{
    if (running != nullptr)
        throw std::logic_error("a form runtime is already running; only one may exist at a time");
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::logic_error("the form runtime needs a QApplication created before it");
    if (impl_->program.mainForm == nullptr)
        throw std::invalid_argument("the program names no main form");
    running = this;
    FormWindow* main = impl_->build(*impl_->program.mainForm);
    QObject::connect(main, &FormWindow::closeRequested, main, [this] {
        if (impl_->program.onMainWindowClose)
            impl_->program.onMainWindowClose();
    });
    if (impl_->program.mainForm->visibleAtStart)
        impl_->show(*main);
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

int startApplication(int argc, char** argv, const StartTexts& texts, Program program,
                     const std::function<int()>& mainProgram)
{
    if (const std::optional<int> endCode = endBeforeWindow(argc, argv, texts))
        return *endCode;
    auto platformStart = std::make_unique<PlatformStartWatch>(texts);
    QApplication application(argc, argv);
    platformStart.reset();
    const std::unique_ptr<QTranslator> qtTexts = installQtTranslations(QLocale::system());
    Runtime runtime(std::move(program));
    return mainProgram();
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

std::string GETWINDOWTEXT(const Binding& variable)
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
    return utf8ToCp932(text.toStdString());
}

void keepWindowsPainted()
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastPainted;
    if (QCoreApplication::instance() == nullptr)
        return;
    const Clock::time_point now = Clock::now();
    if (now - lastPainted < std::chrono::milliseconds(30))
        return;
    lastPainted = now;
    paintPendingWindows();
}

}  // namespace FE
