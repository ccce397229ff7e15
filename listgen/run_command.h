#pragma once
// The Run command: everything a click on 実行 does, within that one call. It shows the progress
// window, downloads the page the address box names into work.html, collects the references it
// holds, writes their addresses to LIST.TXT and reports how the run ended. A failed step ends the
// run with a message saying which step failed and why; later steps are not run.

#include "services/fe.h"

// The progress window of the run under way.
extern FE::Binding progressWindow;

// The click procedure of BUTTON3, exported as "FE$BUTTON3_ON".
void BUTTON3_ON(FE::Context& context);

void runCommand(FE::Context& context);
