#pragma once
// The progress window a run shows while it works: "処理中" / "しばらくお待ち下さい".

#include "services/form_def.h"

extern const FE::FormDef FORM2;
