// The closing move: the backup folder's content is moved into the product
// folder. After a complete integration that installs the new files; after an
// earlier failure it puts the old files back where they were.
#pragma once

#include <string>

#include "Operator.h"
#include "Progress.h"
#include "RunPlan.h"

namespace sorvane {

// Moves every file of the backup folder into the product folder, the bar
// counting them. True when every file arrived (also when there is no backup
// folder). The run's folders are not touched here. `failedFile`, when given,
// receives the product file that did not arrive.
bool MoveBackupIntoProduct(const std::wstring& morvaFolder, const std::wstring& backupFolder,
                           Operator& op, std::wstring* failedFile = nullptr);

// Depth first, a folder's files before its subfolders. The first file that
// does not arrive ends the whole walk: nothing after it is moved or counted.
// A file has arrived when it is at its destination and gone from the source.
bool MoveTree(const std::wstring& destinationPath, const std::wstring& sourcePath,
              Progress& progress, std::wstring* failedFile = nullptr);

// Deletes a run folder, read-only content included, its journal last: cut
// short, the folder still has a journal that says the run is over, or is
// empty.
void DeleteRunFolder(const std::wstring& runFolder);

// Deletes the run folder and the scratch folder, read-only content included,
// once every file has arrived.
void RemoveRunFolders(const RunPlan& plan);

}  // namespace sorvane
