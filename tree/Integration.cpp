// Update integration: the extracted package is copied over the backup folder,
// which thereby becomes the staged new content that the closing move
// installs. The product folder itself is not written here.
#include "app/frmMain.h"

namespace sorvane {

namespace {

// System first, then ReadOnly, each only when set; Hidden, Archive and the
// rest stay as they are.
void ClearBlockingAttributes(const File& file) {
    if (file.Attributes() & attr::System) file.SetAttributes(file.Attributes() & ~attr::System);
    if (file.Attributes() & attr::ReadOnly) file.SetAttributes(file.Attributes() & ~attr::ReadOnly);
}

}  // namespace

bool frmMain::IntegrateUpdate() {
    bool result = false;
    Status(L"Integrazione Aggiornamento");
    View().SetProgressValue(0);
    DoEvents();

    const bool hasPackage = Fso->FolderExists(UpdatingUnzippedFolder);
    const bool hasBackup = Fso->FolderExists(BackupFolder);
    if (hasPackage && hasBackup) {
        Folder package = Fso->GetFolder(UpdatingUnzippedFolder);
        StartProgress(package);
        // From here on BackupFolder may hold new versions beside old ones; a
        // restore must then rebuild it from the archive before moving it back.
        IntegrationStarted = true;
        CopyTree(package, BackupFolder);
        View().SetProgressVisible(false);
        result = true;
    }

    if (!result) Status(L"Errore in Integrazione Aggiornamento");
    DoEvents();
    return result;
}

// Depth first, a folder's files before its subfolders; one progress step per
// file, taken before its copy, matching the count of StartProgress.
void frmMain::CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath) {
    const std::wstring sourcePath = sourceFolder.Path();
    if (!Fso->FolderExists(destinationPath)) Fso->CreateFolder(destinationPath);

    for (const File& file : sourceFolder.Files()) {
        AdvanceProgress();
        const std::wstring sourceFile = Fso->BuildPath(sourcePath, file.Name());
        const std::wstring destinationFile = Fso->BuildPath(destinationPath, file.Name());
        if (Fso->FileExists(destinationFile)) ClearBlockingAttributes(Fso->GetFile(destinationFile));
        Fso->CopyFile(sourceFile, destinationFile, /*overwrite*/ true);
    }

    for (const Folder& subfolder : sourceFolder.SubFolders())
        CopyTree(subfolder, Fso->BuildPath(destinationPath, subfolder.Name()));
}

}  // namespace sorvane
