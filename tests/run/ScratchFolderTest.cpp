// Where the scratch folders go: beside the program while it can be written,
// else a folder only the running account can change: its LOCALAPPDATA's,
// else its own in ProgramData's, made with an access list of its own. A
// place found as a link, owned by someone else or open to others is passed
// over and told. Each place is tried for real: a read-only volume (here a
// read-only bind mount, which root cannot write into either) shows no
// attribute that says so.
//
// Under Wine every process is one user and no access list is kept: Wine
// makes one up from the Unix mode and owner (the owner the account when the
// Unix owner is this user, else ANONYMOUS LOGON; the others' bits an entry
// for Everyone). So another owner is planted with chown and an open folder
// with chmod, a folder's access is read back as Wine shows it, and no
// denial can be shown: these rows show what the program decides, not what
// Windows would refuse another user.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Handles.h"
#include "PrivateFolder.h"
#include "Process.h"
#include "RunPlan.h"
#include "ScopeExit.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// An environment variable of this process set (null: removed) for the
// scope's life.
class EnvironmentSetting {
public:
    EnvironmentSetting(const wchar_t* name, const wchar_t* value) : name_(name), saved_(EnvironmentVariable(name)) {
        SetEnvironmentVariableW(name, value);
    }
    ~EnvironmentSetting() { SetEnvironmentVariableW(name_, saved_.empty() ? nullptr : saved_.c_str()); }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const wchar_t* name_;
    std::wstring saved_;
};

enum class Place { Program, Local, Machine, None };

// What may stand where a folder of the choice goes.
enum class Planted {
    Nothing,
    File,        // a file by the folder's name
    Link,        // a Linux symbolic link to another folder: a link to Wine
    OtherOwner,  // a folder whose Unix owner is someone else
    Open,        // a folder everyone may write into (o+w: Everyone may change it)
    ReadOnly,    // only for LOCALAPPDATA itself: it cannot be written
    Unset,       // only for LOCALAPPDATA: the environment names none
};

struct Ace {
    std::wstring sid;
    ACCESS_MASK mask;
    BYTE flags;
};

struct Access {
    std::wstring owner;
    std::vector<Ace> allowed;
};

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    const UniqueLocalMemory<wchar_t> owned(text);
    return text;
}

Access ReadAccess(const std::wstring& folder) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &raw) != ERROR_SUCCESS)
        return {};
    const UniqueLocalMemory<void> descriptor(raw);
    Access access{SidText(owner), {}};
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&header));
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        access.allowed.push_back({SidText(const_cast<DWORD*>(&ace->SidStart)), ace->Mask, header->AceFlags});
    }
    return access;
}

}  // namespace

TEST(ScratchFolder, TheFirstPlaceOnlyTheAccountCanChange) {
    struct Case {
        const char* name;
        bool programWritable;
        Planted local;    // at LOCALAPPDATA\sorvane (ReadOnly, Unset: LOCALAPPDATA itself)
        Planted holder;   // at ProgramData\sorvane
        Planted machine;  // at ProgramData\sorvane\<the account's SID>
        Place expected;
        // Why each place was passed over, in order: the start of the log's text.
        std::vector<const char*> told;
    };
    const Case cases[] = {
        {"the program's folder can be written", true, Planted::Nothing, Planted::Nothing, Planted::Nothing,
         Place::Program, {}},
        {"a standard user's Program Files: the account's LOCALAPPDATA", false, Planted::Nothing, Planted::Nothing,
         Planted::Nothing, Place::Local, {}},
        {"a file where LOCALAPPDATA's folder goes", false, Planted::File, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"è un file"}},
        {"a link where LOCALAPPDATA's folder goes", false, Planted::Link, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"è un collegamento"}},
        {"LOCALAPPDATA's folder of another owner", false, Planted::OtherOwner, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"appartiene a un altro utente"}},
        {"LOCALAPPDATA's folder open to everyone", false, Planted::Open, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"altri utenti possono modificarla"}},
        {"LOCALAPPDATA cannot be written", false, Planted::ReadOnly, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"non può essere creata"}},
        {"no LOCALAPPDATA in the environment", false, Planted::Unset, Planted::Nothing, Planted::Nothing,
         Place::Machine, {"non è indicata"}},
        {"the account's ProgramData folder planted as a link", false, Planted::File, Planted::Nothing, Planted::Link,
         Place::None, {"è un file", "è un collegamento"}},
        {"the account's ProgramData folder of another owner", false, Planted::File, Planted::Nothing,
         Planted::OtherOwner, Place::None, {"è un file", "appartiene a un altro utente"}},
        {"the account's ProgramData folder open to everyone", false, Planted::File, Planted::Nothing, Planted::Open,
         Place::None, {"è un file", "altri utenti possono modificarla"}},
        {"ProgramData's sorvane that everyone may empty", false, Planted::File, Planted::Open, Planted::Nothing,
         Place::None, {"è un file", "altri utenti possono rimuovere ciò che contiene"}},
        {"ProgramData's sorvane as a link", false, Planted::File, Planted::Link, Planted::Nothing, Place::None,
         {"è un file", "è un collegamento"}},
    };
    const std::wstring account = CurrentAccountSid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir program(L"programma"), programData(L"programdata"), local(L"local"), elsewhere(L"altrove");
        const std::wstring localFolder = local / L"sorvane", holder = programData / L"sorvane",
                           machineFolder = holder + L"\\" + account;
        const EnvironmentSetting programDataVariable(L"ProgramData", programData.Path().c_str());
        const EnvironmentSetting localVariable(L"LOCALAPPDATA",
                                               c.local == Planted::Unset ? nullptr : local.Path().c_str());
        // Links go on the Linux side: no Win32 call here removes a link to a folder.
        std::vector<std::string> links;
        const ScopeExit removeLinks([&] {
            for (const std::string& link : links) RunLinuxCommand("rm -f '" + link + "'");
        });
        auto plant = [&](Planted what, const std::wstring& path) {
            switch (what) {
            case Planted::File: WriteFileBytes(path, "not a folder"); break;
            case Planted::Link:
                links.push_back(UnixPath(path.substr(0, path.rfind(L'\\'))) + "/" +
                                Narrow(path.substr(path.rfind(L'\\') + 1)));
                ASSERT_EQ(RunLinuxCommand("ln -s '" + UnixPath(elsewhere.Path()) + "' '" + links.back() + "'"), 0);
                break;
            case Planted::OtherOwner:
                ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
                ASSERT_EQ(RunLinuxCommand("chown 12345 '" + UnixPath(path) + "'"), 0);
                break;
            case Planted::Open:
                ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
                ASSERT_EQ(RunLinuxCommand("chmod 777 '" + UnixPath(path) + "'"), 0);
                break;
            default: break;
            }
        };
        plant(c.local, localFolder);
        if (c.holder != Planted::Nothing) plant(c.holder, holder);
        if (c.machine != Planted::Nothing) {
            ASSERT_TRUE(CreateDirectoryW(holder.c_str(), nullptr));
            plant(c.machine, machineFolder);
        }
        // Unmounted before the folders go.
        std::vector<std::unique_ptr<ReadOnlyFolder>> readOnly;
        if (!c.programWritable) readOnly.push_back(std::make_unique<ReadOnlyFolder>(program.Path()));
        if (c.local == Planted::ReadOnly) readOnly.push_back(std::make_unique<ReadOnlyFolder>(local.Path()));

        const ScratchChoice chosen = ChooseScratchFolder(program.Path());

        EXPECT_EQ(chosen.folder, c.expected == Place::Program ? program.Path()
                                 : c.expected == Place::Local ? localFolder
                                 : c.expected == Place::Machine ? machineFolder
                                                                : std::wstring());
        ASSERT_EQ(chosen.passedOver.size(), c.told.size());
        const std::vector<std::wstring> lines = PassedOverLines(chosen);
        for (size_t i = 0; i < c.told.size(); ++i) {
            EXPECT_EQ(chosen.passedOver[i].why.rfind(Utf8(c.told[i]), 0), 0u) << Narrow(chosen.passedOver[i].why);
            EXPECT_NE(lines[i].find(chosen.passedOver[i].folder), std::wstring::npos);
        }
        // A folder is made only where it is used, and the probe leaves nothing.
        if (c.local == Planted::Nothing || c.local == Planted::ReadOnly) {
            EXPECT_EQ(IsFolder(localFolder), c.expected == Place::Local);
        }
        if (c.holder == Planted::Nothing && c.machine == Planted::Nothing) {
            EXPECT_EQ(IsFolder(holder), c.expected == Place::Machine);
        }
        if (!chosen.folder.empty()) {
            const FolderListing left = Folder(chosen.folder).List();
            EXPECT_TRUE(left.files.empty() && left.folders.empty());
        }
        // What was planted is left as it was.
        EXPECT_TRUE(Folder(elsewhere.Path()).List().files.empty());

        if (c.expected == Place::Machine) {
            // Made with an access list of its own: the account, the system
            // (and the administrators), full control, passed on to what is
            // made inside, nobody else; owned by the account. Wine keeps
            // none of it but the Unix mode (0750 here): it shows the
            // account's and the system's entries it makes up from that
            // mode, drops the administrators' and never shows the list as
            // protected, so those two are not checked here.
            const Access access = ReadAccess(machineFolder);
            EXPECT_EQ(access.owner, account);
            bool accountEntry = false, systemEntry = false;
            for (const Ace& ace : access.allowed) {
                SCOPED_TRACE(Narrow(ace.sid));
                EXPECT_TRUE(ace.sid == account || ace.sid == L"S-1-5-18" || ace.sid == L"S-1-5-32-544");
                EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
                EXPECT_EQ(ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
                accountEntry |= ace.sid == account;
                systemEntry |= ace.sid == L"S-1-5-18";
            }
            EXPECT_TRUE(accountEntry && systemEntry);
            EXPECT_EQ(CheckFolder(machineFolder, FolderUse::PrivateProtected).verdict, FolderVerdict::Usable);
            // The next start finds it and uses it again, telling only the same.
            const ScratchChoice again = ChooseScratchFolder(program.Path());
            EXPECT_EQ(again.folder, machineFolder);
            EXPECT_EQ(again.passedOver.size(), chosen.passedOver.size());
        }
        if (c.expected == Place::None) {
            // The operator's text names the program's folder and every place passed over.
            const std::wstring text = NoScratchFolderText(program.Path(), chosen);
            EXPECT_NE(text.find(program.Path()), std::wstring::npos);
            for (const PassedOverPlace& place : chosen.passedOver)
                EXPECT_NE(text.find(place.folder + L": " + place.why), std::wstring::npos) << Narrow(text);
        }
    }
}
