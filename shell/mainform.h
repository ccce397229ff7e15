#pragma once
// The main window: one address box, five extension boxes, Run and Exit, under two captions.

#include "services/form_def.h"

extern const FE::FormDef MAINFORM;
