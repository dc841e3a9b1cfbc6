// Folders that only the running account can change: who owns a folder and
// whom its access list lets in, read from the folder itself, and a folder
// made with an access list of its own. The system and the administrators
// can change everything on the machine anyway, so they count as the
// account's own; everyone else is another person.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

// The running account's security identifier as text ("S-1-5-21-...").
// Throws RuntimeError when the process's token cannot be read.
std::wstring CurrentAccountSid();

// What a folder is asked to be.
enum class FolderUse {
    // Only the account (the system, the administrators) may change it or
    // anything in it; its access may come from the folder that holds it.
    Private,
    // The same, with an access list of its own that inherits nothing: a
    // folder this program made inside a folder others may add to.
    PrivateProtected,
    // A folder that holds the private folders of several accounts: others
    // may add their own folder, but nobody else may remove, rename or take
    // over what it holds, nor the folder itself.
    Holder,
};

enum class FolderVerdict {
    Usable,
    Missing,       // nothing by that name
    NotAFolder,    // a file
    Link,          // a junction or a symbolic link, wherever it leads
    OtherOwner,    // owned by another account
    OpenToOthers,  // an entry of its access list lets another account change it (or it has no list at all)
    Inherited,     // PrivateProtected asked for, and its access list takes entries from its holder
    Unreadable,    // its owner or access list cannot be read
};

struct FolderCheck {
    FolderVerdict verdict = FolderVerdict::Usable;
    // OtherOwner: the owner; OpenToOthers: the account let in ("DOMINIO\nome"
    // when Windows knows it, else the identifier; empty for an entry of a
    // kind the program does not read).
    std::wstring who;
    DWORD code = 0;  // Unreadable: why
};

// Looks at the folder `path` itself (a link is not followed) as `use` asks.
// Nothing on disk changes; never throws.
FolderCheck CheckFolder(const std::wstring& path, FolderUse use);

// Makes the folder `path` (one level), owned by the running account, with an
// access list of its own that inherits nothing: the account, the system and
// the administrators, full control, passed on to everything made inside.
// 0, or the error code (ERROR_ALREADY_EXISTS when something is there).
DWORD TryCreatePrivateFolder(const std::wstring& path);

}  // namespace sorvane
