// Room on disk, checked before anything of the product is moved: a run that
// would fill a disk halfway through is refused while the product is still
// untouched, and the operator learns which disk lacks how much.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Operator.h"
#include "RunPlan.h"
#include "TreeWalk.h"

namespace sorvane {

struct VolumeNeed {
    std::wstring root;          // as the operator knows it, "Q:\"
    std::uint64_t needed = 0;   // bytes this run may write there
    std::uint64_t available = 0;  // bytes free to this user (quotas count)
};

// What the run will write, volume by volume: on the product's volume the
// backup archive (the replaced files plus each entry's headers: an archive
// of incompressible files is larger than its contents) and the package's
// files copied into the backup folder; on the scratch folder's volume the
// check copy of the replaced files. Paths on one volume count once, however
// many drive letters lead to it. A margin covers what the estimate cannot
// see (the file system's own blocks). The package is every file and folder
// of the plan's unpacked package tree.
std::vector<VolumeNeed> EstimateSpace(const RunPlan& plan);
// The same for the list of what moves aside (ListTree's entries, or a list
// of the caller's own): a file of the list that the product has is
// replaced, and the list's file sizes are what is copied into the backup
// folder. Folders of the list count nothing.
std::vector<VolumeNeed> EstimateSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside);

// True when every volume has the room; otherwise tells the operator which
// one lacks it.
bool CheckFreeSpace(const RunPlan& plan, Operator& op);
bool CheckFreeSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);

// "Spazio insufficiente sull'unità Q:\ ..." for a volume that lacks room.
std::wstring NotEnoughSpaceText(const VolumeNeed& volume);

}  // namespace sorvane
