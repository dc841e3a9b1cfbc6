// The folder availability wait: every product file that the update replaces
// is moved into the run's backup tree. While another program holds one of
// them, the operator is shown that file and the move is tried again once a
// second, until it succeeds or the operator gives up.
#pragma once

#include <windows.h>

#include "Operator.h"
#include "RunPlan.h"

namespace sorvane {

// How long the wait lasts between two attempts.
constexpr DWORD kRetryMilliseconds = 1000;

// True when every replaced file is in the backup tree. The first attempt is
// made at once; the locked-file window shows only after it failed. "Rinuncia"
// ends the wait after one more attempt (which may still succeed); closing the
// window any other way gives up at once. An error during an attempt closes
// the window and goes on to the caller.
bool AcquireProgramsControl(const RunPlan& plan, Operator& op);

}  // namespace sorvane
