#include "Finalization.h"

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

// Clears a read-only destination's attribute, so that the replacing move
// below is allowed.
void MakeReplaceable(const FileSystem& fs, const std::wstring& destinationFile) {
    if (!fs.FileExists(destinationFile)) return;
    File existing(destinationFile);
    const DWORD attributes = existing.Attributes();
    if (attributes & attr::ReadOnly) existing.SetAttributes(attributes & ~attr::ReadOnly);
}

// Puts sourceFile at destinationFile, replacing what is there. Every failure
// is swallowed: whether the file arrived is decided afterwards by looking at
// both paths, not by what the operations reported.
void MoveReplacingQuietly(const FileSystem& fs, const std::wstring& sourceFile,
                          const std::wstring& destinationFile) {
    try {
        MakeReplaceable(fs, destinationFile);
    } catch (const RuntimeError&) {
    }
    // One step, so the product never lacks the file while the move is pending.
    try {
        fs.MoveFile(sourceFile, destinationFile, /*replaceExisting*/ true);
        return;
    } catch (const RuntimeError&) {
    }
    // Where the volume cannot replace in one step: delete, then move.
    try {
        if (fs.FileExists(destinationFile)) fs.DeleteFile(destinationFile, /*force*/ true);
    } catch (const RuntimeError&) {
    }
    try {
        fs.MoveFile(sourceFile, destinationFile);
    } catch (const RuntimeError&) {
    }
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
    const Folder source = fs.GetFolder(sourcePath);

    for (const File& file : source.Files()) {
        progress.Advance();
        const std::wstring sourceFile = fs.BuildPath(sourcePath, file.Name());
        const std::wstring destinationFile = fs.BuildPath(destinationPath, file.Name());
        MoveReplacingQuietly(fs, sourceFile, destinationFile);
        // A file still in the backup tree has not arrived, even when an old
        // file that could not be replaced sits at its destination.
        if (!fs.FileExists(destinationFile) || fs.FileExists(sourceFile)) {
            if (failedFile) *failedFile = destinationFile;
            return false;
        }
    }
    for (const Folder& subfolder : source.SubFolders()) {
        if (!MoveTree(fs.BuildPath(destinationPath, subfolder.Name()),
                      fs.BuildPath(sourcePath, subfolder.Name()), progress, failedFile))
            return false;
    }
    return true;
}

void RemoveRunFolders(const RunPlan& plan) {
    const FileSystem fs;
    if (fs.FolderExists(plan.RunFolder)) fs.DeleteFolder(plan.RunFolder, /*force*/ true);
    if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolder(plan.TempFolder, /*force*/ true);
}

}  // namespace sorvane
