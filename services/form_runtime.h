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

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Routes SIGINT, SIGTERM and SIGHUP to the event loop from now on, for the running runtime and any
// built later: each asks the procedure running to quit, calls onMainWindowClose and closes the
// modal message boxes, so the program can end through its own loop. SIGXFSZ is ignored, so a
// write past the file-size limit fails as a write. Calling it again changes nothing.
void watchTerminationSignals();

// What the program says before it has a window: on its command line, and when it cannot open one.
// UTF-8, without a final line break. The runtime speaks Japanese when the user's language is
// Japanese, English otherwise.
struct StartTexts {
    struct Language {
        std::string_view usage;         // what --help prints; also follows a refused argument
        std::string_view badArgument;   // comes before an argument that is not understood
        std::string_view noWindow;      // the program ends without a window
        std::string_view noDisplaySet;  // why, when nothing names a display to open it on
    };
    Language japanese;
    Language english;
    std::string_view version;  // what --version prints
};

// Reads the command line first: --help (-h) and --version (-v) print and give 0, any argument but
// those and Qt's own options prints the usage and gives 2, all without a window. With no display
// to open a window on it says so and gives 1. Otherwise it creates the toolkit's application
// object (which takes Qt's options), builds the runtime for `program`, calls `mainProgram` once
// and gives its end code. Termination signals are watched from the start; when one came, the
// process ends by that signal instead, with its default action, once the main program has returned
// and the windows and the application object are gone.
int startApplication(int argc, char** argv, const StartTexts& texts, Program program,
                     const std::function<int()>& mainProgram);

}  // namespace FE
