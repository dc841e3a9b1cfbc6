/*
 * Starts an update run. PlanFromButton builds the plan and refuses it with a message when the
 * archiver is missing or the product folder is a share without a drive letter. RunOnProduct then
 * takes the product through TakeProduct, asks for confirmation, stamps the plan, and opens the
 * run's log before handing over to RunUpdate. TakeProduct fills the caller's optional ProductLock,
 * and the lock lives as long as that optional does. So RunOnProduct keeps it through the whole
 * run, while PutProductInOrder lets it go as soon as recovery ends.
 */
#include "RunRequest.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "ProductLock.h"
#include "Recovery.h"

namespace sorvane {

bool IsNetworkPathWithoutDrive(const std::wstring& folder) {
    const std::wstring drive = FileSystem().GetDriveName(folder);
    // A drive name of two characters or fewer, such as "Q:", never counts; only a longer name that
    // begins with a backslash does.
    return drive.size() > 2 && drive[0] == L'\\';
}

std::wstring NetworkPathText(const std::wstring& folder) {
    return L"La cartella " + folder +
           L"\r\nè un percorso di rete senza lettera di unità: non può essere archiviata.\r\n"
           L"Collegare la cartella condivisa a una lettera di unità (ad esempio Q:) e indicare "
           L"quella come Cartella Principale di Morva.";
}

RunRefusal TakeProduct(const RunPlan& plan, Operator& op, std::optional<ProductLock>& lock) {
    try {
        lock = ProductLock::Take(plan.MorvaFolder);
        // An empty lock means another holder has it: the operator is told an update goes on, and
        // the run folders are not looked at.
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
        // Recovery runs with the lock already held, so no other program can start a run on the
        // product while interrupted runs are put in order.
        if (!RecoverPendingRuns(runs, plan.MorvaFolder, plan.ArchiverPath(), op))
            return RunRefusal::NotInOrder;
        return RunRefusal::None;
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        // Once the lock is taken, an error counts as a product not in order; before that, as a
        // plain error. For example, FindProductRuns throwing gives NotInOrder, while
        // ProductLock::Take throwing gives Error.
        return lock ? RunRefusal::NotInOrder : RunRefusal::Error;
    }
}

bool PutProductInOrder(const RunPlan& plan, Operator& op) {
    std::optional<ProductLock> lock;
    return TakeProduct(plan, op, lock) == RunRefusal::None;
}

std::optional<UpdateOutcome> RunOnProduct(const RunRequest& request, RunPlan plan,
                                          UpdatePhases& phases, Operator& op,
                                          const std::function<void(const RunPlan&)>& runStarts,
                                          RunRefusal* refusal) {
    RunRefusal ignored = RunRefusal::None;
    // With no refusal pointer the reason goes into a local and is dropped, so every path below can
    // write `why` unconditionally.
    RunRefusal& why = refusal ? *refusal : ignored;
    std::optional<ProductLock> lock;  // let go when the run has ended
    why = TakeProduct(plan, op, lock);
    if (why != RunRefusal::None) return std::nullopt;
    // MB_DEFBUTTON2 makes No the default button, so Enter alone never starts a run; any answer
    // other than IDYES refuses.
    if (op.Ask(L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?",
               MB_YESNO | MB_DEFBUTTON2) != IDYES) {
        why = RunRefusal::NotConfirmed;
        return std::nullopt;
    }
    // Stamping only after the confirmation means a refused or unconfirmed run takes no stamp, and
    // both runStarts and RunLogPath see the stamped plan.
    SetRunStamp(plan, NewRunStamp(plan.MorvaFolder));
    if (runStarts) runStarts(plan);
    RunLog log(RunLogPath(plan), request.logCopy);
    log.Line(L"sorvane " + request.program.version + L" (" + request.program.build + L")");
    log.Line(L"cartella principale di Morva: " + plan.MorvaFolder + L" (indicata: \"" +
             request.morvaFolderText + L"\")");
    log.Line(L"file di aggiornamento: " + plan.PackageName + L" dal server " + request.server);
    log.Line(L"archivio di salvataggio: " + plan.ArchiveZipPath);
    log.Line(L"programma: " + plan.AppFolder);
    log.Flush();
    // Every phase, status and message from RunUpdate passes through this wrapper into the log;
    // `logged` is declared after `log`, so it is destroyed first and never outlives it.
    LoggedOperator logged(op, log);
    return RunUpdate(plan, phases, logged, &log);
}

std::optional<RunPlan> PlanFromButton(const RunRequest& request, const std::wstring& packageText, Operator& op) {
    RunPlan plan;
    try {
        plan = MakeRunPlan(request.appFolder, request.morvaFolderText, packageText, RunStampNow());
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return std::nullopt;
    }
    // The checks run in order: the plan (its errors shown as text), then the archiver, then the
    // share path. Only the first failure is shown.
    if (!FileSystem().FileExists(plan.ArchiverPath())) {
        op.Ask(L"Nella cartella " + request.appFolder + L"\r\nmanca il programma WinRAR", MB_OK);
        return std::nullopt;
    }
    if (IsNetworkPathWithoutDrive(plan.MorvaFolder)) {
        op.Ask(NetworkPathText(plan.MorvaFolder), MB_OK);
        return std::nullopt;
    }
    return plan;
}

std::optional<UpdateOutcome> RunFromButton(const RunRequest& request, UpdatePhases& phases,
                                           Operator& op,
                                           const std::function<void(const RunPlan&)>& runStarts) {
    std::optional<RunPlan> plan = PlanFromButton(request, request.packageText, op);
    if (!plan) return std::nullopt;
    return RunOnProduct(request, std::move(*plan), phases, op, runStarts);
}

}  // namespace sorvane
