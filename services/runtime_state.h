#pragma once
// The running runtime as the window operations (window_operations.cpp) reach it: the program,
// the forms that exist (the main form first), the forms whose event procedures are running, the
// input gate, and the pointer overrides it has set. Only services/ includes this header.

#include "services/fe.h"
#include "services/form_window.h"
#include "services/input_gate.h"
#include "services/program.h"

#include <QPointer>

#include <memory>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace FE {

class RuntimeState {
public:
    // The toolkit's application object exists, and `program` names its main form.
    explicit RuntimeState(Program program);
    // Every form is gone, and the pointer is the normal one again.
    ~RuntimeState();
    RuntimeState(const RuntimeState&) = delete;
    RuntimeState& operator=(const RuntimeState&) = delete;

    // Builds the main form, shows it when its definition says so, and dispatches its Start.
    void openMainForm();

    FormWindow* mainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
    // One of the program's other forms, the name compared without regard to case; nullptr: none.
    const FormDef* formNamed(std::string_view name) const;
    // Builds a form's frame, shown by show(); its controls come with show(), or by
    // FormWindow::buildContents for a form that is not shown.
    FormWindow& build(const FormDef& definition);
    // Shows `form`, over the main form when it is another one, builds its inside while the window
    // system maps it, and paints it.
    void show(FormWindow& form);
    // Dispatches `event` of `form` (or of its `control`) to the procedure its definition names,
    // when the program's table holds it.
    void dispatch(Window& form, Window* control, Event event);
    // The form is gone for the program, its End dispatched, and its widget with it (while a
    // procedure runs: off the screen now, deleted once the program waits for events again). The
    // main form takes the others along.
    void destroy(FormWindow& form);

    // The window with the id `id` while its form exists, else nullptr.
    Window* liveWindow(WindowId id) const;

    void setBusyPointer(bool busy);
    InputGate& gate() { return gate_; }

    // Takes termination signals from their pipe once it exists (termination_signals.h).
    void watchTerminationSignalPipe();

private:
    // A termination signal ends the program the way closing its window does, and no message box
    // may hold it up.
    void takeTerminationSignals();

    Program program_;
    InputGate gate_;
    std::vector<std::unique_ptr<FormWindow>> forms_;
    std::vector<FormWindow*> dispatching_;  // forms whose procedures run, innermost last
    // Destroyed from inside one of their own events; the toolkit deletes them once that event
    // has been handled.
    std::vector<QPointer<FormWindow>> awaitingDeletion_;
    int pointerOverrides_ = 0;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
};

// The state of the runtime that is running, or nullptr (form_runtime.cpp).
RuntimeState* runningState();

}  // namespace FE
