#pragma once
// The form runtime: builds windows from form definitions, waits for events and dispatches each one
// to "FE$" + the procedure its definition names, when the program's table holds that name; other
// events are dropped. It gives the forms their keyboard handling (Tab order and wrap through the
// form, Ctrl+Tab in edit boxes, Enter and Space on push buttons) and, while a procedure pumps for
// long work, repaints and takes only the stop gestures (fe.h). Termination signals reach it as
// events. One runtime exists at a time; the FE:: operations act on it. Qt stays behind this header.

#include "services/fe.h"
#include "services/form_def.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace FE {

using Procedure = void (*)(Context& context);

// Exported procedure names ("FE$BUTTON3_ON") to the procedures.
using ProcedureTable = std::map<std::string, Procedure, std::less<>>;

struct Program {
    const FormDef* mainForm = nullptr;       // form 0, built at start
    std::vector<const FormDef*> otherForms;  // built on demand by CREATEWINDOW
    ProcedureTable procedures;
    // Called when the user closes the main window through the window system, and on a termination
    // signal; the runtime keeps the window open and leaves ending the program to the program.
    std::function<void()> onMainWindowClose;
    // The main form's control that ends the program: a click on it stays possible while a
    // procedure pumps, and asks that procedure to quit.
    std::string_view exitControl;
    // The name of the program's desktop entry (without ".desktop"), by which a desktop matches
    // its windows to the entry's name and icon; empty: none.
    std::string_view desktopEntry;
};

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
