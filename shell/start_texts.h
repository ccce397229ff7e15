#pragma once
// What Tovanel says before it has a window: its usage, its version, and why it could not open one.

#include "services/application_start.h"

extern const FE::StartTexts startTexts;
