#include "Recovery.h"

#include <algorithm>
#include <cstdint>

#include "AddedFiles.h"
#include "Error.h"
#include "FileSystem.h"
#include "Finalization.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "ProductRecords.h"
#include "RunLock.h"
#include "RunLog.h"
#include "RunEnd.h"
#include "RunPlan.h"
#include "TreeWalk.h"

namespace sorvane {

const wchar_t* const kLiveRunText =
    L"Un altro aggiornamento dei Programmi Morva è in corso su questa cartella.\r\n"
    L"Attendere che termini prima di procedere.";

namespace {

// True when nothing below `folder` is a file or a link: a folder a run made
// before its journal, or one whose deletion was cut short. `except`, a name
// in `folder` itself, does not count.
bool HoldsNoFile(const std::wstring& folder, const std::wstring& except = L"") {
    return WalkTree(folder, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        const bool allowed = entry.folder ? !(entry.listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                          : !except.empty() && NamesEqualIgnoringCase(entry.relative, except);
        return allowed ? WalkNext::Continue : WalkNext::Stop;
    });
}

// True when the run folder holds nothing but its journal and empty folders.
bool HoldsOnlyJournal(const std::wstring& runFolder) { return HoldsNoFile(runFolder, kJournalName); }

// What a journal's text says of its run folder: unfinished, finished, or
// not to be acted on (with why).
RunFolderState JudgeJournal(const std::string& text, const std::wstring& morvaFolder,
                            const std::wstring& stamp, std::string& problem) {
    const std::optional<JournalState> state = ParseJournal(text, &problem);
    if (!state) return RunFolderState::NeedsSupport;
    problem = JournalMismatch(*state, morvaFolder, stamp);
    if (!problem.empty()) return RunFolderState::NeedsSupport;
    return state->finished ? RunFolderState::Finished : RunFolderState::Unfinished;
}

// Why what a recovery would move or delete cannot be vouched for: a link in
// the backup folder, an added-files list that is not ours or leads through
// a link. Empty when all is in order.
std::string UnsafeToRecover(const std::wstring& runFolder, const std::wstring& morvaFolder) {
    const std::wstring backup = FileSystem().BuildPath(runFolder, names::kBackupFolder);
    if (FileSystem().FolderExists(backup) && FindLinkBelow(backup)) return "collegamento nella cartella Backup";
    if (!AddedListCanBeUsed(runFolder, morvaFolder)) return "elenco dei file aggiunti non valido";
    return {};
}

// A run folder with a journal that no program holds. A journal cut short
// before its first step (unreadable for that alone), beside no file, is of a
// run stopped before it began: it moved nothing, so its folder just goes. A
// whole journal that does not match its folder stays support's.
void JudgeRunFolder(PendingRun& run, const std::wstring& morvaFolder, const std::wstring& journal) {
    try {
        const std::string text = ReadWholeFile(journal, kMaxJournalBytes);
        run.state = JudgeJournal(text, morvaFolder, run.stamp, run.problem);
        if (run.state == RunFolderState::NeedsSupport && !ParseJournal(text) && IsJournalOfRunNeverBegun(text) &&
            HoldsOnlyJournal(run.runFolder)) {
            run.state = RunFolderState::Abandoned;
            run.problem.clear();
        } else if (run.state == RunFolderState::Unfinished) {
            run.problem = UnsafeToRecover(run.runFolder, morvaFolder);
            if (!run.problem.empty()) run.state = RunFolderState::NeedsSupport;
        }
    } catch (const RuntimeError& error) {
        run.state = RunFolderState::NeedsSupport;
        run.problem = Narrow(error.Text());
    }
}

}  // namespace

bool IsOfThisProduct(const JournalState& state, const std::wstring& morvaFolder) {
    // The folder keeps its identity whatever letter maps it. A folder that
    // has lost its identity record is recognised by spelling alone, as a
    // journal from before identities is.
    if (!state.order.product.empty()) {
        if (const std::optional<std::wstring> identity = ReadProductIdentity(morvaFolder))
            return *identity == state.order.product;
    }
    return NamesEqualIgnoringCase(state.product, morvaFolder);
}

std::string JournalMismatch(const JournalState& state, const std::wstring& morvaFolder,
                            const std::wstring& stamp) {
    if (state.stamp != stamp) return "il giornale è di un altro aggiornamento";
    if (!IsOfThisProduct(state, morvaFolder)) return "il giornale è di un'altra cartella";
    const std::wstring archive = state.order.product.empty() ? morvaFolder + stamp + names::kArchiveSuffix
                                                             : stamp + names::kArchiveSuffix;
    if (!NamesEqualIgnoringCase(state.archive, archive))
        return "archivio di salvataggio diverso da quello dell'aggiornamento";
    if (state.package.empty() || state.package.find_first_of(L"\\/:") != std::wstring::npos)
        return "nome del file di aggiornamento non valido";
    if (state.undonePackage.find_first_of(L"\\/:") != std::wstring::npos)
        return "nome del file di aggiornamento annullato non valido";
    if (state.published && IsPublishedTooFarAhead(*state.published, CurrentPublicationTime()))
        return "data di pubblicazione nel futuro";
    return {};
}

ProductRuns FindProductRuns(const std::wstring& morvaFolder, const std::wstring& ownRunFolder) {
    const FileSystem fs;
    ProductRuns runs;
    if (!fs.FolderExists(morvaFolder)) return runs;
    for (const ListedEntry& entry : Folder(morvaFolder).List().folders) {
        // Only folders named like our run folders are ever looked into.
        if (!IsRunStamp(entry.name)) continue;
        const std::wstring path = fs.BuildPath(morvaFolder, entry.name);
        if (!ownRunFolder.empty() && NamesEqualIgnoringCase(path, ownRunFolder)) continue;
        PendingRun run{path, entry.name};
        if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            run.state = RunFolderState::NeedsSupport;
            run.problem = "la cartella è un collegamento";
            runs.pending.push_back(run);
            continue;
        }
        const FolderListing inside = Folder(path).List();
        if (inside.FindFile(kJournalName)) {
            const std::wstring journal = fs.BuildPath(path, kJournalName);
            if (JournalHeld(journal)) {
                runs.liveRun = true;
                continue;
            }
            JudgeRunFolder(run, morvaFolder, journal);
        } else {
            // A folder of that name that never held a run of ours is not ours.
            if (!inside.FindFolder(names::kBackupFolder) && !(inside.files.empty() && inside.folders.empty()))
                continue;
            run.state = HoldsNoFile(path) ? RunFolderState::Abandoned : RunFolderState::NeedsSupport;
            run.problem = "file senza il giornale dell'aggiornamento";
        }
        runs.pending.push_back(run);
    }
    // Stamps sort by time.
    std::sort(runs.pending.begin(), runs.pending.end(),
              [](const PendingRun& a, const PendingRun& b) { return a.stamp < b.stamp; });
    return runs;
}

RecoveryOutcome RecoverRun(const PendingRun& run, const std::wstring& morvaFolder,
                           const std::wstring& archiverPath, Operator& op, RunLog& log) {
    const FileSystem fs;
    if (run.state == RunFolderState::NeedsSupport) return RecoveryOutcome::NeedsSupport;
    if (run.state == RunFolderState::Abandoned) {
        DeleteRunFolder(run.runFolder);
        return RecoveryOutcome::Cleared;
    }
    // Taken first, then read: what another program did to the run up to
    // this moment is in the text, and nothing can change it from now on.
    std::optional<Journal> journal = Journal::Take(fs.BuildPath(run.runFolder, kJournalName));
    if (!journal) return RecoveryOutcome::Incomplete;  // taken by another program meanwhile
    std::string problem;
    const RunFolderState judged = JudgeJournal(journal->Text(), morvaFolder, run.stamp, problem);
    if (judged == RunFolderState::NeedsSupport) return RecoveryOutcome::NeedsSupport;
    if (judged == RunFolderState::Finished) {
        journal->Close();
        DeleteRunFolder(run.runFolder);
        return RecoveryOutcome::Cleared;
    }
    // Nothing is moved through a link, and nothing is deleted that the list
    // of added files cannot vouch for.
    if (!UnsafeToRecover(run.runFolder, morvaFolder).empty()) return RecoveryOutcome::NeedsSupport;

    journal->DropTornLastLine();
    journal->Record(Marker::RecoveryBegun);
    op.PhaseBegins(Phase::Recovery);
    op.SetStatus(L"Ripristino Aggiornamento");
    // The run ends exactly as it would have ended by itself from that step.
    ClosingMoves moves;
    // This program holds the product's lock: a request to close carries its token.
    const std::optional<LockNote> lock = ReadLockNote(ProductLockPath(morvaFolder));
    const std::wstring token = lock ? lock->token : std::wstring();
    switch (EndInterruptedRun(*journal, {morvaFolder, archiverPath, moves, op, log, token})) {
    case UpdateOutcome::Updated:
        op.SetStatus(L"Finalizzazione Aggiornamento Terminata");
        return RecoveryOutcome::AsAfter;
    case UpdateOutcome::Restored:
        op.SetStatus(L"Ripristino Aggiornamento Terminato");
        return RecoveryOutcome::AsBefore;
    case UpdateOutcome::UpdatedNotRecorded:
        return RecoveryOutcome::Incomplete;
    case UpdateOutcome::NeedsAttention:
        break;
    }
    journal->Record(Marker::RecoveryIncomplete);
    return RecoveryOutcome::Incomplete;
}

std::wstring PendingRunQuestion(const PendingRun& run) {
    return L"L'aggiornamento dei Programmi Morva del " + RunStampForOperator(run.stamp) +
           L" non è terminato.\r\nI Programmi Morva vanno rimessi in ordine prima di procedere.\r\n"
           L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete.\r\n\r\n"
           L"Confermi il ripristino?";
}

std::wstring NeedsSupportText(const PendingRun& run) {
    const size_t slash = run.runFolder.find_last_of(L'\\');
    const std::wstring log = run.runFolder.substr(0, slash + 1) + run.stamp + L".log";
    return L"La cartella " + run.runFolder +
           L"\r\nè di un aggiornamento dei Programmi Morva non terminato, ma il suo contenuto non "
           L"può essere verificato (" + Widen(run.problem) + L").\r\nNon viene modificata e nessun "
           L"aggiornamento può partire finché non è stata sistemata: rivolgersi all'assistenza Karvel, "
           L"indicando la cartella e il registro " + log + L".";
}

std::wstring RecoveryOutcomeText(const PendingRun& run, RecoveryOutcome outcome) {
    const std::wstring when = RunStampForOperator(run.stamp);
    switch (outcome) {
    case RecoveryOutcome::AsBefore:
        return L"Ripristino terminato: i Programmi Morva sono come prima dell'aggiornamento del " +
               when + L".";
    case RecoveryOutcome::AsAfter:
        return L"Ripristino terminato: l'aggiornamento dei Programmi Morva del " + when +
               L" è stato completato.";
    case RecoveryOutcome::Incomplete:
    case RecoveryOutcome::NeedsSupport:
    case RecoveryOutcome::Cleared:
        break;
    }
    return L"Ripristino non riuscito: i Programmi Morva dell'aggiornamento del " + when +
           L" non sono ancora in ordine.\r\nIl ripristino verrà proposto di nuovo al prossimo avvio.";
}

}  // namespace sorvane

namespace sorvane {

bool RecoverPendingRuns(const std::wstring& morvaFolder, const std::wstring& archiverPath,
                        Operator& op) {
    try {
        return RecoverPendingRuns(FindProductRuns(morvaFolder), morvaFolder, archiverPath, op);
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return false;
    }
}

bool RecoverPendingRuns(const ProductRuns& runs, const std::wstring& morvaFolder,
                        const std::wstring& archiverPath, Operator& op) {
    try {
        if (runs.liveRun) {
            op.Ask(kLiveRunText, MB_OK);
            return false;
        }
        bool clear = true;
        for (const PendingRun& run : runs.pending) {
            if (run.state == RunFolderState::NeedsSupport) {
                op.Ask(NeedsSupportText(run), MB_OK);
                clear = false;
                continue;
            }
            // What is left of a run that ended, or never began, just goes.
            if (run.state != RunFolderState::Unfinished) {
                RunLog noLog;
                if (RecoverRun(run, morvaFolder, archiverPath, op, noLog) != RecoveryOutcome::Cleared) clear = false;
                continue;
            }
            if (op.Ask(PendingRunQuestion(run), MB_YESNO | MB_DEFBUTTON2) != IDYES) return false;
            // The steps go on the interrupted run's own log.
            RunLog log(morvaFolder + run.stamp + L".log");
            log.Line(L"ripristino dell'aggiornamento interrotto (" + run.runFolder + L")");
            LoggedOperator logged(op, log);
            RecoveryOutcome outcome = RecoveryOutcome::Incomplete;
            try {
                outcome = RecoverRun(run, morvaFolder, archiverPath, logged, log);
            } catch (const RuntimeError& error) {
                logged.Ask(error.Text(), MB_OK);
            }
            op.ShowProgress(false);
            if (outcome == RecoveryOutcome::NeedsSupport) {
                PendingRun unverified = run;
                if (unverified.problem.empty()) unverified.problem = "giornale cambiato durante il controllo";
                logged.Ask(NeedsSupportText(unverified), MB_OK);
                log.Line(L"esito: da verificare dall'assistenza, nulla modificato");
                log.Flush();
                clear = false;
                continue;
            }
            if (outcome == RecoveryOutcome::Cleared) continue;
            logged.Ask(RecoveryOutcomeText(run, outcome), MB_OK);
            log.Line(outcome == RecoveryOutcome::AsBefore  ? L"esito: ripristinato, Programmi Morva come prima"
                     : outcome == RecoveryOutcome::AsAfter ? L"esito: aggiornamento completato"
                                                           : L"esito: da verificare, ripristino non completato");
            log.Flush();
            if (outcome == RecoveryOutcome::Incomplete) return false;
        }
        return clear;
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return false;
    }
}

}  // namespace sorvane
