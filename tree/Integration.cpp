#include "Integration.h"

namespace sorvane {

namespace {

// System first, then ReadOnly, each only when set; Hidden, Archive and the
// rest stay as they are.
void ClearBlockingAttributes(const File& file) {
    if (file.Attributes() & attr::System) file.SetAttributes(file.Attributes() & ~attr::System);
    if (file.Attributes() & attr::ReadOnly) file.SetAttributes(file.Attributes() & ~attr::ReadOnly);
}

}  // namespace

IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op,
                                  const std::function<void()>& integrationBegins) {
    const FileSystem fs;
    IntegrationResult result;
    op.SetStatus(L"Integrazione Aggiornamento");
    op.SetProgressValue(0);

    if (fs.FolderExists(plan.UpdatingUnzippedFolder) && fs.FolderExists(plan.BackupFolder)) {
        const Folder package = fs.GetFolder(plan.UpdatingUnzippedFolder);
        Progress progress(op);
        progress.Start(package);
        if (integrationBegins) integrationBegins();
        result.started = true;
        try {
            CopyTree(package, plan.BackupFolder, progress);
        } catch (...) {
            op.SetStatus(L"Errore in Integrazione Aggiornamento");
            throw;
        }
        op.ShowProgress(false);
        result.ok = true;
    }
    if (!result.ok) op.SetStatus(L"Errore in Integrazione Aggiornamento");
    return result;
}

void CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath, Progress& progress) {
    const FileSystem fs;
    const std::wstring sourcePath = sourceFolder.Path();
    if (!fs.FolderExists(destinationPath)) fs.CreateFolder(destinationPath);

    for (const File& file : sourceFolder.Files()) {
        progress.Advance();
        const std::wstring sourceFile = fs.BuildPath(sourcePath, file.Name());
        const std::wstring destinationFile = fs.BuildPath(destinationPath, file.Name());
        if (fs.FileExists(destinationFile)) ClearBlockingAttributes(fs.GetFile(destinationFile));
        fs.CopyFile(sourceFile, destinationFile, /*overwrite*/ true);
    }

    for (const Folder& subfolder : sourceFolder.SubFolders())
        CopyTree(subfolder, fs.BuildPath(destinationPath, subfolder.Name()), progress);
}

}  // namespace sorvane
