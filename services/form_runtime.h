#pragma once
// The form runtime: builds windows from form definitions, waits for events and dispatches each one
// to "FE$" + the procedure its definition names, when the program's table holds that name; other
// events are dropped. It gives the forms their keyboard handling (Tab order and wrap through the
// form, Ctrl+Tab in edit boxes, Enter and Space on push buttons) and, while a procedure pumps for
// long work, repaints and takes only the stop gestures (fe.h). Termination signals reach it as
// events. One runtime exists at a time; the FE:: operations act on it. Qt stays behind this header.

#include "services/program.h"

#include <memory>

namespace FE {

class RuntimeState;

class Runtime {
public:
    // Needs the toolkit's application object to exist (startApplication, or a test's own).
    // Builds and shows the main form.
    explicit Runtime(Program program);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The running runtime, or nullptr.
    static Runtime* current();

private:
    friend RuntimeState* runningState();  // the window operations' way in (runtime_state.h)
    std::unique_ptr<RuntimeState> state_;
};

// Routes SIGINT, SIGTERM and SIGHUP to the event loop from now on, for the running runtime and any
// built later: each asks the procedure running to quit, calls onMainWindowClose and closes the
// modal message boxes, so the program can end through its own loop. SIGXFSZ is ignored, so a
// write past the file-size limit fails as a write. Calling it again changes nothing.
void watchTerminationSignals();

}  // namespace FE
