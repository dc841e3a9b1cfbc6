#include "AcquireProgramsControl.h"

#include "FileSystem.h"
#include "HolderWatch.h"
#include "ReplacedFiles.h"
#include "ScopeExit.h"

namespace sorvane {

namespace {

// Waits on the operator between attempts; true when everything moved aside.
// Each wait names who holds the file; the operator may ask them to close.
bool WaitUntilMoved(ReplacedFiles& files, const RunPlan& plan, const std::vector<RelativeEntry>& aside,
                    const std::wstring& lockedFile, Operator& op) {
    HolderWatch holders(plan.MorvaFolder, plan.RunToken);
    for (;;) {
        op.ShowHolders(holders.Look(lockedFile), holders.CloseAsked());
        const WaitAnswer answer = op.WaitOnLockedFile(lockedFile, kRetryMilliseconds);
        if (answer == WaitAnswer::Closed) return false;
        if (answer == WaitAnswer::AskToClose && !holders.AskToClose(op.CloseMinutes()))
            op.Note(kCloseRequestNotWritten);
        if (files.TryMoveToBackup(aside, plan.MorvaFolder, plan.BackupFolder)) return true;
        if (answer == WaitAnswer::GiveUp) return false;
    }
}

// `aside` null: every file and folder of the plan's unpacked package, listed
// once the run folder is there.
bool MoveAside(const RunPlan& plan, const std::vector<RelativeEntry>* aside, Operator& op) {
    const FileSystem fs;
    op.SetStatus(L"Acquisizione Controllo Programmi in Aggiornamento");
    if (!fs.FolderExists(plan.RunFolder)) fs.CreateFolder(plan.RunFolder);
    const std::vector<RelativeEntry> package =
        aside ? std::vector<RelativeEntry>() : ListTree(plan.UpdatingUnzippedFolder);
    const std::vector<RelativeEntry>& entries = aside ? *aside : package;

    std::wstring lockedFile;
    ReplacedFiles files(fs, lockedFile);
    bool result = files.TryMoveToBackup(entries, plan.MorvaFolder, plan.BackupFolder);
    if (!result) {
        ScopeExit closeWindow([&] { op.EndLockedFileWait(); });
        result = WaitUntilMoved(files, plan, entries, lockedFile, op);
    }
    if (!result) op.SetStatus(L"Controllo Programmi in Aggiornamento Non Riuscito");
    return result;
}

}  // namespace

bool AcquireProgramsControl(const RunPlan& plan, Operator& op) { return MoveAside(plan, nullptr, op); }

bool AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) {
    return MoveAside(plan, &aside, op);
}

}  // namespace sorvane
