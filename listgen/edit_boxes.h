#pragma once
// The program-wide bindings of the main window's six edit boxes. The main program binds them once;
// the Run command reads the address from EDIT1 and the scan the extensions from EDIT2 ... EDIT6.

#include "services/fe.h"

#include <array>

extern FE::Binding EDIT1;
extern FE::Binding EDIT2;
extern FE::Binding EDIT3;
extern FE::Binding EDIT4;
extern FE::Binding EDIT5;
extern FE::Binding EDIT6;

// The five extension boxes, in box order.
inline const std::array<const FE::Binding*, 5> extensionBoxes = {&EDIT2, &EDIT3, &EDIT4, &EDIT5,
                                                                 &EDIT6};
