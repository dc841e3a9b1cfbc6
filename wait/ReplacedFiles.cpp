#include "ReplacedFiles.h"

#include <set>
#include <utility>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

ReplacedFiles::ReplacedFiles(const FileSystem& fso, std::wstring& LockedFilePath)
    : fso_(fso), lockedFilePath_(LockedFilePath) {}

bool ReplacedFiles::TryMoveToBackup(const std::vector<RelativeEntry>& aside, const std::wstring& morvaFolder,
                                    const std::wstring& backupFolder) {
    if (!CheckFilesFree(aside, morvaFolder)) return false;
    if (MoveFilesToBackup(aside, morvaFolder, backupFolder)) return true;
    // Whatever did not come back stays in the backup tree: later attempts
    // skip it, and the closing move of the run returns it.
    MoveFilesBack(aside, morvaFolder, backupFolder);
    return false;
}

bool ReplacedFiles::TryMoveToBackup(const std::wstring& updatingFolder, const std::wstring& morvaFolder,
                                    const std::wstring& backupFolder) {
    return TryMoveToBackup(ListTree(updatingFolder), morvaFolder, backupFolder);
}

namespace {

// "a\b" of "a\b\c.dll"; empty for an entry of the root.
std::wstring ParentOf(const std::wstring& relative) {
    const size_t slash = relative.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

// The product's folder at a folder of the list, from its parent's listing,
// or null when the product lacks it. A link there: nothing is moved through
// it, and the run does not go on.
const ListedEntry* ProductFolder(CounterpartTree& product, const std::wstring& productRoot,
                                 const std::wstring& relative) {
    const ListedEntry* folder = product.FindFolder(relative);
    if (folder && IsLink(folder->attributes)) ThrowLinkNotFollowed(FileSystem().BuildPath(productRoot, relative));
    return folder;
}

// The backup folders of one walk, made as the walk reaches them, those on
// the way first. Whether one is there is asked once; below a folder this
// walk made nothing is there yet, and nothing is asked.
class BackupFolders {
public:
    BackupFolders(const FileSystem& fso, std::wstring root) : fso_(fso), root_(std::move(root)) {
        if (!fso_.FolderExists(root_)) {
            fso_.CreateFolder(root_);
            made_.insert(std::wstring());
        }
        there_.insert(std::wstring());
    }

    // `relative` empty: the root.
    void Make(const std::wstring& relative) {
        if (there_.count(relative)) return;
        const std::wstring parent = ParentOf(relative);
        Make(parent);
        const std::wstring path = fso_.BuildPath(root_, relative);
        if (made_.count(parent) || !fso_.FolderExists(path)) {
            fso_.CreateFolder(path);
            made_.insert(relative);
        }
        there_.insert(relative);
    }

private:
    struct Less {
        bool operator()(const std::wstring& a, const std::wstring& b) const { return NameLess(a, b); }
    };
    const FileSystem& fso_;
    const std::wstring root_;
    std::set<std::wstring, Less> there_, made_;
};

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
            const DWORD now = GetFileAttributesW(ExtendedLengthPath(path).c_str());
            if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY) && (now & attr::kBlocking)) {
                if (!ClearBlocking(path, now)) return Hold::Gone;
                continue;
            }
        }
        ThrowError(code, path);
    }
}

}  // namespace

bool ReplacedFiles::CheckFilesFree(const std::vector<RelativeEntry>& aside, const std::wstring& product) {
    if (!fso_.FolderExists(product)) return true;
    CounterpartTree inProduct(product, /*rootExists*/ true, /*refuseLinks*/ true);
    for (const RelativeEntry& entry : aside) {
        if (entry.folder) {
            ProductFolder(inProduct, product, entry.relative);
            continue;
        }
        const ListedEntry* file = inProduct.FindFile(entry.relative);
        if (!file) continue;
        const std::wstring p = fso_.BuildPath(product, entry.relative);
        // A link where the list has a file would go into the backup as old
        // file: the run does not go on.
        if (IsLink(file->attributes)) ThrowLinkNotFollowed(p);
        if (TestHold(p, file->attributes) != Hold::Held) continue;
        lockedFilePath_ = p;
        return false;
    }
    return true;
}

bool ReplacedFiles::MoveFilesToBackup(const std::vector<RelativeEntry>& aside, const std::wstring& product,
                                      const std::wstring& backup) {
    if (!fso_.FolderExists(product)) return true;
    CounterpartTree inProduct(product, /*rootExists*/ true, /*refuseLinks*/ true);
    BackupFolders backupFolders(fso_, backup);
    for (const RelativeEntry& entry : aside) {
        if (entry.folder) {
            if (ProductFolder(inProduct, product, entry.relative)) backupFolders.Make(entry.relative);
            continue;
        }
        if (!inProduct.FindFile(entry.relative)) continue;
        backupFolders.Make(ParentOf(entry.relative));
        const std::wstring p = fso_.BuildPath(product, entry.relative);
        const std::wstring b = fso_.BuildPath(backup, entry.relative);
        // Never replacing: a file the backup tree already has is never
        // overwritten, since that copy may be the only old one left. The
        // move's own result tells whether the file left the product.
        if (fso_.TryMoveFile(p, b) == ERROR_SUCCESS) continue;
        // Refused: a file already in the backup tree leaves the product file
        // where it is, and one that has gone needs no move.
        if (fso_.FileExists(b) || !fso_.FileExists(p)) continue;
        lockedFilePath_ = p;
        return false;
    }
    return true;
}

bool ReplacedFiles::MoveFilesBack(const std::vector<RelativeEntry>& aside, const std::wstring& product,
                                  const std::wstring& backup) {
    if (!fso_.FolderExists(product)) return true;
    CounterpartTree inProduct(product, /*rootExists*/ true, /*refuseLinks*/ true);
    CounterpartTree inBackup(backup, fso_.FolderExists(backup));
    for (const RelativeEntry& entry : aside) {
        if (entry.folder) {
            ProductFolder(inProduct, product, entry.relative);
            continue;
        }
        // Nothing goes back into a folder the product lacks.
        if (!inProduct.ParentListing(entry.relative) || inProduct.FindFile(entry.relative)) continue;
        if (!inBackup.FindFile(entry.relative)) continue;
        const std::wstring b = fso_.BuildPath(backup, entry.relative);
        if (fso_.TryMoveFile(b, fso_.BuildPath(product, entry.relative)) == ERROR_SUCCESS) continue;
        if (fso_.FileExists(b)) return false;
    }
    return true;
}

}  // namespace sorvane
