#pragma once

#include <string>

#include "Operator.h"
#include "RunPlan.h"

namespace sorvane {

// The downloaded package unpacked into the plan's UpdatingUnzippedFolder,
// emptied first, by the archiver. False when the archiver failed, nothing
// came out, or what came out holds a link (the operator is told which).
bool ExtractPackage(const RunPlan& plan, Operator& op);

// What the operator is told of a package that holds a link.
std::wstring LinkInPackageMessage(const std::wstring& relativePath);

}  // namespace sorvane
