#include "Integration.h"

#include <utility>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "TreeWalk.h"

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
        const DWORD now = GetFileAttributesW(ExtendedLengthPath(destinationFile).c_str());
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
                                 Progress& progress, CopyFlush flush) {
    const FileSystem fs;
    const bool destinationExisted = fs.FolderExists(destinationPath);
    if (!destinationExisted) CreateFolderIfMissing(fs, destinationPath);
    // Each destination folder is listed once, while the walk is in it; one
    // this walk made is known to be empty and is not listed at all.
    CounterpartTree destination(destinationPath, destinationExisted, /*refuseLinks*/ true);
    // Declared before the copier, which hands it each copy's open handle: on
    // an error the copier goes first, then the pool closes what it holds.
    FlushPool flushes;
    HashingCopier copier(kCopyChunkBytes, flush == CopyFlush::ToDisk ? &flushes : nullptr);
    std::vector<CopiedFile> copied;
    WalkTree(sourceFolder.Path(), WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        const std::wstring target = fs.BuildPath(destinationPath, entry.relative);
        if (entry.folder) {
            // Nothing is copied from or into what a link points to.
            if (IsLink(entry.listed.attributes)) ThrowLinkNotFollowed(entry.path);
            const ListedEntry* existing = destination.FindFolder(entry.relative);
            if (existing && IsLink(existing->attributes)) ThrowLinkNotFollowed(target);
            if (!existing) CreateFolderIfMissing(fs, target);
            return WalkNext::Continue;
        }
        progress.Advance();
        CopiedFile file{entry.relative, {}};
        CopyOver(copier, entry.path, target, destination.FindFile(entry.relative), file.digest);
        copied.push_back(std::move(file));
        return WalkNext::Continue;
    });
    // Durability rule 7: every copy is on the disk before integration says it
    // is done, and so before the journal lets the closing move begin.
    flushes.Finish();
    return copied;
}

}  // namespace sorvane
