#include "ReplacedFiles.h"

#include "Error.h"
#include "Handles.h"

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
    return Walk({updating, product, L""}, &ReplacedFiles::CheckOneFree, false);
}

bool ReplacedFiles::MoveFilesToBackup(const std::wstring& updating, const std::wstring& product,
                                      const std::wstring& backup) {
    return Walk({updating, product, backup}, &ReplacedFiles::MoveOneToBackup, true);
}

bool ReplacedFiles::MoveFilesBack(const std::wstring& updating, const std::wstring& product,
                                  const std::wstring& backup) {
    return Walk({updating, product, backup}, &ReplacedFiles::MoveOneBack, false);
}

bool ReplacedFiles::Walk(const Place& at, FileStep step, bool createBackupFolders) {
    if (!fso_.FolderExists(at.product)) return true;
    if (createBackupFolders && !fso_.FolderExists(at.backup)) fso_.CreateFolder(at.backup);
    const Folder updating = fso_.GetFolder(at.updating);
    for (const File& file : updating.Files()) {
        if (!(this->*step)(file.Name(), at)) return false;
    }
    for (const Folder& sub : updating.SubFolders()) {
        const std::wstring name = sub.Name();
        // CheckFilesFree walks without a backup tree: its backup stays empty.
        const Place below{fso_.BuildPath(at.updating, name), fso_.BuildPath(at.product, name),
                          at.backup.empty() ? at.backup : fso_.BuildPath(at.backup, name)};
        if (!Walk(below, step, createBackupFolders)) return false;
    }
    return true;
}

bool ReplacedFiles::CheckOneFree(const std::wstring& name, const Place& at) {
    const std::wstring p = fso_.BuildPath(at.product, name);
    if (!fso_.FileExists(p)) return true;
    ClearFileAttributes(fso_, p);
    if (!IsFileLocked(p)) return true;
    lockedFilePath_ = p;
    return false;
}

bool ReplacedFiles::MoveOneToBackup(const std::wstring& name, const Place& at) {
    const std::wstring p = fso_.BuildPath(at.product, name);
    if (!fso_.FileExists(p)) return true;
    const std::wstring b = fso_.BuildPath(at.backup, name);
    // A file the backup tree already has is never overwritten: that copy
    // may be the only old one left.
    if (fso_.FileExists(b)) return true;
    MoveIgnoringErrors(p, b);
    if (!fso_.FileExists(p)) return true;
    lockedFilePath_ = p;
    return false;
}

bool ReplacedFiles::MoveOneBack(const std::wstring& name, const Place& at) {
    const std::wstring p = fso_.BuildPath(at.product, name);
    if (fso_.FileExists(p)) return true;
    const std::wstring b = fso_.BuildPath(at.backup, name);
    if (!fso_.FileExists(b)) return true;
    MoveIgnoringErrors(b, p);
    return !fso_.FileExists(b);
}

void ReplacedFiles::MoveIgnoringErrors(const std::wstring& from, const std::wstring& to) {
    try {
        fso_.MoveFile(from, to);
    } catch (const RuntimeError&) {
        // Judged by the caller from the file's presence at its old place.
    }
}

bool IsFileLocked(const std::wstring& path) {
    // OPEN_EXISTING: a lock test must never leave a new empty file behind
    // when the file vanished since it was listed.
    UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
    ThrowError(code, path);
}

void ClearFileAttributes(const FileSystem& fso, const std::wstring& path) {
    const File file = fso.GetFile(path);
    DWORD attributes = file.Attributes();
    if (attributes & attr::System) file.SetAttributes(attributes & ~attr::System);
    attributes = file.Attributes();
    if (attributes & attr::ReadOnly) file.SetAttributes(attributes & ~attr::ReadOnly);
}

}  // namespace sorvane
