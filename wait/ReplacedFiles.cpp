#include "ReplacedFiles.h"

#include <utility>
#include <vector>

#include "Error.h"
#include "TextFile.h"

namespace sorvane {

ReplacedFiles::ReplacedFiles(const FileSystem& fso, std::wstring& LockedFilePath)
    : fso_(fso), lockedFilePath_(LockedFilePath) {}

bool ReplacedFiles::TryMoveToBackup(const std::wstring& updatingFolder,
                                    const std::wstring& morvaFolder,
                                    const std::wstring& backupFolder) {
    if (!CheckFilesFree(updatingFolder, morvaFolder)) return false;
    if (MoveFilesToBackup(updatingFolder, morvaFolder, backupFolder)) return true;
    // Whatever did not come back stays in the backup tree: later attempts
    // skip it, and the closing move of the run returns it.
    MoveFilesBack(updatingFolder, morvaFolder, backupFolder);
    return false;
}

bool ReplacedFiles::CheckFilesFree(const std::wstring& updating, const std::wstring& product) {
    if (!fso_.FolderExists(product)) return true;
    return Walk({updating, product, L""}, &ReplacedFiles::CheckOneFree, Kind::Check, Backup::Unknown);
}

bool ReplacedFiles::MoveFilesToBackup(const std::wstring& updating, const std::wstring& product,
                                      const std::wstring& backup) {
    if (!fso_.FolderExists(product)) return true;
    return Walk({updating, product, backup}, &ReplacedFiles::MoveOneToBackup, Kind::ToBackup,
                Backup::Unknown);
}

bool ReplacedFiles::MoveFilesBack(const std::wstring& updating, const std::wstring& product,
                                  const std::wstring& backup) {
    if (!fso_.FolderExists(product)) return true;
    return Walk({updating, product, backup}, &ReplacedFiles::MoveOneBack, Kind::Back,
                fso_.FolderExists(backup) ? Backup::Exists : Backup::Missing);
}

// `at.product` exists as a folder. Every folder is listed once; whether a
// subfolder exists in the product (and backup) tree is read from its
// parent's listing, and a file's presence and attributes from its folder's.
bool ReplacedFiles::Walk(const Place& at, FileStep step, Kind kind, Backup backup) {
    if (kind == Kind::ToBackup &&
        (backup == Backup::Missing || (backup == Backup::Unknown && !fso_.FolderExists(at.backup)))) {
        fso_.CreateFolder(at.backup);
        backup = Backup::New;
    }
    std::vector<ListedEntry> subfolders;
    FolderListing productFolders, backupFolders;
    {
        Listings listed;
        listed.updating = Folder(at.updating).List();
        listed.product = Folder(at.product).List();
        if (kind == Kind::Back && backup == Backup::Exists) listed.backup = Folder(at.backup).List();
        for (const ListedEntry& file : listed.updating.files) {
            if (!(this->*step)(file.name, at, listed)) return false;
        }
        // Only the folders' names go down the tree.
        subfolders = std::move(listed.updating.folders);
        productFolders.folders = std::move(listed.product.folders);
        backupFolders.folders = std::move(listed.backup.folders);
    }
    for (const ListedEntry& sub : subfolders) {
        // Nothing below a folder the product lacks can be replaced.
        const ListedEntry* inProduct = productFolders.FindFolder(sub.name);
        if (!inProduct) continue;
        // A link in the product where the package has a folder: nothing is
        // moved through it, and the run does not go on.
        if (IsLink(inProduct->attributes)) ThrowLinkNotFollowed(fso_.BuildPath(at.product, sub.name));
        // CheckFilesFree walks without a backup tree: its backup stays empty.
        const Place below{fso_.BuildPath(at.updating, sub.name), fso_.BuildPath(at.product, sub.name),
                          at.backup.empty() ? at.backup : fso_.BuildPath(at.backup, sub.name)};
        Backup backupBelow = Backup::Unknown;
        // A backup folder this walk has just made holds no folder yet.
        if (kind == Kind::ToBackup && backup == Backup::New) backupBelow = Backup::Missing;
        if (kind == Kind::Back)
            backupBelow = backup == Backup::Exists && backupFolders.FindFolder(sub.name)
                              ? Backup::Exists
                              : Backup::Missing;
        if (!Walk(below, step, kind, backupBelow)) return false;
    }
    return true;
}

namespace {

enum class Hold { Free, Held, Gone };

// Clears the System and ReadOnly bits, the others staying as they are;
// false when the file has gone. Any other failure is raised.
bool ClearBlocking(const std::wstring& path, DWORD attributes) {
    try {
        ClearBlockingAttributes(path, attributes);
        return true;
    } catch (const RuntimeError& error) {
        if (error.Number() == ERROR_FILE_NOT_FOUND || error.Number() == ERROR_PATH_NOT_FOUND)
            return false;
        throw;
    }
}

// The lock test of a file the listing gave with `listedAttributes`: its
// System and ReadOnly bits are cleared first when the listing shows them
// set. A file no longer there is gone, never held, and is not made again.
Hold TestHold(const std::wstring& path, DWORD listedAttributes) {
    if ((listedAttributes & attr::kBlocking) && !ClearBlocking(path, listedAttributes)) return Hold::Gone;
    for (int attempt = 0;; ++attempt) {
        const DWORD code = TryOpenForLockTest(path);
        if (code == ERROR_SUCCESS) return Hold::Free;
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return Hold::Held;
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Hold::Gone;
        // Refused: the listing may be out of date on a shared drive, so the
        // bits the file has now are cleared, when set, and the test is made
        // once more. Any other refusal is an error of its own.
        if (code == ERROR_ACCESS_DENIED && attempt == 0) {
            const DWORD now = GetFileAttributesW(path.c_str());
            if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY) && (now & attr::kBlocking)) {
                if (!ClearBlocking(path, now)) return Hold::Gone;
                continue;
            }
        }
        ThrowError(code, path);
    }
}

}  // namespace

bool ReplacedFiles::CheckOneFree(const std::wstring& name, const Place& at, const Listings& listed) {
    const ListedEntry* product = listed.product.FindFile(name);
    if (!product) return true;
    const std::wstring p = fso_.BuildPath(at.product, name);
    // A link where the package has a file would go into the backup as old
    // file: the run does not go on.
    if (IsLink(product->attributes)) ThrowLinkNotFollowed(p);
    if (TestHold(p, product->attributes) != Hold::Held) return true;
    lockedFilePath_ = p;
    return false;
}

bool ReplacedFiles::MoveOneToBackup(const std::wstring& name, const Place& at, const Listings& listed) {
    if (!listed.product.FindFile(name)) return true;
    const std::wstring p = fso_.BuildPath(at.product, name);
    const std::wstring b = fso_.BuildPath(at.backup, name);
    // Never replacing: a file the backup tree already has is never
    // overwritten, since that copy may be the only old one left. The move's
    // own result tells whether the file left the product.
    if (fso_.TryMoveFile(p, b) == ERROR_SUCCESS) return true;
    // Refused: a file already in the backup tree leaves the product file
    // where it is, and one that has gone needs no move.
    if (fso_.FileExists(b) || !fso_.FileExists(p)) return true;
    lockedFilePath_ = p;
    return false;
}

bool ReplacedFiles::MoveOneBack(const std::wstring& name, const Place& at, const Listings& listed) {
    if (listed.product.FindFile(name)) return true;
    if (!listed.backup.FindFile(name)) return true;
    const std::wstring b = fso_.BuildPath(at.backup, name);
    if (fso_.TryMoveFile(b, fso_.BuildPath(at.product, name)) == ERROR_SUCCESS) return true;
    return !fso_.FileExists(b);
}

}  // namespace sorvane
