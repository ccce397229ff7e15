#pragma once
// The program-wide bindings of the main window's six edit boxes, bound once by the main program:
// EDIT1 holds the page address, EDIT2 ... EDIT6 the five extensions.

#include "services/fe.h"

extern FE::Binding EDIT1;
extern FE::Binding EDIT2;
extern FE::Binding EDIT3;
extern FE::Binding EDIT4;
extern FE::Binding EDIT5;
extern FE::Binding EDIT6;
