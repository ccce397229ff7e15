#pragma once
// What Tovanel says before it has a window: its usage, its version, and why it could not open one.

#include "services/form_runtime.h"

extern const FE::StartTexts startTexts;
