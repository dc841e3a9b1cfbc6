#include "PrivateFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"

namespace sorvane {

namespace {

// Rights that change a folder or what it holds: making, writing, removing or
// renaming entries, and taking over its access or ownership.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;
// Rights on a holder that let someone remove, rename or take over what it
// holds, or the holder itself. Adding an entry of one's own is not among
// them: that is what a holder is for.
constexpr ACCESS_MASK kRemoveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) ThrowLastError(L"CreateWellKnownSid");
    sid.resize(size);
    return sid;
}

// The token's user, as its own copy.
std::vector<BYTE> AccountSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) ThrowLastError(L"OpenProcessToken");
    const UniqueHandleNull token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        ThrowLastError(L"GetTokenInformation");
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* first = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(first, first + GetLengthSid(sid));
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    const UniqueLocalMemory<wchar_t> owned(text);
    return text;
}

// "DOMINIO\nome" when Windows knows the account, else its identifier.
std::wstring AccountText(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return SidText(sid);
}

// The accounts that may change a private folder: the account itself, the
// system and the administrators; in an access list also "creator owner"
// and "owner rights", which stand for whoever made an entry or owns the
// folder (its owner is checked on its own).
class Trusted {
public:
    Trusted()
        : account_(AccountSid()),
          system_(WellKnownSid(WinLocalSystemSid)),
          administrators_(WellKnownSid(WinBuiltinAdministratorsSid)),
          creatorOwner_(WellKnownSid(WinCreatorOwnerSid)),
          ownerRights_(WellKnownSid(WinCreatorOwnerRightsSid)) {}

    bool AsOwner(PSID sid) const { return Is(sid, account_) || Is(sid, system_) || Is(sid, administrators_); }
    bool InAccessList(PSID sid) const { return AsOwner(sid) || Is(sid, creatorOwner_) || Is(sid, ownerRights_); }

private:
    static bool Is(PSID sid, const std::vector<BYTE>& other) {
        return EqualSid(sid, const_cast<BYTE*>(other.data())) != FALSE;
    }
    std::vector<BYTE> account_, system_, administrators_, creatorOwner_, ownerRights_;
};

}  // namespace

std::wstring CurrentAccountSid() {
    std::vector<BYTE> sid = AccountSid();
    return SidText(sid.data());
}

FolderCheck CheckFolder(const std::wstring& path, FolderUse use) {
    FolderCheck check;
    auto unreadable = [&](DWORD code) {
        check.verdict = FolderVerdict::Unreadable;
        check.code = code;
        return check;
    };
    // A link by its name first: Wine shows a Linux symbolic link as a link
    // there, but opens what it leads to even when asked for the link itself.
    const DWORD named = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    if (named == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            check.verdict = FolderVerdict::Missing;
            return check;
        }
        return unreadable(code);
    }
    if (named & FILE_ATTRIBUTE_REPARSE_POINT) {
        check.verdict = FolderVerdict::Link;
        return check;
    }
    // Then the folder itself, never what a link leads to; the handle keeps
    // it from being swapped while it is looked at.
    const UniqueFile folder(CreateFileW(ExtendedLengthPath(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (!folder) return unreadable(GetLastError());
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder.get(), &information)) return unreadable(GetLastError());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        check.verdict = FolderVerdict::Link;
        return check;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        check.verdict = FolderVerdict::NotAFolder;
        return check;
    }

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD code = GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                       &dacl, nullptr, &raw);
    if (code != ERROR_SUCCESS) return unreadable(code);
    const UniqueLocalMemory<void> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) return unreadable(GetLastError());

    std::optional<Trusted> known;
    try {
        known.emplace();
    } catch (const RuntimeError& error) {
        return unreadable(error.Number());
    }
    const Trusted& trusted = *known;
    if (!owner || !trusted.AsOwner(owner)) {
        check.verdict = FolderVerdict::OtherOwner;
        check.who = owner ? AccountText(owner) : std::wstring();
        return check;
    }
    // No access list at all lets everyone do everything.
    if (!dacl) {
        check.verdict = FolderVerdict::OpenToOthers;
        check.who = AccountText(WellKnownSid(WinWorldSid).data());
        return check;
    }
    bool inherits = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return unreadable(GetLastError());
        if (header->AceFlags & INHERITED_ACE) inherits = true;
        // An entry that denies never lets anyone in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
                header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
                continue;
            // A kind of entry a folder does not carry: read as letting someone in.
            check.verdict = FolderVerdict::OpenToOthers;
            return check;
        }
        // Both kinds keep the mask and the identifier in the same place.
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        // A holder's entries meant only for what is made inside it reach a
        // private folder through that folder's own list, which is checked
        // on its own.
        if (use == FolderUse::Holder && (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const ACCESS_MASK rights = use == FolderUse::Holder ? kRemoveRights : kChangeRights;
        if ((ace->Mask & rights) && !trusted.InAccessList(sid)) {
            check.verdict = FolderVerdict::OpenToOthers;
            check.who = AccountText(sid);
            return check;
        }
    }
    // Only a list of its own keeps a later change to the folder that holds
    // it from reaching inside: one that inherits nothing, or (Wine, which
    // keeps no access list and makes one up from the Unix mode, never
    // protected) one where no entry came from the holder. On Windows a
    // folder in a holder always inherits some entry unless it is protected.
    if (use == FolderUse::PrivateProtected && !(control & SE_DACL_PROTECTED) && inherits)
        check.verdict = FolderVerdict::Inherited;
    return check;
}

DWORD TryCreatePrivateFolder(const std::wstring& path) {
    std::wstring account;
    try {
        account = CurrentAccountSid();
    } catch (const RuntimeError& error) {
        return error.Number();
    }
    // Owner the account; P: inherits nothing; OICI: files and folders made
    // inside get the same three entries.
    const std::wstring sddl = L"O:" + account + L"D:P(A;OICI;FA;;;" + account + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr))
        return GetLastError();
    const UniqueLocalMemory<void> descriptor(raw);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(ExtendedLengthPath(path).c_str(), &attributes)) return GetLastError();
    return 0;
}

}  // namespace sorvane
