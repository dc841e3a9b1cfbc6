#include "Integration.h"

#include <utility>
#include <vector>

#include "Error.h"

namespace sorvane {

namespace {

// Copies `sourceFile` over `destinationFile`, hashing it into `digest`.
// `existing` is what the listing of the destination folder said about the
// file there (null: none), so a file that needs no attribute change costs
// the copy alone.
void CopyOver(HashingCopier& copier, const std::wstring& sourceFile, const std::wstring& destinationFile,
              const ListedEntry* existing, FileDigest& digest) {
    if (existing) ClearBlockingAttributes(destinationFile, existing->attributes);
    DWORD code = copier.TryCopy(sourceFile, destinationFile, digest);
    if (code == ERROR_SUCCESS) return;
    // The listing can be out of date on a shared drive: when the copy is
    // refused, the attributes the destination has now are cleared, if set,
    // and the copy is tried once more.
    if (code == ERROR_ACCESS_DENIED) {
        const DWORD now = GetFileAttributesW(destinationFile.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY) &&
            ClearBlockingAttributes(destinationFile, now)) {
            code = copier.TryCopy(sourceFile, destinationFile, digest);
            if (code == ERROR_SUCCESS) return;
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

// The walk's state: one copy buffer, the bar, and what has been copied.
struct TreeCopy {
    HashingCopier copier;
    Progress& progress;
    std::vector<CopiedFile> copied;
};

// One level of the copy. Each folder, source and destination, is listed once;
// a destination folder made by this walk is known to be empty and is not
// listed at all. `relative` is the source folder's path below the top, with
// its closing backslash (empty at the top).
void CopyLevel(TreeCopy& walk, const std::wstring& sourcePath, const std::wstring& destinationPath,
               const std::wstring& relative, bool destinationIsNew) {
    const FileSystem fs;
    std::vector<ListedEntry> subfolders, destinationFolders;
    {
        FolderListing source = Folder(sourcePath).List();
        FolderListing destination;
        if (!destinationIsNew) destination = Folder(destinationPath).List();
        for (const ListedEntry& file : source.files) {
            walk.progress.Advance();
            CopiedFile copied{relative + file.name, {}};
            CopyOver(walk.copier, fs.BuildPath(sourcePath, file.name), fs.BuildPath(destinationPath, file.name),
                     destination.FindFile(file.name), copied.digest);
            walk.copied.push_back(std::move(copied));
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
        CopyLevel(walk, fs.BuildPath(sourcePath, subfolder.name), destination, relative + subfolder.name + L"\\",
                  isNew);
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
            result.copied = CopyTree(package, plan.BackupFolder, progress);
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

std::vector<CopiedFile> CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath,
                                 Progress& progress) {
    const FileSystem fs;
    const bool isNew = !fs.FolderExists(destinationPath) && CreateFolderIfMissing(fs, destinationPath);
    TreeCopy walk{HashingCopier(), progress, {}};
    CopyLevel(walk, sourceFolder.Path(), destinationPath, L"", isNew);
    return std::move(walk.copied);
}

}  // namespace sorvane
