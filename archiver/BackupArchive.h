// The backup archive of the replaced files, its verification against the
// backup folder, and the rebuild of the backup folder from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "HashingCopy.h"
#include "Operator.h"
#include "Progress.h"
#include "RunPlan.h"

namespace sorvane {

// A file of the backup folder as the verification read it: its path below
// the folder and the size and SHA-256 of the bytes found in the archive too.
struct ArchivedFile {
    std::wstring relative;
    FileDigest digest;
};

// Packs the backup folder into the plan's archive and verifies it byte for
// byte. `archiveWritten` runs once the archive lies on disk, before the
// verification. A file already at the archive's path is never touched: the
// phase fails instead. Given `archived`, a verified archive leaves there
// every file it holds, read by the verification (so an undo can check what
// it puts back against what was verified).
bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                             const std::function<void()>& archiveWritten = {},
                             std::vector<ArchivedFile>* archived = nullptr);

// Extracts the archive into an empty check folder and compares it with the
// backup folder; `archived` as above.
bool VerifyArchivedPrograms(const RunPlan& plan, Operator& op, std::vector<ArchivedFile>* archived = nullptr);

// Subfolders before their parent's own files; only what the source tree holds
// is looked for, and the first difference ends the walk. One bar step per
// file found. Given `compared`, each file found the same is added to it with
// its digest, in the walk's order.
bool CompareTrees(const Folder& sourceFolder, const std::wstring& checkPath, Progress& progress,
                  Operator& op, std::vector<ArchivedFile>* compared = nullptr);

// Empties the backup folder and extracts the verified archive into it, so it
// holds exactly the old files again, each flushed to the disk (FlushTree; a
// flush that fails raises RuntimeError with its path). Needs no more room
// than the backup folder itself took.
bool RebuildBackupFromArchive(const std::wstring& archiverPath, const std::wstring& archive,
                              const std::wstring& backupFolder);

}  // namespace sorvane
