#include "Integration.h"

#include <utility>
#include <vector>

#include "Error.h"

namespace sorvane {

namespace {

// Copies `sourceFile` over `destinationFile`. `existing` is what the listing
// of the destination folder said about the file there (null: none), so a
// file that needs no attribute change costs the copy alone.
void CopyOver(const std::wstring& sourceFile, const std::wstring& destinationFile,
              const ListedEntry* existing) {
    const FileSystem fs;
    if (existing) ClearBlockingAttributes(destinationFile, existing->attributes);
    const DWORD code = fs.TryCopyFile(sourceFile, destinationFile);
    if (code == ERROR_SUCCESS) return;
    // The listing can be out of date on a shared drive: when the copy is
    // refused, the attributes the destination has now are cleared, if set,
    // and the copy is tried once more.
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD now = GetFileAttributesW(destinationFile.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY) &&
            ClearBlockingAttributes(destinationFile, now)) {
            fs.CopyFile(sourceFile, destinationFile, /*overwrite*/ true);
            return;
        }
    }
    ThrowError(code, sourceFile + L" -> " + destinationFile);
}

// Creates the folder unless it is there; true when it was created, and so
// holds nothing yet.
bool CreateFolderIfMissing(const FileSystem& fs, const std::wstring& path) {
    const DWORD code = fs.TryCreateFolder(path);
    if (code == ERROR_SUCCESS) return true;
    if (code == ERROR_ALREADY_EXISTS && fs.FolderExists(path)) return false;
    ThrowError(code, path);
}

// One level of the copy. Each folder, source and destination, is listed once;
// a destination folder made by this walk is known to be empty and is not
// listed at all.
void CopyLevel(const std::wstring& sourcePath, const std::wstring& destinationPath,
               bool destinationIsNew, Progress& progress) {
    const FileSystem fs;
    std::vector<ListedEntry> subfolders, destinationFolders;
    {
        FolderListing source = Folder(sourcePath).List();
        FolderListing destination;
        if (!destinationIsNew) destination = Folder(destinationPath).List();
        for (const ListedEntry& file : source.files) {
            progress.Advance();
            CopyOver(fs.BuildPath(sourcePath, file.name), fs.BuildPath(destinationPath, file.name),
                     destination.FindFile(file.name));
        }
        // Only the folders' names go down the tree, not the files' listings.
        subfolders = std::move(source.folders);
        destinationFolders = std::move(destination.folders);
    }
    FolderListing below;
    below.folders = std::move(destinationFolders);
    for (const ListedEntry& subfolder : subfolders) {
        const std::wstring destination = fs.BuildPath(destinationPath, subfolder.name);
        const ListedEntry* existing = below.FindFolder(subfolder.name);
        // Nothing is copied from or into what a link points to.
        if (IsLink(subfolder.attributes)) ThrowLinkNotFollowed(fs.BuildPath(sourcePath, subfolder.name));
        if (existing && IsLink(existing->attributes)) ThrowLinkNotFollowed(destination);
        const bool isNew = existing == nullptr && CreateFolderIfMissing(fs, destination);
        CopyLevel(fs.BuildPath(sourcePath, subfolder.name), destination, isNew, progress);
    }
}

}  // namespace

IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op,
                                  const std::function<void()>& integrationBegins) {
    const FileSystem fs;
    IntegrationResult result;
    op.SetStatus(L"Integrazione Aggiornamento");
    op.SetProgressValue(0);

    if (fs.FolderExists(plan.UpdatingUnzippedFolder) && fs.FolderExists(plan.BackupFolder)) {
        const Folder package(plan.UpdatingUnzippedFolder);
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
    const bool isNew = !fs.FolderExists(destinationPath) && CreateFolderIfMissing(fs, destinationPath);
    CopyLevel(sourceFolder.Path(), destinationPath, isNew, progress);
}

}  // namespace sorvane
