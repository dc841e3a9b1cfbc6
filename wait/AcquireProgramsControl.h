// The folder availability wait: every product file that the run replaces
// (or takes away) is moved into the run's backup tree. While another program
// holds one of them, the operator is shown that file and the move is tried
// again once a second, until it succeeds or the operator gives up.
#pragma once

#include <windows.h>

#include <vector>

#include "Operator.h"
#include "RunPlan.h"
#include "TreeWalk.h"

namespace sorvane {

// How long the wait lasts between two attempts.
constexpr DWORD kRetryMilliseconds = 1000;

// True when everything that moves aside is in the backup tree. The first
// attempt is made at once; the locked-file window shows only after it failed.
// "Rinuncia" ends the wait after one more attempt (which may still succeed);
// closing the window any other way gives up at once. An error during an
// attempt closes the window and goes on to the caller.
//
// What moves aside is every file and folder of the plan's unpacked package.
bool AcquireProgramsControl(const RunPlan& plan, Operator& op);
// What moves aside is `aside`, paths below the product folder in the order of
// the moves (see ReplacedFiles.h); the plan's package tree is not looked at.
bool AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);

}  // namespace sorvane
