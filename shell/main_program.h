#pragma once
// The main program: binds the main window's edit boxes, then waits for and dispatches one event
// at a time until Exit has been pressed.

#include "services/form_runtime.h"

#include <cstdint>

// Set to 1 by the Exit procedure; the event loop ends when it sees it.
extern std::int16_t endRequested;

// The click procedure of BUTTON1 (終了), exported as "FE$OWARI_ON".
void OWARI_ON(FE::Context& context);

// Binds EDIT1 ... EDIT6 to the main window's boxes "edit1" ... "edit6".
void bindEditBoxes();

// Binds the boxes, runs the event loop while endRequested is 0, and gives the end code 0.
int mainProgram();

// What the runtime needs to run Tovanel: its forms, its exported procedures, and what closing the
// main window through the window system does (the same as Exit).
FE::Program tovanelProgram();
