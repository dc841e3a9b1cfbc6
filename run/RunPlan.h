// The run's plan: every path and name an update works with, derived once
// from the operator's inputs and never changed afterwards. Each phase takes
// the plan (or the parts it needs) as an argument.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace sorvane {

// Names that are part of the product and of the program's folder.
namespace names {
constexpr const wchar_t* kTempFolder = L"~Temp";
constexpr const wchar_t* kReceivingFolder = L"~Ricezione";  // downloads that wait, and their parts
constexpr const wchar_t* kUpdatingUnzipped = L"UpdatingUnzipped";
constexpr const wchar_t* kCheckSavingUnzipped = L"CheckSavingUnzipped";
constexpr const wchar_t* kProgramsMarker = L"Morva2000";
constexpr const wchar_t* kArchivesMarker = L"Archivi";
constexpr const wchar_t* kBackupFolder = L"Backup";
constexpr const wchar_t* kJournalFile = L"journal.txt";  // in the run folder
constexpr const wchar_t* kArchiveSuffix = L".zip";
constexpr const wchar_t* kDefaultPackageExtension = L"zip";
constexpr const wchar_t* kDefaultMorvaFolder = L"Q:";
constexpr const wchar_t* kDefaultPackage = L"AGGIORNA";
constexpr const wchar_t* kArchiver = L"WinRAR.exe";
// The program's own folder in %LOCALAPPDATA%, and the one in %ProgramData%
// that holds a folder for each account.
constexpr const wchar_t* kDataFolder = L"sorvane";
}  // namespace names

struct RunPlan {
    std::wstring AppFolder;                  // the program's folder
    std::wstring ScratchFolder;              // the scratch folders' place: ChooseScratchFolder's
    std::wstring TempFolder;                 // ScratchFolder\~Temp
    std::wstring UpdatingUnzippedFolder;     // TempFolder\UpdatingUnzipped
    std::wstring CheckSavingUnzippedFolder;  // TempFolder\CheckSavingUnzipped
    std::wstring MorvaFolder;                // absolute, with its closing backslash
    std::wstring RunStamp;                   // Morva_yyyy-mm-dd_hh-mm-ss
    std::wstring RunFolder;                  // MorvaFolder + RunStamp
    std::wstring BackupFolder;               // RunFolder\Backup
    std::wstring ArchiveZipPath;             // MorvaFolder + RunStamp + ".zip"
    std::wstring PackageName;                // the package box's name, ".zip" when it had none
    std::wstring ArchiveToRestore;           // an undo's: the archive it puts back, in MorvaFolder
    std::wstring RunToken;                   // written into the run's locks: proves a request comes from this run

    std::wstring PackagePath() const;        // TempFolder\PackageName
    std::wstring ArchiverPath() const;       // AppFolder\WinRAR.exe
};

// A place the scratch folders could have gone to and did not, and why, as
// the log and the operator read it.
struct PassedOverPlace {
    std::wstring folder;  // "%LOCALAPPDATA%" when the environment names none
    std::wstring why;
};

struct ScratchChoice {
    std::wstring folder;  // empty: no place can be used, and no run may start
    // The places tried before `folder`, in order (the program's own folder,
    // which simply cannot be written, not among them).
    std::vector<PassedOverPlace> passedOver;
};

// Where a program in `appFolder` keeps its scratch folders ("~Temp",
// "~Ricezione"), its folder's lock and the logs of runs that never started,
// decided once when it starts. Beside itself when it can write there: the
// program's own folder is trusted as the program is. Otherwise (a standard
// user's Program Files) a folder that only the running account can change,
// so that no other user of the machine can touch a run's files or hold its
// lock: "sorvane" in the account's %LOCALAPPDATA%, else the account's own
// folder, named by its security identifier, in "sorvane" of the machine's
// %ProgramData%, made with an access list of its own (PrivateFolder.h). A
// folder found there as a link, owned by someone else or open to others is
// passed over, and so is one inside a folder others may empty. Each place
// is tried for real by making a file there, a missing folder made first.
ScratchChoice ChooseScratchFolder(const std::wstring& appFolder);

// The log's line for each place passed over.
std::vector<std::wstring> PassedOverLines(const ScratchChoice& choice);
// What the operator is told when no place can be used.
std::wstring NoScratchFolderText(const std::wstring& appFolder, const ScratchChoice& choice);

// The plan for a program in `appFolder` (its scratch folders in
// `scratchFolder`, ChooseScratchFolder's answer; empty: beside the program),
// the product folder and package as typed (blanks around them ignored) and
// the run's stamp. Relative parts of the folder are resolved against the
// current drive and folder. Throws RuntimeError for a text that no path can
// hold.
RunPlan MakeRunPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                    const std::wstring& packageText, const std::wstring& runStamp,
                    const std::wstring& scratchFolder = L"");
// The plan of an undo: as MakeRunPlan with no package, and the archive to
// restore as typed (a name in the product folder, or a full path).
RunPlan MakeUndoPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                     const std::wstring& archiveText, const std::wstring& runStamp,
                     const std::wstring& scratchFolder = L"");
// Gives the plan its run's stamp and the paths named after it (run folder,
// backup folder, archive); the other paths stay.
void SetRunStamp(RunPlan& plan, const std::wstring& runStamp);

// "Morva_yyyy-mm-dd_hh-mm-ss" for the given local time.
std::wstring MakeRunStamp(const SYSTEMTIME& localTime);
// The stamp of the current local time.
std::wstring RunStampNow();
// True for a name of the stamp's exact pattern.
bool IsRunStamp(const std::wstring& name);
// The stamp's date and time as the operator reads them: "dd/mm/yyyy alle hh:mm:ss".
std::wstring RunStampForOperator(const std::wstring& stamp);

// The package box's text as a file name: its base name, and its extension or
// "zip" when it has none.
std::wstring NormalizePackageName(const std::wstring& packageText);

// The text with leading and trailing blanks removed.
std::wstring TrimBlanks(const std::wstring& text);

}  // namespace sorvane
