/*
 * Derives the run's paths from the operator's text and picks where the scratch folders go.
 * ChooseScratchFolder tries the program's folder, then %LOCALAPPDATA%, then a per-account folder
 * under %ProgramData%, recording each place it refuses. PassedOverLines and NoScratchFolderText
 * turn those records into log lines and the operator's message. MakeRunPlan and MakeUndoPlan build
 * the plan, and SetRunStamp fills in the paths named after the stamp, which needs MorvaFolder set
 * first.
 */
#include "RunPlan.h"

#include <cwctype>

#include "Clock.h"
#include "Error.h"
#include "FileSystem.h"
#include "PrivateFolder.h"
#include "Process.h"

namespace sorvane {

std::wstring RunPlan::PackagePath() const { return FileSystem().BuildPath(TempFolder, PackageName); }

std::wstring RunPlan::ArchiverPath() const { return FileSystem().BuildPath(AppFolder, names::kArchiver); }

std::wstring TrimBlanks(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return {};
    const size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

// The extension comes only from the text; a text without one gets "zip", so "AGGIORNA" becomes
// "AGGIORNA.zip".
std::wstring NormalizePackageName(const std::wstring& packageText) {
    const FileSystem fs;
    std::wstring extension = fs.GetExtensionName(packageText);
    if (extension.empty()) extension = names::kDefaultPackageExtension;
    return fs.GetBaseName(packageText) + L"." + extension;
}

namespace {

std::wstring WhyNotUsed(const FolderCheck& check, FolderUse use) {
    // The account named by the check is appended only to the two verdicts that name another party.
    const std::wstring who = check.who.empty() ? L"" : L": " + check.who;
    switch (check.verdict) {
    case FolderVerdict::Usable: break;
    case FolderVerdict::Missing: return L"non esiste";
    case FolderVerdict::NotAFolder: return L"è un file, non una cartella";
    case FolderVerdict::Link: return L"è un collegamento a un'altra cartella";
    case FolderVerdict::OtherOwner: return L"appartiene a un altro utente" + who;
    case FolderVerdict::OpenToOthers:
        // The same verdict reads differently for a holder, where the danger is others removing the
        // folder it will hold.
        return (use == FolderUse::Holder ? L"altri utenti possono rimuovere ciò che contiene"
                                         : L"altri utenti possono modificarla") +
               who;
    case FolderVerdict::Inherited: return L"eredita i permessi dalla cartella che la contiene";
    case FolderVerdict::Unreadable:
        return L"i suoi permessi non possono essere letti (" + SystemMessage(check.code) + L")";
    }
    return L"";
}

// The places after the program's folder, each tried in turn.
class ScratchPlaces {
public:
    explicit ScratchPlaces(ScratchChoice& choice) : choice_(choice) {}

    // `name` in `holder`, made when missing (`use` says how); `holder` itself
    // made first with `makeHolder`. True when the choice is made.
    bool Try(const std::wstring& holder, const std::wstring& name, FolderUse use, bool makeHolder) {
        // The holder is made only when it is missing; a failed creation shows up in the next check
        // as a passed-over holder.
        if (makeHolder && CheckFolder(holder, FolderUse::Holder).verdict == FolderVerdict::Missing)
            fs_.TryCreateFolder(holder);
        // A holder that others could empty would let them replace the folder inside it, so the
        // holder must pass its own check first.
        if (!Usable(holder, FolderUse::Holder, CheckFolder(holder, FolderUse::Holder))) return false;
        const std::wstring folder = fs_.BuildPath(holder, name);
        FolderCheck check = CheckFolder(folder, use);
        if (check.verdict == FolderVerdict::Missing) {
            // The creation's code serves only the message; whether the folder now exists is
            // decided by checking again.
            const DWORD code = use == FolderUse::PrivateProtected ? TryCreatePrivateFolder(folder)
                                                                  : fs_.TryCreateFolder(folder);
            check = CheckFolder(folder, use);
            if (check.verdict == FolderVerdict::Missing) {
                PassOver(folder, L"non può essere creata (" + SystemMessage(code) + L")");
                return false;
            }
        }
        if (!Usable(folder, use, check)) return false;
        // A folder that passes every check is still refused unless a file can actually be made in
        // it.
        if (!fs_.CanCreateFilesIn(folder)) {
            PassOver(folder, L"non può essere scritta");
            return false;
        }
        // Only a full success sets the choice, so an empty folder means that every place failed.
        choice_.folder = folder;
        return true;
    }

    void PassOver(const std::wstring& folder, const std::wstring& why) { choice_.passedOver.push_back({folder, why}); }

private:
    bool Usable(const std::wstring& folder, FolderUse use, const FolderCheck& check) {
        if (check.verdict == FolderVerdict::Usable) return true;
        PassOver(folder, WhyNotUsed(check, use));
        return false;
    }

    FileSystem fs_;
    ScratchChoice& choice_;
};

}  // namespace

// The program's own folder is taken without checks when it is writable, and is never recorded
// among the places passed over.
ScratchChoice ChooseScratchFolder(const std::wstring& appFolder) {
    ScratchChoice choice;
    if (FileSystem().CanCreateFilesIn(appFolder)) {
        choice.folder = appFolder;
        return choice;
    }
    ScratchPlaces places(choice);
    // The account's own: private by default.
    const std::wstring local = EnvironmentVariable(L"LOCALAPPDATA");
    // %LOCALAPPDATA% itself is not made when missing; only the folder inside it is.
    if (local.empty())
        places.PassOver(L"%LOCALAPPDATA%", L"non è indicata nell'ambiente");
    else if (places.Try(local, names::kDataFolder, FolderUse::Private, /*makeHolder*/ false))
        return choice;
    // The machine's, where the installer lets every account add a folder of
    // its own; made here when no installer made it (a copied program).
    const std::wstring programData = EnvironmentVariable(L"ProgramData");
    // Without %ProgramData% no place is left to try, and the choice stays empty.
    if (programData.empty()) {
        places.PassOver(L"%ProgramData%", L"non è indicata nell'ambiente");
        return choice;
    }
    std::wstring account;
    // The account's security identifier names its folder. Without it, the %ProgramData% place is
    // recorded as passed over and the choice stays empty.
    try {
        account = CurrentAccountSid();
    } catch (const RuntimeError& error) {
        places.PassOver(FileSystem().BuildPath(programData, names::kDataFolder),
                        L"l'utente non può essere identificato (" + error.Description() + L")");
        return choice;
    }
    // The result is not needed: success shows in choice.folder, failure in passedOver.
    places.Try(FileSystem().BuildPath(programData, names::kDataFolder), account, FolderUse::PrivateProtected,
               /*makeHolder*/ true);
    return choice;
}

std::vector<std::wstring> PassedOverLines(const ScratchChoice& choice) {
    std::vector<std::wstring> lines;
    for (const PassedOverPlace& place : choice.passedOver)
        lines.push_back(L"cartella non usata per i file di lavoro: " + place.folder + L" (" + place.why + L")");
    return lines;
}

std::wstring NoScratchFolderText(const std::wstring& appFolder, const ScratchChoice& choice) {
    std::wstring text = L"Nessuna cartella può accogliere i file di lavoro del programma.\r\n"
                        L"La cartella del programma " + appFolder + L" non può essere scritta";
    // Each refused place follows the program's folder on a line of its own, in the order the
    // places were tried.
    for (const PassedOverPlace& place : choice.passedOver) text += L";\r\n" + place.folder + L": " + place.why;
    return text + L".\r\nNessun aggiornamento può partire finché una di queste cartelle non è sistemata. "
                  L"Verificare i permessi delle cartelle o rivolgersi all'assistenza Karvel.";
}

RunPlan MakeRunPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                    const std::wstring& packageText, const std::wstring& runStamp,
                    const std::wstring& scratchFolder) {
    const FileSystem fs;
    RunPlan plan;
    plan.AppFolder = appFolder;
    // An empty scratch folder means the working files go beside the program.
    plan.ScratchFolder = scratchFolder.empty() ? appFolder : scratchFolder;
    plan.TempFolder = fs.BuildPath(plan.ScratchFolder, names::kTempFolder);
    plan.UpdatingUnzippedFolder = fs.BuildPath(plan.TempFolder, names::kUpdatingUnzipped);
    plan.CheckSavingUnzippedFolder = fs.BuildPath(plan.TempFolder, names::kCheckSavingUnzipped);

    std::wstring morva = TrimBlanks(morvaFolderText);
    // The backslash is added before the path is made absolute, so "Q:" becomes the root "Q:\"
    // rather than the drive's current folder.
    if (morva.empty() || morva.back() != L'\\') morva += L'\\';
    plan.MorvaFolder = fs.GetAbsolutePathName(morva);

    // Runs after MorvaFolder is set, since the run folder and the archive are built from it.
    SetRunStamp(plan, runStamp);

    const std::wstring package = TrimBlanks(packageText);
    // An empty package box leaves PackageName empty, as an undo's plan does.
    if (!package.empty()) plan.PackageName = NormalizePackageName(package);
    return plan;
}

namespace {

// The archive's path: a bare name lies in the product folder; a path is
// made absolute, and one in the product folder takes that folder's spelling.
// Whether it is an archive that can be put back is checked under the
// product's lock.
std::wstring ArchivePathFromText(const std::wstring& morvaFolder, const std::wstring& archiveText) {
    const std::wstring given = TrimBlanks(archiveText);
    if (given.empty()) return {};
    // A text with no separator and no drive colon is a bare name, joined straight to the folder,
    // which already ends in a backslash.
    if (given.find_first_of(L"\\/:") == std::wstring::npos) return morvaFolder + given;
    std::wstring path;
    try {
        path = FileSystem().GetAbsolutePathName(given);
    } catch (const RuntimeError&) {
        // A text that no path can hold yields an empty archive path instead of an error.
        return {};
    }
    const size_t last = path.find_last_of(L'\\');
    // The parent is compared with its trailing backslash, as MorvaFolder has one: "q:\x.zip" with
    // "Q:\" gives "Q:\x.zip".
    if (last != std::wstring::npos && NamesEqualIgnoringCase(path.substr(0, last + 1), morvaFolder))
        return morvaFolder + path.substr(last + 1);
    return path;
}

}  // namespace

RunPlan MakeUndoPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                     const std::wstring& archiveText, const std::wstring& runStamp,
                     const std::wstring& scratchFolder) {
    // The undo's plan is a run plan with no package; only the archive to restore is added to it.
    RunPlan plan = MakeRunPlan(appFolder, morvaFolderText, L"", runStamp, scratchFolder);
    plan.ArchiveToRestore = ArchivePathFromText(plan.MorvaFolder, archiveText);
    return plan;
}

void SetRunStamp(RunPlan& plan, const std::wstring& runStamp) {
    plan.RunStamp = runStamp;
    // Plain concatenation works because MorvaFolder ends in a backslash: with "Q:\" and stamp S,
    // the run folder is "Q:\S" and the archive "Q:\S.zip".
    plan.RunFolder = plan.MorvaFolder + runStamp;
    plan.BackupFolder = FileSystem().BuildPath(plan.RunFolder, names::kBackupFolder);
    plan.ArchiveZipPath = plan.MorvaFolder + runStamp + names::kArchiveSuffix;
}

std::wstring MakeRunStamp(const SYSTEMTIME& t) { return L"Morva_" + FormatDateTime(t, L'_', L'-'); }

std::wstring RunStampNow() { return MakeRunStamp(LocalNow()); }

bool IsRunStamp(const std::wstring& name) {
    static const wchar_t kPattern[] = L"Morva_dddd-dd-dd_dd-dd-dd";
    // The count leaves out the terminating null, giving the 25 characters of the pattern.
    const size_t length = sizeof kPattern / sizeof kPattern[0] - 1;
    if (name.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (kPattern[i] == L'd') {
            if (name[i] < L'0' || name[i] > L'9') return false;
        } else if (towlower(kPattern[i]) != towlower(name[i])) {
            return false;
        }
    }
    return true;
}

std::wstring RunStampForOperator(const std::wstring& stamp) {
    // A text not of the stamp's pattern is shown as it is. Otherwise the year starts at offset 6,
    // the month at 11, the day at 14, the hour at 17, the minutes at 20 and the seconds at 23,
    // each already checked as digits by IsRunStamp.
    if (!IsRunStamp(stamp)) return stamp;
    // Morva_yyyy-mm-dd_hh-mm-ss
    return stamp.substr(14, 2) + L"/" + stamp.substr(11, 2) + L"/" + stamp.substr(6, 4) +
           L" alle " + stamp.substr(17, 2) + L":" + stamp.substr(20, 2) + L":" +
           stamp.substr(23, 2);
}

}  // namespace sorvane
