// The program's file-system object: path building and the file and folder
// operations that the phases use, over the Win32 file API.
//
// Every failing operation throws RuntimeError with the Windows error code.
// Every change goes through here (or the writers of TextFile.h, or the
// integration's hashing copy, HashingCopy.h), and each one that succeeds is
// told to the disk-change observer (DiskChanges.h).
// Listings (Folder::Files, Folder::SubFolders) are taken when asked for, not
// when the Folder is made, and come back in one fixed order on every volume:
// names compared ordinally without regard to letter case, as NTFS lists them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

namespace attr {
constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;  // 1
constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;      // 2
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;      // 4
constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;    // 32
// The bits that keep a file from being opened for writing, replaced or
// moved over.
constexpr DWORD kBlocking = kSystem | kReadOnly;
}  // namespace attr

// Clears System and ReadOnly of `path` when `attributes` (what a listing
// said of it) has either, the other bits staying; false when there was
// nothing to clear. Throws RuntimeError when the change is refused.
bool ClearBlockingAttributes(const std::wstring& path, DWORD attributes);

// The spelling of `path` that the W file functions take past MAX_PATH, for
// the call alone: an absolute drive path (C:\...) or UNC path
// (\\server\share\...) as long as the shortest limit (MAX_PATH - 12,
// CreateDirectoryW's) or longer is made full (that spelling takes no "..",
// "." or "/") and gets the \\?\ prefix (\\?\UNC\server\share\... for a
// share). Any other path comes back as it is, so shorter paths reach the
// system exactly as before. What the operator sees, errors and records keep
// the caller's spelling: only the calls into Windows see this one.
std::wstring ExtendedLengthPath(const std::wstring& path);

class File {
public:
    explicit File(std::wstring path) : path_(std::move(path)) {}
    const std::wstring& Path() const { return path_; }
    std::wstring Name() const;
    DWORD Attributes() const;
    void SetAttributes(DWORD attributes) const;
    std::uint64_t Size() const;

private:
    std::wstring path_;
};

// One entry of a folder listing, with what the listing itself returned about
// it, so that a walk needs no further call to learn it. On a shared drive it
// may be out of date by the time it is used: a walk that acts on it still
// reads the result of the call that acts.
struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;  // of a file; 0 for a folder
    std::uint64_t lastWrite = 0;  // its last-write time, a FILETIME as one number
};

// A folder listed once: its files and its subfolders, each in the fixed order
// of Folder::Files and Folder::SubFolders.
struct FolderListing {
    std::vector<ListedEntry> files;
    std::vector<ListedEntry> folders;

    // The entry of that name, letter case ignored, or null when there is none.
    const ListedEntry* FindFile(const std::wstring& name) const;
    const ListedEntry* FindFolder(const std::wstring& name) const;
};

class Folder {
public:
    explicit Folder(std::wstring path) : path_(std::move(path)) {}
    const std::wstring& Path() const { return path_; }
    std::wstring Name() const;
    std::vector<File> Files() const;
    std::vector<Folder> SubFolders() const;
    // Files and subfolders from one listing, with their attributes and sizes.
    FolderListing List() const;

private:
    std::wstring path_;
};

class FileSystem {
public:
    // `path` and `name` with exactly one backslash between them.
    std::wstring BuildPath(const std::wstring& path, const std::wstring& name) const;
    // Relative parts resolved against the current drive and folder. A closing
    // backslash stays where the text had one, so "Q:\" stays "Q:\" and
    // "Q:\Prodotto\" stays "Q:\Prodotto\".
    std::wstring GetAbsolutePathName(const std::wstring& path) const;
    // Last path component without its last extension.
    std::wstring GetBaseName(const std::wstring& path) const;
    // What follows the last dot of the last path component, or empty.
    std::wstring GetExtensionName(const std::wstring& path) const;
    // "D:" for "D:\x", "\\server\share" for a UNC path, otherwise empty.
    std::wstring GetDriveName(const std::wstring& path) const;

    bool FileExists(const std::wstring& path) const;
    bool FolderExists(const std::wstring& path) const;
    Folder GetFolder(const std::wstring& path) const;  // throws when it is no folder
    File GetFile(const std::wstring& path) const;      // throws when it is no file

    // The changes a walk decides on by their result: ERROR_SUCCESS (0) when
    // done, otherwise the error code of the call; nothing is thrown.
    // TryCreateFolder, TryCopyFile and TryMoveFile are the product walks'
    // plain calls (a link's own rules there: docs/design.md); TryDeleteFile
    // deletes as DeleteFile does (ERROR_CANT_ACCESS_FILE for a link it
    // refuses).
    DWORD TryCreateFolder(const std::wstring& path) const;
    DWORD TryCopyFile(const std::wstring& source, const std::wstring& destination,
                      bool overwrite = true) const;
    DWORD TryMoveFile(const std::wstring& source, const std::wstring& destination,
                      bool replaceExisting = false) const;
    DWORD TryDeleteFile(const std::wstring& path) const;
    DWORD TryRemoveFolder(const std::wstring& path) const;  // an empty one

    // True when a file can really be made in `folder` and deleted again: a
    // folder's attributes and access lists do not tell (a read-only volume, a
    // share's own rights, Program Files for a standard user). The file is
    // deleted with its handle, even should the program end there, so it is
    // no change to tell the observer of.
    bool CanCreateFilesIn(const std::wstring& folder) const;

    // The same changes, throwing RuntimeError when refused. Files and
    // folders of the program's own may lie where other people write
    // (OwnFiles.h): CreateFolder refuses a link on the way to the new folder,
    // MoveFile moves a file as itself (never a link) and DeleteFile deletes
    // one as itself, never through a link (ThrowLinkNotFollowed).
    void CreateFolder(const std::wstring& path) const;  // one level
    void CopyFile(const std::wstring& source, const std::wstring& destination,
                  bool overwrite = true) const;
    // A rename; with replaceExisting an existing destination file is replaced
    // in one step, otherwise an existing destination makes it fail.
    void MoveFile(const std::wstring& source, const std::wstring& destination,
                  bool replaceExisting = false) const;
    // force: read-only files (and folders) are deleted too.
    void DeleteFile(const std::wstring& path, bool force = false) const;
    void DeleteFolder(const std::wstring& path, bool force = false) const;
    // What DeleteFolder(path, true) does, with each folder listed once and
    // its listing telling which files are read-only: any other file costs
    // its deletion alone. A deletion refused all the same (the listing was
    // out of date) has the ReadOnly bit cleared and is tried once more.
    // Both deletions of a tree remove a link as a link (the root included),
    // and refuse a folder reached through one, and a file that resolves
    // elsewhere, before deleting anything there.
    void DeleteFolderTree(const std::wstring& path) const;
};

// Links (junctions, symbolic links) are entries of their own: no walk of the
// program descends into one or moves anything through one.
bool IsLink(DWORD attributes);
// The first link found below `folder` (files and folders, depth first), or
// empty when there is none.
std::optional<std::wstring> FindLinkBelow(const std::wstring& folder);
// True when no part of `relative` (a path below `folder`) is a link: a change
// made through one would reach outside `folder`.
bool ReachedWithoutLinks(const std::wstring& folder, const std::wstring& relative);
// A link met where a walk would have gone on: RuntimeError naming it, of
// code kLinkNotFollowed.
[[noreturn]] void ThrowLinkNotFollowed(const std::wstring& path);
constexpr DWORD kLinkNotFollowed = ERROR_CANT_ACCESS_FILE;

// Ordinal comparison without regard to letter case (true when a sorts first).
bool NameLess(const std::wstring& a, const std::wstring& b);
bool NamesEqualIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace sorvane
