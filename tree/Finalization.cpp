#include "Finalization.h"

#include "Error.h"
#include "FileSystem.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

bool ClearReadOnly(const std::wstring& path, DWORD attributes) {
    try {
        File(path).SetAttributes(attributes & ~attr::kReadOnly);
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
    const FileSystem fs;
    // One step, so the product never lacks the file while the move is pending.
    if (fs.TryMoveFile(sourceFile, destinationFile, /*replaceExisting*/ true) == ERROR_SUCCESS)
        return true;
    // Refused: a read-only destination is made replaceable and the move is
    // tried once more. Nothing is read before the first try: most
    // destinations are not read-only, or not there at all.
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(destinationFile).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if ((attributes & attr::kReadOnly) && ClearReadOnly(destinationFile, attributes) &&
        fs.TryMoveFile(sourceFile, destinationFile, /*replaceExisting*/ true) == ERROR_SUCCESS)
        return true;
    // Where the volume cannot replace in one step: delete, then move.
    return fs.TryDeleteFile(destinationFile) == ERROR_SUCCESS &&
           fs.TryMoveFile(sourceFile, destinationFile) == ERROR_SUCCESS;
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
    return WalkTree(sourcePath, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        const std::wstring destination = fs.BuildPath(destinationPath, entry.relative);
        if (entry.folder) {
            // Nothing is moved through a link, on either side.
            const DWORD there = GetFileAttributesW(ExtendedLengthPath(destination).c_str());
            if (!IsLink(entry.listed.attributes) && !IsLink(there)) {
                if (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_DIRECTORY))
                    fs.CreateFolder(destination);
                return WalkNext::Continue;
            }
        } else {
            progress.Advance();
            // A file still in the backup tree has not arrived, even when an
            // old file that could not be replaced sits at its destination.
            if (MoveReplacing(entry.path, destination)) return WalkNext::Continue;
        }
        if (failedFile) *failedFile = destination;
        return WalkNext::Stop;
    });
}

void DeleteRunFolder(const std::wstring& runFolder) {
    const FileSystem fs;
    if (!fs.FolderExists(runFolder)) return;
    // A link in the run folder's place is removed as a link, never entered.
    if (GetFileAttributesW(ExtendedLengthPath(runFolder).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) {
        fs.DeleteFolderTree(runFolder);
        return;
    }
    const std::wstring journal = fs.BuildPath(runFolder, names::kJournalFile);
    const FolderListing listing = Folder(runFolder).List();
    for (const ListedEntry& folder : listing.folders) fs.DeleteFolderTree(fs.BuildPath(runFolder, folder.name));
    for (const ListedEntry& file : listing.files)
        if (!NamesEqualIgnoringCase(file.name, names::kJournalFile))
            fs.DeleteFile(fs.BuildPath(runFolder, file.name), /*force*/ true);
    if (fs.FileExists(journal)) fs.DeleteFile(journal, /*force*/ true);
    fs.DeleteFolder(runFolder, /*force*/ true);
}

void RemoveRunFolders(const RunPlan& plan) {
    const FileSystem fs;
    DeleteRunFolder(plan.RunFolder);
    if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolderTree(plan.TempFolder);
}

}  // namespace sorvane
