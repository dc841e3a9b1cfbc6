#include "RunStart.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "ProductLock.h"
#include "Recovery.h"
#include "Settings.h"

namespace sorvane {

bool IsNetworkPathWithoutDrive(const std::wstring& folder) {
    const std::wstring drive = FileSystem().GetDriveName(folder);
    return drive.size() > 2 && drive[0] == L'\\';
}

std::wstring NetworkPathText(const std::wstring& folder) {
    return L"La cartella " + folder +
           L"\r\nè un percorso di rete senza lettera di unità: non può essere archiviata.\r\n"
           L"Collegare la cartella condivisa a una lettera di unità (ad esempio Q:) e indicare "
           L"quella come Cartella Principale di Morva.";
}

std::optional<std::wstring> SettingsProblem(const RunPlan& plan) {
    if (!FileSystem().FileExists(plan.ArchiverPath()))
        return L"Nella cartella " + plan.AppFolder + L"\r\nmanca il programma WinRAR";
    if (IsNetworkPathWithoutDrive(plan.MorvaFolder)) return NetworkPathText(plan.MorvaFolder);
    if (!IsMorvaFolder(plan.MorvaFolder))
        return L"La cartella " + plan.MorvaFolder + L" non contiene \"Morva2000\" e \"Archivi\"";
    return std::nullopt;
}

RunRefusal TakeProduct(const RunPlan& plan, Operator& op, std::optional<ProductLock>& lock) {
    try {
        lock = ProductLock::Take(plan.MorvaFolder);
        if (!lock) {
            op.Ask(kLiveRunText, MB_OK);
            return RunRefusal::LiveRun;
        }
        // A run's journal held open without the lock: a program that knows
        // no lock has a run going on.
        const ProductRuns runs = FindProductRuns(plan.MorvaFolder);
        if (runs.liveRun) {
            op.Ask(kLiveRunText, MB_OK);
            return RunRefusal::LiveRun;
        }
        if (!RecoverPendingRuns(runs, plan.MorvaFolder, plan.ArchiverPath(), op))
            return RunRefusal::NotInOrder;
        return RunRefusal::None;
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return lock ? RunRefusal::NotInOrder : RunRefusal::Error;
    }
}

bool PutProductInOrder(const RunPlan& plan, Operator& op) {
    std::optional<ProductLock> lock;
    return TakeProduct(plan, op, lock) == RunRefusal::None;
}

std::optional<UpdateOutcome> StartRun(const RunRequest& request, RunPlan plan, RunKindSteps& kind,
                                      UpdatePhases& phases, Operator& op,
                                      const std::function<void(const RunPlan&)>& runStarts,
                                      RunRefusal* refusal) {
    RunRefusal ignored = RunRefusal::None;
    RunRefusal& why = refusal ? *refusal : ignored;
    std::optional<ProductLock> lock;  // let go when the run has ended
    why = TakeProduct(plan, op, lock);
    if (why != RunRefusal::None) return std::nullopt;
    why = kind.Confirm(plan, op);
    if (why != RunRefusal::None) return std::nullopt;
    SetRunStamp(plan, NewRunStamp(plan.MorvaFolder));
    if (runStarts) runStarts(plan);
    RunLog log(RunLogPath(plan), request.logCopy);
    log.Line(L"sorvane " + request.program.version + L" (" + request.program.build + L")");
    log.Line(L"cartella principale di Morva: " + plan.MorvaFolder + L" (indicata: \"" +
             request.morvaFolderText + L"\")");
    kind.LogHeader(plan, log);
    log.Line(L"archivio di salvataggio: " + plan.ArchiveZipPath);
    log.Line(L"programma: " + plan.AppFolder);
    log.Flush();
    LoggedOperator logged(op, log);
    return RunUpdate(plan, kind, phases, logged, log);
}

}  // namespace sorvane
