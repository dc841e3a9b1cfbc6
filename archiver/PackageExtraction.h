#pragma once

#include "Operator.h"
#include "RunPlan.h"

namespace sorvane {

// The downloaded package unpacked into the plan's UpdatingUnzippedFolder,
// emptied first, by the archiver. False when the archiver failed or nothing
// came out.
bool ExtractPackage(const RunPlan& plan, Operator& op);

}  // namespace sorvane
