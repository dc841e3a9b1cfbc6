#include "AcquireProgramsControl.h"

#include "FileSystem.h"
#include "ReplacedFiles.h"
#include "ScopeExit.h"

namespace sorvane {

namespace {

// Waits on the operator between attempts; true when every replaced file moved.
bool WaitUntilMoved(ReplacedFiles& files, const RunPlan& plan, const std::wstring& lockedFile,
                    Operator& op) {
    for (;;) {
        const WaitAnswer answer = op.WaitOnLockedFile(lockedFile, kRetryMilliseconds);
        if (answer == WaitAnswer::Closed) return false;
        if (files.TryMoveToBackup(plan.UpdatingUnzippedFolder, plan.MorvaFolder, plan.BackupFolder))
            return true;
        if (answer == WaitAnswer::GiveUp) return false;
    }
}

}  // namespace

bool AcquireProgramsControl(const RunPlan& plan, Operator& op) {
    const FileSystem fs;
    op.SetStatus(L"Acquisizione Controllo Programmi in Aggiornamento");
    if (!fs.FolderExists(plan.RunFolder)) fs.CreateFolder(plan.RunFolder);

    std::wstring lockedFile;
    ReplacedFiles files(fs, lockedFile);
    bool result =
        files.TryMoveToBackup(plan.UpdatingUnzippedFolder, plan.MorvaFolder, plan.BackupFolder);
    if (!result) {
        ScopeExit closeWindow([&] { op.EndLockedFileWait(); });
        result = WaitUntilMoved(files, plan, lockedFile, op);
    }
    if (!result) op.SetStatus(L"Controllo Programmi in Aggiornamento Non Riuscito");
    return result;
}

}  // namespace sorvane
