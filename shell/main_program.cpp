#include "shell/main_program.h"

#include "listgen/edit_boxes.h"
#include "listgen/form2.h"
#include "listgen/run_command.h"
#include "shell/mainform.h"

std::int16_t endRequested = 0;

void OWARI_ON(FE::Context&)
{
    endRequested = 1;
}

void bindEditBoxes()
{
    FE::ATTACH(EDIT1, FE::GETDLGITEM(0, "edit1"));
    FE::ATTACH(EDIT2, FE::GETDLGITEM(0, "edit2"));
    FE::ATTACH(EDIT3, FE::GETDLGITEM(0, "edit3"));
    FE::ATTACH(EDIT4, FE::GETDLGITEM(0, "edit4"));
    FE::ATTACH(EDIT5, FE::GETDLGITEM(0, "edit5"));
    FE::ATTACH(EDIT6, FE::GETDLGITEM(0, "edit6"));
}

int mainProgram()
{
    bindEditBoxes();
    while (endRequested == 0) {
        FE::WAITEVENT(0);
    }
    return 0;
}

FE::Program tovanelProgram()
{
    FE::Program program;
    program.mainForm = &MAINFORM;
    program.otherForms = {&FORM2};
    program.procedures = {
        {"FE$BUTTON3_ON", BUTTON3_ON},
        {"FE$OWARI_ON", OWARI_ON},
    };
    program.exitControl = "BUTTON1";
    program.desktopEntry = "org.tovanel.Tovanel";
    // Nothing of the program's own is attached to the close command, so it ends the program the
    // way Exit does instead of leaving it running without its window.
    program.onMainWindowClose = [] {
        FE::Context context;
        OWARI_ON(context);
    };
    return program;
}
