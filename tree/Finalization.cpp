#include "Finalization.h"

#include <utility>
#include <vector>


#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

bool ClearReadOnly(const std::wstring& path, DWORD attributes) {
    try {
        File(path).SetAttributes(attributes & ~attr::ReadOnly);
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

// Puts sourceFile at destinationFile, replacing what is there; true when it
// arrived (at its destination and gone from its source), which is what a
// move that succeeded reports. A failure of a single call is not an error
// here: the walk looks only at whether the file arrived.
bool MoveReplacing(const std::wstring& sourceFile, const std::wstring& destinationFile) {
    // One step, so the product never lacks the file while the move is pending.
    if (MoveFileExW(sourceFile.c_str(), destinationFile.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    // Refused: a read-only destination is made replaceable and the move is
    // tried once more. Nothing is read before the first try: most
    // destinations are not read-only, or not there at all.
    const DWORD attributes = GetFileAttributesW(destinationFile.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if ((attributes & attr::ReadOnly) && ClearReadOnly(destinationFile, attributes) &&
        MoveFileExW(sourceFile.c_str(), destinationFile.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    // Where the volume cannot replace in one step: delete, then move.
    return DeleteFileW(destinationFile.c_str()) &&
           MoveFileExW(sourceFile.c_str(), destinationFile.c_str(), 0);
}

}  // namespace

bool MoveBackupIntoProduct(const std::wstring& morvaFolder, const std::wstring& backupFolder,
                           Operator& op, std::wstring* failedFile) {
    const FileSystem fs;
    if (!fs.FolderExists(backupFolder)) return true;
    Progress progress(op);
    progress.Start(fs.GetFolder(backupFolder));
    return MoveTree(morvaFolder, backupFolder, progress, failedFile);
}

bool MoveTree(const std::wstring& destinationPath, const std::wstring& sourcePath,
              Progress& progress, std::wstring* failedFile) {
    const FileSystem fs;
    if (!fs.FolderExists(destinationPath)) fs.CreateFolder(destinationPath);
    std::vector<ListedEntry> subfolders;
    {
        FolderListing source = Folder(sourcePath).List();
        for (const ListedEntry& file : source.files) {
            progress.Advance();
            const std::wstring destinationFile = fs.BuildPath(destinationPath, file.name);
            // A file still in the backup tree has not arrived, even when an
            // old file that could not be replaced sits at its destination.
            if (!MoveReplacing(fs.BuildPath(sourcePath, file.name), destinationFile)) {
                if (failedFile) *failedFile = destinationFile;
                return false;
            }
        }
        // Only the folders' names go down the tree.
        subfolders = std::move(source.folders);
    }
    for (const ListedEntry& subfolder : subfolders) {
        if (!MoveTree(fs.BuildPath(destinationPath, subfolder.name),
                      fs.BuildPath(sourcePath, subfolder.name), progress, failedFile))
            return false;
    }
    return true;
}

void RemoveRunFolders(const RunPlan& plan) {
    const FileSystem fs;
    if (fs.FolderExists(plan.RunFolder)) fs.DeleteFolderTree(plan.RunFolder);
    if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolderTree(plan.TempFolder);
}

}  // namespace sorvane
