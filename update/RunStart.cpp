/*
 * Decides whether a run may start, and starts it. SettingsProblem gives the first reason a plan
 * cannot be used. TakeProduct takes the program folder's lock when asked, then the product's, both
 * through TakeLock, then looks at the product's run folders and recovers interrupted runs.
 * StartRun chains these with the kind's confirmation, the stamp, the log header, RunUpdate and,
 * after an update that succeeded, retention. A RunLocks value owns both locks, which stay held
 * while it lives: the whole run in StartRun, only the check in PutProductInOrder.
 */
#include "RunStart.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "RunLock.h"
#include "Recovery.h"
#include "Retention.h"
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
    // The checks stop at the first failure, so a missing archiver hides a share path, and a share
    // path hides a folder without the marker folders.
    if (!FileSystem().FileExists(plan.ArchiverPath()))
        return L"Nella cartella " + plan.AppFolder + L"\r\nmanca il programma WinRAR";
    if (IsNetworkPathWithoutDrive(plan.MorvaFolder)) return NetworkPathText(plan.MorvaFolder);
    if (!IsMorvaFolder(plan.MorvaFolder)) return NotMorvaFolderText(plan.MorvaFolder);
    return std::nullopt;
}

std::wstring NotMorvaFolderText(const std::wstring& folder) {
    return L"La cartella " + folder + L" non contiene \"Morva2000\" e \"Archivi\"";
}

std::wstring ProgramFolderBusyText(const std::wstring& folder, const std::optional<LockNote>& holder) {
    return L"Dalla cartella del programma " + folder + L"\r\nè già in corso un aggiornamento dei Programmi Morva" +
           (holder ? L" della cartella " + holder->product : std::wstring()) +
           L".\r\nI file di lavoro di quella cartella servono a un aggiornamento alla volta: attendere che "
           L"termini prima di procedere.";
}

std::wstring LockUnavailableText(const std::wstring& lockPath, const RuntimeError& error) {
    const std::wstring why =
        error.Number() == kLinkNotFollowed ? error.Description() : SystemMessage(error.Number());
    return L"Il file di blocco " + lockPath + L"\r\nnon può essere creato né aperto (" + why +
           L").\r\nNon si tratta di un altro aggiornamento in corso: nessun aggiornamento può partire finché "
           L"il file non è sistemato. Verificare i permessi della cartella o rivolgersi all'assistenza Karvel.";
}

namespace {

// Takes one lock file: None, `busy` when another program holds it (the
// operator told by `busyText`), LockUnavailable when the file cannot be
// used at all.
template <typename BusyText>
RunRefusal TakeLock(const std::wstring& path, const LockNote& note, std::optional<RunLock>& lock, Operator& op,
                    RunRefusal busy, BusyText busyText) {
    try {
        // A thrown error means the lock file itself cannot be used; an empty result means another
        // program holds it.
        lock = RunLock::Take(path, note);
    } catch (const RuntimeError& error) {
        op.Ask(LockUnavailableText(path, error), MB_OK);
        // This is kept apart from `busy` so the operator is not told that another update goes on
        // when only the lock file is unusable.
        return RunRefusal::LockUnavailable;
    }
    if (lock) return RunRefusal::None;
    op.Ask(busyText(), MB_OK);
    return busy;
}

}  // namespace

RunRefusal TakeProduct(const RunPlan& plan, Operator& op, RunLocks& locks, bool withProgramFolder) {
    // Both locks carry the same note. A plan with no token gets a fresh random one for this call,
    // so the note never carries an empty token.
    const LockNote note{plan.MorvaFolder, plan.RunToken.empty() ? NewRandomToken() : plan.RunToken};
    // The program folder's first: its scratch folders are this run's from
    // now on, whichever product another run of this program updates.
    if (withProgramFolder) {
        const std::wstring path = ProgramFolderLockPath(plan.ScratchFolder);
        const RunRefusal refusal = TakeLock(path, note, locks.programFolder, op, RunRefusal::ProgramFolderBusy,
                                            [&] { return ProgramFolderBusyText(plan.ScratchFolder, ReadLockNote(path)); });
        if (refusal != RunRefusal::None) return refusal;
    }
    const RunRefusal refusal = TakeLock(ProductLockPath(plan.MorvaFolder), note, locks.product, op,
                                        RunRefusal::LiveRun, [] { return std::wstring(kLiveRunText); });
    // If this lock is refused, the program folder's lock already taken stays in `locks` and is let
    // go when the caller's RunLocks ends.
    if (refusal != RunRefusal::None) return refusal;
    try {
        // A run's journal held open without the lock: a program that knows
        // no lock has a run going on.
        const ProductRuns runs = FindProductRuns(plan.MorvaFolder);
        if (runs.liveRun) {
            op.Ask(kLiveRunText, MB_OK);
            return RunRefusal::LiveRun;
        }
        if (!RecoverPendingRuns(runs, plan.MorvaFolder, plan.ArchiverPath(), op)) return RunRefusal::NotInOrder;
        return RunRefusal::None;
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        // Any error here is reported as not in order, never as Error, because both locks are held
        // by this point.
        return RunRefusal::NotInOrder;
    }
}

bool PutProductInOrder(const RunPlan& plan, Operator& op) {
    // Recovery works in the product folder alone: the program folder stays free.
    RunLocks locks;
    // Passing false means locks.programFolder stays empty, so another run of this program can use
    // the scratch folders during the check.
    return TakeProduct(plan, op, locks, /*withProgramFolder*/ false) == RunRefusal::None;
}

std::optional<UpdateOutcome> StartRun(const RunRequest& request, RunPlan plan, RunKindSteps& kind,
                                      UpdatePhases& phases, Operator& op,
                                      const std::function<void(const RunPlan&)>& runStarts,
                                      RunRefusal* refusal) {
    RunRefusal ignored = RunRefusal::None;
    RunRefusal& why = refusal ? *refusal : ignored;
    RunLocks locks;  // let go when the run has ended
    // A new token at every start, set before TakeProduct, so the lock notes of this run differ
    // from those of any earlier run on the same plan.
    plan.RunToken = NewRandomToken();
    why = TakeProduct(plan, op, locks, /*withProgramFolder*/ true);
    if (why != RunRefusal::None) return std::nullopt;
    // The kind's question comes after recovery, so the operator confirms against a product that is
    // already in order.
    why = kind.Confirm(plan, phases, op);
    if (why != RunRefusal::None) return std::nullopt;
    SetRunStamp(plan, NewRunStamp(plan.MorvaFolder));
    if (runStarts) runStarts(plan);
    RunLog log(RunLogPath(plan), request.logCopy);
    log.Line(L"sorvane " + request.program.version + L" (" + request.program.build + L")");
    log.Line(request.program.trust);
    log.Line(L"cartella principale di Morva: " + plan.MorvaFolder + L" (indicata: \"" +
             request.morvaFolderText + L"\")");
    kind.LogHeader(plan, log);
    log.Line(L"archivio di salvataggio: " + plan.ArchiveZipPath);
    log.Line(L"programma: " + plan.AppFolder);
    // The scratch folder is logged only when it differs from the program folder; the notes after
    // it say which places were passed over and why.
    if (plan.ScratchFolder != plan.AppFolder) log.Line(L"file di lavoro in: " + plan.ScratchFolder);
    for (const std::wstring& note : request.scratchNotes) log.Line(note);
    log.Flush();
    LoggedOperator logged(op, log);
    // The header was flushed just above, so a run killed in its first phase still leaves the
    // program, inputs and paths on disk.
    const UpdateOutcome outcome = RunUpdate(plan, kind, phases, logged, log);
    // An undo keeps every archive: the runs before it are what support looks at.
    if (outcome == UpdateOutcome::Updated && kind.Kind() == RunKind::Update) ApplyRetention(plan, request.keep, log);
    return outcome;
}

}  // namespace sorvane
