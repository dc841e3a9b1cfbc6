// Finalization and restore: the backup folder's content is moved into the
// product folder. After a complete integration that installs the new files;
// after an earlier failure it puts the old files back where they were.
//
// The scratch folders go only when every file arrived: after an incomplete
// move the files left in BackupFolder (and the archive) are all that remains
// of them, so RunFolder and TempFolder stay for the operator.
#include "app/frmMain.h"
#include "platform/Error.h"

namespace sorvane {

namespace {

// Clears a read-only destination's attribute, so that the replacing move
// below is allowed.
void MakeReplaceable(const FileSystem& fso, const std::wstring& destinationFile) {
    if (!fso.FileExists(destinationFile)) return;
    File existing(destinationFile);
    const DWORD attributes = existing.Attributes();
    if (attributes & attr::ReadOnly) existing.SetAttributes(attributes & ~attr::ReadOnly);
}

// Puts sourceFile at destinationFile, replacing what is there. Every failure
// is swallowed: whether the file arrived is decided afterwards by looking at
// both paths, not by what the operations reported.
void MoveReplacingQuietly(const FileSystem& fso, const std::wstring& sourceFile,
                          const std::wstring& destinationFile) {
    try {
        MakeReplaceable(fso, destinationFile);
    } catch (const RuntimeError&) {
    }
    // One step, so the product never lacks the file while the move is pending.
    try {
        fso.MoveFile(sourceFile, destinationFile, /*replaceExisting*/ true);
        return;
    } catch (const RuntimeError&) {
    }
    // Where the volume cannot replace in one step: delete, then move.
    try {
        if (fso.FileExists(destinationFile)) fso.DeleteFile(destinationFile, /*force*/ true);
    } catch (const RuntimeError&) {
    }
    try {
        fso.MoveFile(sourceFile, destinationFile);
    } catch (const RuntimeError&) {
    }
}

}  // namespace

bool frmMain::CloseUpdate() {
    bool result = true;
    if (Fso->FolderExists(BackupFolder)) {
        StartProgress(Fso->GetFolder(BackupFolder));
        result = MoveTree(MorvaFolder, BackupFolder);
    }
    if (result) {
        if (Fso->FolderExists(RunFolder)) Fso->DeleteFolder(RunFolder, /*force*/ true);
        if (Fso->FolderExists(TempFolder)) Fso->DeleteFolder(TempFolder, /*force*/ true);
    }
    // The bar stays as the walk left it.
    DoEvents();
    return result;
}

// Depth first, a folder's files before its subfolders. The first file that
// does not arrive ends the whole walk: nothing after it is moved or counted.
bool frmMain::MoveTree(const std::wstring& destinationPath, const std::wstring& sourcePath) {
    if (!Fso->FolderExists(destinationPath)) Fso->CreateFolder(destinationPath);
    const Folder source = Fso->GetFolder(sourcePath);

    bool ok = true;
    for (const File& file : source.Files()) {
        if (!ok) break;
        AdvanceProgress();
        const std::wstring sourceFile = Fso->BuildPath(sourcePath, file.Name());
        const std::wstring destinationFile = Fso->BuildPath(destinationPath, file.Name());
        MoveReplacingQuietly(*Fso, sourceFile, destinationFile);
        // A file still in the backup tree has not arrived, even when an old
        // file that could not be replaced sits at its destination.
        ok = Fso->FileExists(destinationFile) && !Fso->FileExists(sourceFile);
    }

    if (!ok) return false;
    for (const Folder& subfolder : source.SubFolders()) {
        ok = MoveTree(Fso->BuildPath(destinationPath, subfolder.Name()),
                      Fso->BuildPath(sourcePath, subfolder.Name()));
        if (!ok) break;
    }
    return ok;
}

}  // namespace sorvane
