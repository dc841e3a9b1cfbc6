// The program's own files where other people can write: the scratch folders
// and everything below them, the product folder's records, its lock and run
// folders, "sorvane-postazioni", the logs. Another user may have put a link
// where the program is about to write, so each of these files is opened,
// created, renamed and deleted as itself, never as what a link points to:
//
// - opened with FILE_FLAG_OPEN_REPARSE_POINT, so that Windows hands over a
//   junction or symbolic link itself instead of its target;
// - created only where no name is (CREATE_NEW, which follows nothing): an
//   open that may create is an open of an existing file or else a
//   CREATE_NEW, so a link to nothing never makes a file where it points;
// - checked through its handle before anything is written: a link, a file
//   that has other names (a hard link, written through any of them), a
//   name whose final path (GetFinalPathNameByHandleW) is not its folder's
//   followed by its name, and a folder on the way that is a link are
//   refused with ThrowLinkNotFollowed, the handle closed with nothing
//   changed. The final path is what shows a Unix symbolic link under Wine,
//   which follows it whatever the flags say;
// - renamed and deleted through that same handle, so the file checked is
//   the file that moves or goes.
//
// A folder on the way counts as a link when its final path is not its
// parent's followed by its name, climbing from the file until a folder's
// final path is its own spelling: a drive letter for a share or a folder
// (mapped, subst) is no link, a junction or symbolic link anywhere above is,
// the program's folder, the scratch folder and the product folder included.
//
// The product's own files are not these: the walks that move and copy them
// (moving aside, the integration's copy, the closing move) keep their plain
// calls, which the link rules of the product cover (docs/design.md).
#pragma once

#include <windows.h>

#include <string>

#include "Handles.h"

namespace sorvane {

enum class OwnOpen {
    Existing,   // OPEN_EXISTING
    CreateNew,  // CREATE_NEW
    Always,     // OPEN_EXISTING, else CREATE_NEW
    Replace,    // a file of that name deleted as DeleteOwnFile does (read-only too), then CREATE_NEW
};

// Opens the program's own file at `path` as itself, with `access`, `share`
// and `flags` as CreateFileW takes them (FILE_FLAG_DELETE_ON_CLOSE excluded:
// a link's target would go; ask ReOpenFile for it once this handle passed).
// Throws RuntimeError (ThrowLinkNotFollowed) for a link or hard link at
// `path` or a link on the way, a file it created meanwhile deleted again;
// any other failure gives an invalid handle, GetLastError() telling why.
UniqueFile OpenOwnFile(const std::wstring& path, DWORD access, DWORD share, OwnOpen how,
                       DWORD flags = FILE_ATTRIBUTE_NORMAL);

// Renames the file open as `file` (with DELETE access, OpenOwnFile's or
// another checked handle) to `destination`, replacing a file of that name
// when `replaceExisting` (the name itself: a link there is replaced, never
// followed). ERROR_SUCCESS or the error of the call; throws
// (ThrowLinkNotFollowed) for a link on the way to `destination`.
DWORD RenameOwnFile(HANDLE file, const std::wstring& destination, bool replaceExisting);

// Marks the file open as `file` (with DELETE access) to go when its last
// handle closes. ERROR_SUCCESS or the error of the call.
DWORD DeleteOwnFileOnClose(HANDLE file);

// The final path of the folder a series of deletions works in, asked once
// for the whole series (a walk's files of one folder).
struct OwnFolderSeen {
    std::wstring folder;  // full spelling
    std::wstring final;   // its final path, empty when the system cannot tell
};

// Deletes the program's own file at `path` as itself: a link there that
// Windows hands over as a link (a junction, a symbolic link) goes as a
// link; a name that resolves elsewhere (a Unix link under Wine) or a link
// on the way is refused (ThrowLinkNotFollowed). `force`: a read-only file
// is deleted too, its attribute cleared through the same handle. A hard
// link loses this name alone: nothing else changes. ERROR_SUCCESS or the
// error of the call (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
DWORD DeleteOwnFile(const std::wstring& path, bool force, OwnFolderSeen* seen = nullptr);

// Renames the program's own file at `source` (never a link: refused) to
// `destination`, as RenameOwnFile. ERROR_SUCCESS or the error of the call.
DWORD MoveOwnFile(const std::wstring& source, const std::wstring& destination, bool replaceExisting);

// Refuses (ThrowLinkNotFollowed) a link at `folder` or on the way to it;
// nothing when it does not exist.
void RefuseLinkedFolder(const std::wstring& folder);

}  // namespace sorvane
