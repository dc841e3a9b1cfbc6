// The backup archive of the replaced files, its verification against the
// backup folder, and the rebuild of the backup folder from it.
#pragma once

#include <functional>
#include <string>

#include "FileSystem.h"
#include "Operator.h"
#include "Progress.h"
#include "RunPlan.h"

namespace sorvane {

// Packs the backup folder into the plan's archive and verifies it byte for
// byte. `archiveWritten` runs once the archive lies on disk, before the
// verification. A file already at the archive's path is never touched: the
// phase fails instead.
bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                             const std::function<void()>& archiveWritten = {});

// Extracts the archive into an empty check folder and compares it with the
// backup folder.
bool VerifyArchivedPrograms(const RunPlan& plan, Operator& op);

// Subfolders before their parent's own files; only what the source tree holds
// is looked for, and the first difference ends the walk. One bar step per
// file found.
bool CompareTrees(const Folder& sourceFolder, const std::wstring& checkPath, Progress& progress,
                  Operator& op);

// Empties the backup folder and extracts the verified archive into it, so it
// holds exactly the old files again, each flushed to the disk (FlushTree; a
// flush that fails raises RuntimeError with its path). Needs no more room
// than the backup folder itself took.
bool RebuildBackupFromArchive(const std::wstring& archiverPath, const std::wstring& archive,
                              const std::wstring& backupFolder);

}  // namespace sorvane
