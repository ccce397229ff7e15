#pragma once
// What a program hands the form runtime: its forms, its exported event procedures, and what the
// runtime needs to know of its main window. Plain data.

#include "services/fe.h"
#include "services/form_def.h"

#include <functional>
#include <map>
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

}  // namespace FE
