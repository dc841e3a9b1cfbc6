#include "OwnFiles.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool HasPrefix(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Absolute, "." and ".." resolved, any length.
std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) ThrowLastError(path);
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (written == 0 || written >= needed) ThrowLastError(path);
    full.resize(written);
    return full;
}

// "C:\", "\\server\share" (a closing backslash or not): nothing above it.
bool IsRoot(const std::wstring& full) {
    if (full.size() <= 3 && full.size() >= 2 && full[1] == L':') return true;
    if (full.size() < 3 || !IsSeparator(full[0]) || !IsSeparator(full[1])) return false;
    const size_t server = full.find_first_of(L"\\/", 2);
    if (server == std::wstring::npos) return true;
    const size_t share = full.find_first_of(L"\\/", server + 1);
    return share == std::wstring::npos || share + 1 == full.size();
}

std::wstring WithoutClosingSeparator(std::wstring full) {
    while (full.size() > 1 && IsSeparator(full.back()) && !(full.size() == 3 && full[1] == L':')) full.pop_back();
    return full;
}

// The folder a full path lies in ("C:\" for "C:\x") and its last name.
std::wstring ParentOf(const std::wstring& full) {
    const std::wstring path = WithoutClosingSeparator(full);
    const size_t last = path.find_last_of(L"\\/");
    if (last == std::wstring::npos) return path;
    if (last == 2 && path[1] == L':') return path.substr(0, 3);
    return path.substr(0, last);
}

std::wstring NameOf(const std::wstring& full) {
    const std::wstring path = WithoutClosingSeparator(full);
    const size_t last = path.find_last_of(L"\\/");
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

// A final path as the caller would spell it: "\\?\C:\x" as "C:\x",
// "\\?\UNC\server\share" as "\\server\share".
std::wstring WithoutPrefix(const std::wstring& final) {
    if (HasPrefix(final, L"\\\\?\\UNC\\")) return L"\\\\" + final.substr(8);
    if (HasPrefix(final, L"\\\\?\\")) return final.substr(4);
    return final;
}

// The spelling the native rename takes: "\??\C:\x", "\??\UNC\server\share\x".
std::wstring NtSpelling(const std::wstring& full) {
    if (HasPrefix(full, L"\\\\?\\")) return L"\\??\\" + full.substr(4);
    if (full.size() > 2 && IsSeparator(full[0]) && IsSeparator(full[1])) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return NamesEqualIgnoringCase(WithoutClosingSeparator(a), WithoutClosingSeparator(b));
}

// Short (8.3) names of existing folders written out long, as final paths
// show them; the path as it was when that cannot be done.
std::wstring LongSpelling(const std::wstring& full) {
    const std::wstring asked = ExtendedLengthPath(full);
    const DWORD needed = GetLongPathNameW(asked.c_str(), nullptr, 0);
    if (needed == 0) return full;
    std::wstring longer(needed, L'\0');
    const DWORD written = GetLongPathNameW(asked.c_str(), &longer[0], needed);
    if (written == 0 || written >= needed) return full;
    longer.resize(written);
    return asked == full ? longer : WithoutPrefix(longer);
}

// What the system says the open file's path is, every link on the way
// resolved; empty when it cannot tell.
std::wstring FinalPathOf(HANDLE file) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, &text[0], static_cast<DWORD>(text.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.resize(n);
    }
}

// The folder's final path, once no folder on the way to it is a link; empty
// when it cannot be opened (missing, not readable: the call on the file
// then tells why).
std::wstring CheckedFolderFinal(const std::wstring& folder) {
    const UniqueFile handle(CreateFileW(ExtendedLengthPath(folder).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (!handle) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle.get(), &info) && IsLink(info.dwFileAttributes))
        ThrowLinkNotFollowed(folder);
    const std::wstring final = FinalPathOf(handle.get());
    // Spelled as it resolves: nothing on the way can be a link. A drive's
    // root may resolve to a share or another folder: that is no link.
    // A folder that resolves to a drive's root is what another drive
    // letter maps (Wine may name a folder by either): no link either.
    if (final.empty() || SamePath(WithoutPrefix(final), folder) || IsRoot(folder) || IsRoot(WithoutPrefix(final)))
        return final;
    const std::wstring parentFinal = CheckedFolderFinal(ParentOf(folder));
    if (!parentFinal.empty() && !SamePath(final, FileSystem().BuildPath(parentFinal, NameOf(folder))))
        ThrowLinkNotFollowed(folder);
    return final;
}

struct OwnPlace {
    std::wstring folder;       // full spelling
    std::wstring name;
    std::wstring folderFinal;  // empty when the system cannot tell
};

OwnPlace PlaceOf(const std::wstring& path, OwnFolderSeen* seen = nullptr) {
    const std::wstring full = FullPath(path);
    OwnPlace place{ParentOf(full), NameOf(full), {}};
    if (seen && !seen->folder.empty() && SamePath(seen->folder, place.folder)) {
        place.folderFinal = seen->final;
        return place;
    }
    place.folderFinal = CheckedFolderFinal(LongSpelling(place.folder));
    if (seen) *seen = {place.folder, place.folderFinal};
    return place;
}

// Refuses a handle whose final path is not its folder's followed by its
// name: what Wine hands over for a Unix link, whatever the flags said.
void CheckResolvesHere(HANDLE file, const std::wstring& path, const OwnPlace& place) {
    if (place.folderFinal.empty()) return;
    const std::wstring final = FinalPathOf(file);
    if (!final.empty() && !SamePath(final, FileSystem().BuildPath(place.folderFinal, place.name)))
        ThrowLinkNotFollowed(path);
}

enum class Use { Written, Moved };

// Refuses what the handle shows not to be the file itself at its place: a
// link Windows handed over as itself, a name that resolves elsewhere, and
// for a file to be written one with other names too.
void CheckOpened(HANDLE file, const std::wstring& path, const OwnPlace& place, Use use) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) ThrowLastError(path);
    if (IsLink(info.dwFileAttributes)) ThrowLinkNotFollowed(path);
    // Written through this name, it would be written through the others too.
    if (use == Use::Written && info.nNumberOfLinks > 1) ThrowLinkNotFollowed(path);
    CheckResolvesHere(file, path, place);
}

UniqueFile OpenItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return UniqueFile(CreateFileW(ExtendedLengthPath(path).c_str(), access, share, nullptr, disposition,
                                  flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

DWORD DeleteAt(const std::wstring& path, const OwnPlace& place, bool force) {
    UniqueFile file = OpenItself(path, DELETE | FILE_READ_ATTRIBUTES | (force ? FILE_WRITE_ATTRIBUTES : 0),
                                 kShareAll, OPEN_EXISTING, 0);
    if (!file) return GetLastError();
    // Windows hands over a link as itself, which goes as a link; only a
    // name that resolves elsewhere is refused. The final path alone tells:
    // a walk's deletions ask nothing more of each file.
    CheckResolvesHere(file.get(), path, place);
    FILE_BASIC_INFO basic = {};
    if (force && GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        const DWORD attributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        basic = {};  // times 0: left as they are
        basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic))
            NoteDiskChange(DiskChange::Attributes, path);
    }
    if (const DWORD code = DeleteOwnFileOnClose(file.get())) return code;
    file.reset();
    NoteDiskChange(DiskChange::Delete, path);
    return ERROR_SUCCESS;
}

}  // namespace

UniqueFile OpenOwnFile(const std::wstring& path, DWORD access, DWORD share, OwnOpen how, DWORD flags) {
    const OwnPlace place = PlaceOf(path);
    // A name there that can be neither opened nor deleted, twice: a link to
    // nothing.
    for (int round = 0; round < 2; ++round) {
        if (how == OwnOpen::Replace) {
            const DWORD older = DeleteAt(path, place, /*force*/ true);
            if (older != ERROR_SUCCESS && older != ERROR_FILE_NOT_FOUND) {
                SetLastError(older);
                return UniqueFile();
            }
        }
        if (how == OwnOpen::Existing || how == OwnOpen::Always) {
            UniqueFile file = OpenItself(path, access, share, OPEN_EXISTING, flags);
            if (file) {
                CheckOpened(file.get(), path, place, Use::Written);
                return file;
            }
            if (how == OwnOpen::Existing || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
        }
        UniqueFile file = OpenItself(path, access, share, CREATE_NEW, flags);
        if (file) {
            try {
                CheckOpened(file.get(), path, place, Use::Written);
            } catch (const RuntimeError&) {
                // Made through a link that appeared meanwhile: it goes again.
                if (!(access & DELETE) || DeleteOwnFileOnClose(file.get()) != ERROR_SUCCESS) {
                    file.reset();
                    ::DeleteFileW(ExtendedLengthPath(path).c_str());
                }
                throw;
            }
            return file;
        }
        const DWORD code = GetLastError();
        if (how == OwnOpen::CreateNew || (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)) return file;
    }
    ThrowLinkNotFollowed(path);
}

DWORD RenameOwnFile(HANDLE file, const std::wstring& destination, bool replaceExisting) {
    const std::wstring full = FullPath(destination);
    CheckedFolderFinal(LongSpelling(ParentOf(full)));
    const std::wstring target = NtSpelling(full);
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replaceExisting ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD DeleteOwnFileOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO dispose = {};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) ? ERROR_SUCCESS
                                                                                            : GetLastError();
}

DWORD DeleteOwnFile(const std::wstring& path, bool force, OwnFolderSeen* seen) {
    return DeleteAt(path, PlaceOf(path, seen), force);
}

DWORD MoveOwnFile(const std::wstring& source, const std::wstring& destination, bool replaceExisting) {
    const OwnPlace place = PlaceOf(source);
    const UniqueFile file = OpenItself(source, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, OPEN_EXISTING, 0);
    if (!file) return GetLastError();
    CheckOpened(file.get(), source, place, Use::Moved);
    if (const DWORD code = RenameOwnFile(file.get(), destination, replaceExisting)) return code;
    NoteDiskChange(DiskChange::Move, destination);
    return ERROR_SUCCESS;
}

void RefuseLinkedFolder(const std::wstring& folder) {
    const std::wstring full = FullPath(folder);
    CheckedFolderFinal(LongSpelling(full));
}

}  // namespace sorvane
