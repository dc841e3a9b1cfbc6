/*
 * Implements the file, folder and FileSystem operations over Win32. Every call into Windows takes
 * the ExtendedLengthPath spelling, and every change that succeeds is reported through
 * NoteDiskChange. Folder::List produces one case-insensitively sorted listing, which FindFile and
 * FindFolder binary-search. The tree deletions walk deepest first through WalkTree: files go
 * through DeleteOwnFile, links are removed as links, and folders are removed once emptied. The Try
 * methods return error codes, and their throwing counterparts wrap those codes with ThrowError.
 */
#include "FileSystem.h"

#include <algorithm>

#include "DiskChanges.h"
#include "Error.h"
#include "Handles.h"
#include "OwnFiles.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// Both slash kinds count, so paths written either way split alike.
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Start of the last path component.
size_t LastComponentStart(const std::wstring& path) {
    // The colon counts too, so "C:name" yields "name". For "C:\a\b.txt" the last backslash is at
    // 4, so the component starts at 5, giving "b.txt". A path without separators is its own last
    // component.
    size_t pos = path.find_last_of(L"\\/:");
    return pos == std::wstring::npos ? 0 : pos + 1;
}

std::wstring LastComponent(const std::wstring& path) {
    return path.substr(LastComponentStart(path));
}

// A temporary FileSystem is made only to reuse BuildPath's one-backslash rule.
std::wstring Join(const std::wstring& path, const std::wstring& name) {
    return FileSystem().BuildPath(path, name);
}

// Only a known attribute set with ReadOnly on is changed, and the other bits are kept. A refused
// change is not reported here; the removal that follows fails with its own error.
void ClearReadOnly(const std::wstring& path, DWORD attributes) {
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(ExtendedLengthPath(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        NoteDiskChange(DiskChange::Attributes, path);
}

// A link is removed as a link: what it points to belongs to someone else and
// is never entered. Opened as the link itself, not as what it points to, and
// deleted through its handle. Wine hands over what a Unix link points to
// whatever the flags say: a handle that is no link is never deleted.
void RemoveLink(const std::wstring& link) {
    // DELETE access is for deleting through the handle and FILE_READ_ATTRIBUTES is for the check
    // below. Full sharing keeps others' open handles from blocking the open. BACKUP_SEMANTICS lets
    // a directory link such as a junction be opened.
    UniqueFile handle(CreateFileW(ExtendedLengthPath(link).c_str(),
                                  DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) ThrowLastError(link);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) ThrowLastError(link);
    // The check uses the opened handle's own attributes, not the path's, so it judges what was
    // actually opened.
    if (!IsLink(info.dwFileAttributes)) ThrowLinkNotFollowed(link);
    // A nonzero code from marking the handle is thrown with the link's path. The handle is closed
    // before the change is noted, so the deletion has taken place by then.
    if (const DWORD code = DeleteOwnFileOnClose(handle.get())) ThrowError(code, link);
    handle.reset();
    NoteDiskChange(DiskChange::Delete, link);
}

// The root of a deletion may be a link itself; below it, the listings tell.
bool RemoveIfLink(const std::wstring& folder) {
    // A missing path, or one that is no reparse point, gives false, so the caller goes on with an
    // ordinary deletion.
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    RemoveLink(folder);
    return true;
}

// An emptied folder, whose attributes a listing gave.
void RemoveEmptiedFolder(const std::wstring& folder, DWORD attributes, bool force) {
    // Attributes matter only with force; otherwise a read-only folder's removal fails and is
    // thrown.
    if (force) ClearReadOnly(folder, attributes);
    if (const DWORD code = FileSystem().TryRemoveFolder(folder)) ThrowError(code, folder);
}

void DeleteTree(const std::wstring& folder, bool force) {
    // A root that is a link is removed by itself, and nothing it points to is walked.
    if (RemoveIfLink(folder)) return;
    // Nothing is deleted in a folder reached through a link.
    RefuseLinkedFolder(folder);
    OwnFolderSeen seen;
    // Deepest first means a folder's contents are gone before the folder itself is removed. `seen`
    // is shared by every file deletion of this walk.
    WalkTree(folder, WalkOrder::DeepestFirst, [force, &seen](const WalkEntry& entry) {
        if (!entry.folder) {
            if (const DWORD code = DeleteOwnFile(entry.path, force, &seen)) ThrowError(code, entry.path);
        } else if (IsLink(entry.listed.attributes)) {
            RemoveLink(entry.path);
        } else {
            RemoveEmptiedFolder(entry.path, entry.listed.attributes, force);
        }
        return WalkNext::Continue;
    });
    // The root is removed last. With force its attributes are read fresh, since no listing gave
    // them; otherwise 0 is passed, which RemoveEmptiedFolder does not use.
    RemoveEmptiedFolder(folder, force ? GetFileAttributesW(ExtendedLengthPath(folder).c_str()) : 0, force);
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
    // Shorter paths are left to the system's own rules (trailing dots and
    // blanks, "/"), which the prefixed spelling would not apply.
    if (path.size() < MAX_PATH - 12) return path;
    // A drive path needs "X:" plus a separator. A share needs two separators not followed by '?'
    // or '.', which excludes paths already prefixed and device paths. The threshold MAX_PATH - 12
    // is 248 characters.
    const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2]);
    const bool share = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != L'?' &&
                       path[2] != L'.';
    if (!drive && !share) return path;
    // GetFullPathNameW takes any length and resolves what the prefix would
    // take literally.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // Any failure of the full-path lookup returns the caller's spelling unchanged rather than
    // throwing.
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    // `needed` counts the terminator, so a successful second call writes fewer characters than
    // that.
    if (written == 0 || written >= needed) return path;
    full.resize(written);
    if (drive) return L"\\\\?\\" + full;
    // The two leading separators are dropped: "\\srv\sh\x" becomes "\\?\UNC\srv\sh\x".
    return L"\\\\?\\UNC\\" + full.substr(2);
}

// INVALID_FILE_ATTRIBUTES has every bit set, so it must be excluded first or a missing path would
// look like a link.
bool IsLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::wstring> FindLinkBelow(const std::wstring& folder) {
    std::optional<std::wstring> link;
    // The walk stops at the first reparse point it lists; `link` stays empty when the walk
    // finishes.
    WalkTree(folder, WalkOrder::FilesFirst, [&link](const WalkEntry& entry) {
        if (!IsLink(entry.listed.attributes)) return WalkNext::Continue;
        link = entry.path;
        return WalkNext::Stop;
    });
    return link;
}

// Checks each prefix of `relative` in turn: folder "D:\p" with "a\b" checks "D:\p\a", then
// "D:\p\a\b". A missing part reads as INVALID_FILE_ATTRIBUTES, which is no link, so checking
// continues.
bool ReachedWithoutLinks(const std::wstring& folder, const std::wstring& relative) {
    std::wstring path = folder;
    size_t start = 0;
    for (;;) {
        const size_t end = relative.find_first_of(L"\\/", start);
        path = Join(path, relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (IsLink(GetFileAttributesW(ExtendedLengthPath(path).c_str()))) return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

// The fixed code lets TryDeleteFile hand a refusal back as a number.
void ThrowLinkNotFollowed(const std::wstring& path) {
    throw RuntimeError(kLinkNotFollowed,
                       path + L" \u00E8 un collegamento ad altra posizione: non viene seguito");
}

// Ordinal with case ignored (TRUE), so the order does not depend on the user's locale.
bool NameLess(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

bool NamesEqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// ---- File ------------------------------------------------------------------

std::wstring File::Name() const { return LastComponent(path_); }

// A missing or unreadable file throws instead of returning INVALID_FILE_ATTRIBUTES.
DWORD File::Attributes() const {
    DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path_).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) ThrowLastError(path_);
    return attributes;
}

void File::SetAttributes(DWORD attributes) const {
    // Only the bits that a program may set; none left means "normal".
    attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    // NORMAL is valid only alone, so it replaces an empty set. Directory plus read-only (0x11)
    // masks to 0x01.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(ExtendedLengthPath(path_).c_str(), attributes)) ThrowLastError(path_);
    NoteDiskChange(DiskChange::Attributes, path_);
}

std::uint64_t File::Size() const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ExtendedLengthPath(path_).c_str(), GetFileExInfoStandard, &data)) ThrowLastError(path_);
    // The two 32-bit halves make the full 64-bit size.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool ClearBlockingAttributes(const std::wstring& path, DWORD attributes) {
    // Read-only plus archive (0x21) is set to 0x20; 0x20 alone returns false with no call.
    if (!(attributes & attr::kBlocking)) return false;
    File(path).SetAttributes(attributes & ~attr::kBlocking);
    return true;
}

// ---- Folder ----------------------------------------------------------------

std::wstring Folder::Name() const {
    // Trailing separators go, except one after a colon: "D:\Dati\" gives "Dati", while "D:\" stays
    // and so gives an empty name.
    std::wstring path = path_;
    while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':')
        path.pop_back();
    return LastComponent(path);
}

std::vector<File> Folder::Files() const {
    // Each call lists the folder again; Files and SubFolders do not share one listing.
    const FolderListing listing = List();
    std::vector<File> files;
    files.reserve(listing.files.size());
    for (const auto& entry : listing.files) files.push_back(File(Join(path_, entry.name)));
    return files;
}

std::vector<Folder> Folder::SubFolders() const {
    const FolderListing listing = List();
    std::vector<Folder> folders;
    folders.reserve(listing.folders.size());
    for (const auto& entry : listing.folders) folders.push_back(Folder(Join(path_, entry.name)));
    return folders;
}

// ---- FileSystem: paths -----------------------------------------------------

std::wstring FileSystem::BuildPath(const std::wstring& path, const std::wstring& name) const {
    // An empty path returns `name` untouched. "C:\a\\" with "\b" gives "C:\a\b".
    if (path.empty()) return name;
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    size_t begin = 0;
    while (begin < name.size() && IsSeparator(name[begin])) ++begin;
    return path.substr(0, end) + L'\\' + name.substr(begin);
}

std::wstring FileSystem::GetAbsolutePathName(const std::wstring& path) const {
    // An empty path stands for the current folder.
    std::wstring text = path.empty() ? std::wstring(L".") : path;
    DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) ThrowLastError(path);
    std::wstring full(needed, L'\0');
    DWORD written = GetFullPathNameW(text.c_str(), needed, &full[0], nullptr);
    // Both calls must succeed, the second within the size the first reported, or the path is
    // thrown.
    if (written == 0 || written >= needed) ThrowLastError(path);
    full.resize(written);
    return full;
}

std::wstring FileSystem::GetBaseName(const std::wstring& path) const {
    std::wstring name = LastComponent(path);
    // The last dot of the last component splits it: "a.tar.gz" gives "a.tar", and ".profile" gives
    // an empty name.
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring FileSystem::GetExtensionName(const std::wstring& path) const {
    std::wstring name = LastComponent(path);
    size_t dot = name.rfind(L'.');
    // "a.tar.gz" gives "gz"; a name without a dot gives empty.
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring FileSystem::GetDriveName(const std::wstring& path) const {
    if (path.size() >= 2 && path[1] == L':' && iswalpha(path[0])) return path.substr(0, 2);
    // "\\srv\sh\x" stops at the separator after the share, giving "\\srv\sh". "\\srv" alone gives
    // empty, and "\\srv\sh" returns the whole path.
    if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t server = path.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos) return {};
        size_t share = path.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? path : path.substr(0, share);
    }
    return {};
}

// ---- FileSystem: queries ---------------------------------------------------

bool FileSystem::FileExists(const std::wstring& path) const {
    // Any failure to read attributes counts as absent, and a folder counts as no file.
    DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileSystem::FolderExists(const std::wstring& path) const {
    DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Folder FileSystem::GetFolder(const std::wstring& path) const {
    // Checked before the object is made, with the path-not-found code when absent or a file.
    if (!FolderExists(path)) ThrowError(ERROR_PATH_NOT_FOUND, path);
    return Folder(path);
}

File FileSystem::GetFile(const std::wstring& path) const {
    if (!FileExists(path)) ThrowError(ERROR_FILE_NOT_FOUND, path);
    return File(path);
}

// ---- FileSystem: changes ---------------------------------------------------

namespace {

// 0 when `done`, otherwise the error of the call that failed.
DWORD Result(BOOL done) { return done ? ERROR_SUCCESS : GetLastError(); }

}  // namespace

DWORD FileSystem::TryCreateFolder(const std::wstring& path) const {
    // The change is noted only when the folder was created.
    const DWORD code = Result(CreateDirectoryW(ExtendedLengthPath(path).c_str(), nullptr));
    if (code == ERROR_SUCCESS) NoteDiskChange(DiskChange::CreateFolder, path);
    return code;
}

DWORD FileSystem::TryCopyFile(const std::wstring& source, const std::wstring& destination,
                              bool overwrite) const {
    // CopyFileW's third argument means fail-if-exists, so `overwrite` is inverted.
    const DWORD code = Result(::CopyFileW(ExtendedLengthPath(source).c_str(),
                                          ExtendedLengthPath(destination).c_str(), overwrite ? FALSE : TRUE));
    if (code == ERROR_SUCCESS) NoteDiskChange(DiskChange::Copy, destination);
    return code;
}

DWORD FileSystem::TryMoveFile(const std::wstring& source, const std::wstring& destination,
                              bool replaceExisting) const {
    const DWORD flags = replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0;
    // Without the flag, an existing destination makes the move fail.
    const DWORD code = Result(::MoveFileExW(ExtendedLengthPath(source).c_str(),
                                            ExtendedLengthPath(destination).c_str(), flags));
    if (code == ERROR_SUCCESS) NoteDiskChange(DiskChange::Move, destination);
    return code;
}

DWORD FileSystem::TryDeleteFile(const std::wstring& path) const {
    // DeleteOwnFile can throw RuntimeError, for instance for a refused link. Its code is returned
    // so that this method reports by result alone.
    try {
        return DeleteOwnFile(path, /*force*/ false);
    } catch (const RuntimeError& error) {
        return error.Number();
    }
}

DWORD FileSystem::TryRemoveFolder(const std::wstring& path) const {
    // RemoveDirectoryW removes an empty folder only; a nonempty one gives its error code.
    const DWORD code = Result(RemoveDirectoryW(ExtendedLengthPath(path).c_str()));
    if (code == ERROR_SUCCESS) NoteDiskChange(DiskChange::Delete, path);
    return code;
}

bool FileSystem::CanCreateFilesIn(const std::wstring& folder) const {
    // A name no other program uses at the same instant.
    const std::wstring path = BuildPath(folder, L"sorvane-prova-" + std::to_wstring(GetCurrentProcessId()) +
                                                    L"-" + std::to_wstring(GetTickCount64()) + L".tmp");
    {
        // CREATE_NEW fails rather than open an existing file, so the probe never touches another
        // file. Sharing 0 keeps others out, and DELETE_ON_CLOSE removes the file when this scope
        // closes the handle.
        const UniqueFile probe(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!probe) return false;
    }
    // A file still present after closing means the folder allowed creation but not deletion, so
    // the answer is false.
    return !FileExists(path);
}

void FileSystem::CreateFolder(const std::wstring& path) const {
    // The parent part up to its last separator is checked: "D:\a\b" checks "D:\a\".
    RefuseLinkedFolder(path.substr(0, LastComponentStart(path)));
    if (const DWORD code = TryCreateFolder(path)) ThrowError(code, path);
}

void FileSystem::CopyFile(const std::wstring& source, const std::wstring& destination,
                          bool overwrite) const {
    if (const DWORD code = TryCopyFile(source, destination, overwrite))
        ThrowError(code, source + L" -> " + destination);
}

void FileSystem::MoveFile(const std::wstring& source, const std::wstring& destination,
                          bool replaceExisting) const {
    // Goes through MoveOwnFile, not TryMoveFile, so the file is moved as itself.
    if (const DWORD code = MoveOwnFile(source, destination, replaceExisting))
        ThrowError(code, source + L" -> " + destination);
}

void FileSystem::DeleteFile(const std::wstring& path, bool force) const {
    if (const DWORD code = DeleteOwnFile(path, force)) ThrowError(code, path);
}

void FileSystem::DeleteFolder(const std::wstring& path, bool force) const {
    // A missing folder is reported before anything is deleted.
    if (!FolderExists(path)) ThrowError(ERROR_PATH_NOT_FOUND, path);
    DeleteTree(path, force);
}

// ---- Listings with what the listing returned -----------------------------

namespace {

const ListedEntry* FindListed(const std::vector<ListedEntry>& entries, const std::wstring& name) {
    // The entries are sorted by NameLess, which ignores letter case as the
    // lookup must.
    auto at = std::lower_bound(entries.begin(), entries.end(), name,
                               [](const ListedEntry& e, const std::wstring& n) { return NameLess(e.name, n); });
    // lower_bound yields the first entry not sorting before `name`, which may be a different name,
    // hence the equality check.
    if (at == entries.end() || !NamesEqualIgnoringCase(at->name, name)) return nullptr;
    return &*at;
}

}  // namespace

const ListedEntry* FolderListing::FindFile(const std::wstring& name) const {
    return FindListed(files, name);
}

const ListedEntry* FolderListing::FindFolder(const std::wstring& name) const {
    return FindListed(folders, name);
}

FolderListing Folder::List() const {
    FolderListing listing;
    std::wstring pattern = path_;
    // "D:\Dati" becomes "D:\Dati\*", while "D:\" becomes "D:\*".
    if (pattern.empty() || !IsSeparator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    // The basic information (no short names) in large batches: a listing is
    // one of the few calls a walk makes per folder, not per file.
    UniqueFind find(FindFirstFileExW(ExtendedLengthPath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        const DWORD code = GetLastError();
        // Finding nothing gives an empty listing; any other failure throws with the folder's path.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return listing;
        ThrowError(code, path_);
    }
    do {
        const wchar_t* name = data.cFileName;
        // Skips the "." and ".." entries.
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        const std::uint64_t lastWrite =
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders keep size 0.
            listing.folders.push_back({name, data.dwFileAttributes, 0, lastWrite});
        } else {
            const std::uint64_t size =
                (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            listing.files.push_back({name, data.dwFileAttributes, size, lastWrite});
        }
    } while (FindNextFileW(find.get(), &data));
    // The loop ends when FindNextFileW fails; only ERROR_NO_MORE_FILES means the listing is
    // complete.
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) ThrowError(code, path_);
    auto byName = [](const ListedEntry& a, const ListedEntry& b) { return NameLess(a.name, b.name); };
    // Sorting gives the fixed order and is what FindListed's binary search relies on.
    std::sort(listing.files.begin(), listing.files.end(), byName);
    std::sort(listing.folders.begin(), listing.folders.end(), byName);
    return listing;
}

void FileSystem::DeleteFolderTree(const std::wstring& path) const {
    // Same start as DeleteTree: a root link is removed alone, and a linked root is refused.
    if (RemoveIfLink(path)) return;
    RefuseLinkedFolder(path);
    // A folder refused all the same is read-only: emptied by now, it goes
    // the slow way.
    auto removeFolder = [this](const std::wstring& folder) {
        const DWORD code = TryRemoveFolder(folder);
        if (code == ERROR_SUCCESS) return;
        // Only access denied leads to DeleteFolder with force, which clears ReadOnly and retries.
        // Any other code is thrown.
        if (code != ERROR_ACCESS_DENIED) ThrowError(code, folder);
        DeleteFolder(folder, /*force*/ true);
    };
    OwnFolderSeen seen;
    WalkTree(path, WalkOrder::DeepestFirst, [&](const WalkEntry& entry) {
        if (entry.folder) {
            if (IsLink(entry.listed.attributes))
                RemoveLink(entry.path);
            else
                removeFolder(entry.path);
            return WalkNext::Continue;
        }
        // A file the listing calls read-only costs one attempt, not two.
        const bool readOnly = (entry.listed.attributes & FILE_ATTRIBUTE_READONLY) != 0;
        // A file the listing marks read-only is forced at once.
        DWORD code = DeleteOwnFile(entry.path, readOnly, &seen);
        // The listing said writable but the deletion was denied, so it is retried once with force.
        if (code == ERROR_ACCESS_DENIED && !readOnly) code = DeleteOwnFile(entry.path, /*force*/ true, &seen);
        if (code != ERROR_SUCCESS) ThrowError(code, entry.path);
        return WalkNext::Continue;
    });
    // The root is removed last, through the same read-only fallback.
    removeFolder(path);
}

}  // namespace sorvane
