#include "Recovery.h"

#include <algorithm>

#include "AcquireProgramsControl.h"
#include "AddedFiles.h"
#include "BackupArchive.h"
#include "Error.h"
#include "FileSystem.h"
#include "Finalization.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "RunLog.h"
#include "RunPlan.h"

namespace sorvane {

const wchar_t* const kLiveRunText =
    L"Un altro aggiornamento dei Programmi Morva è in corso su questa cartella.\r\n"
    L"Attendere che termini prima di procedere.";

ProductRuns FindProductRuns(const std::wstring& morvaFolder, const std::wstring& ownRunFolder) {
    const FileSystem fs;
    ProductRuns runs;
    if (!fs.FolderExists(morvaFolder)) return runs;
    for (const Folder& folder : fs.GetFolder(morvaFolder).SubFolders()) {
        const std::wstring name = folder.Name();
        // Only what is surely one of our run folders is ever looked into.
        if (!IsRunStamp(name) || !fs.FolderExists(fs.BuildPath(folder.Path(), names::BackupFolder)))
            continue;
        if (!ownRunFolder.empty() && NamesEqualIgnoringCase(folder.Path(), ownRunFolder)) continue;
        const std::wstring journal = fs.BuildPath(folder.Path(), kJournalName);
        PendingRun run{folder.Path(), name, fs.FileExists(journal)};
        if (run.hasJournal) {
            if (JournalHeld(journal)) {
                runs.liveRun = true;
                continue;
            }
            if (ReadJournal(journal).Finished()) continue;
        }
        runs.pending.push_back(run);
    }
    // Stamps sort by time.
    std::sort(runs.pending.begin(), runs.pending.end(),
              [](const PendingRun& a, const PendingRun& b) { return a.stamp < b.stamp; });
    return runs;
}

namespace {

// The closing move of a recovery. A file that another program holds is shown
// in the locked-file window and tried again once a second, until it moves or
// the operator gives up.
bool MoveBackWaiting(const std::wstring& morvaFolder, const std::wstring& backupFolder,
                     Operator& op) {
    struct WindowCloser {
        Operator& op;
        bool shown = false;
        ~WindowCloser() {
            if (shown) op.EndLockedFileWait();
        }
    } closer{op};
    for (;;) {
        std::wstring failedFile;
        if (MoveBackupIntoProduct(morvaFolder, backupFolder, op, &failedFile)) return true;
        closer.shown = true;
        const WaitAnswer answer = op.WaitOnLockedFile(failedFile, kRetryMilliseconds);
        if (answer == WaitAnswer::Closed) return false;
        if (answer == WaitAnswer::GiveUp)
            return MoveBackupIntoProduct(morvaFolder, backupFolder, op, nullptr);
    }
}

// The last step of the run, or of an earlier recovery that went on with it;
// the lines that only mark a recovery's start or its failure are skipped.
std::string LastRunStep(const JournalState& state) {
    for (auto it = state.steps.rbegin(); it != state.steps.rend(); ++it)
        if (*it != step::RecoveryBegun && *it != step::RecoveryIncomplete) return *it;
    return std::string();
}

void DeleteRunFolder(const std::wstring& runFolder) {
    const FileSystem fs;
    try {
        if (fs.FolderExists(runFolder)) fs.DeleteFolder(runFolder, /*force*/ true);
    } catch (const RuntimeError&) {
        // The product is in order and the journal says so; a leftover folder
        // only takes room.
    }
}

}  // namespace

RecoveryOutcome RecoverRun(const PendingRun& run, const std::wstring& morvaFolder,
                           const std::wstring& archiverPath, Operator& op) {
    const FileSystem fs;
    const std::wstring journalPath = fs.BuildPath(run.runFolder, kJournalName);
    const JournalState state = ReadJournal(journalPath);
    std::optional<Journal> journal = Journal::Resume(journalPath);
    if (!journal) return RecoveryOutcome::Incomplete;  // taken by another program meanwhile
    journal->Record(step::RecoveryBegun);

    const std::wstring backup = fs.BuildPath(run.runFolder, names::BackupFolder);
    const std::wstring archive =
        state.archive.empty() ? morvaFolder + run.stamp + names::ArchiveSuffix : state.archive;
    const std::string last = LastRunStep(state);

    auto incomplete = [&] {
        journal->Record(step::RecoveryIncomplete);
        return RecoveryOutcome::Incomplete;
    };

    op.SetStatus(L"Ripristino Aggiornamento");
    bool rollback = last == step::IntegrationBegun || last == step::Rollback;
    if (last == step::FinalizeMove) {
        // The new files were going in: finish the move when it can be done.
        if (MoveBackupIntoProduct(morvaFolder, backup, op, nullptr)) {
            for (const std::string& s : state.steps)
                if (s.rfind(std::string(step::Published) + " ", 0) == 0)
                    WriteLastInstalled(morvaFolder, std::stoll(s.substr(std::string(step::Published).size() + 1)));
            journal->Record(std::string(step::Finished) + " updated");
            journal->Close();
            DeleteRunFolder(run.runFolder);
            op.SetStatus(L"Finalizzazione Aggiornamento Terminata");
            return RecoveryOutcome::AsAfter;
        }
        rollback = true;
    }
    if (rollback) {
        journal->Record(step::Rollback);
        if (!state.Has(step::ArchiveVerified) ||
            !RebuildBackupFromArchive(archiverPath, archive, backup))
            return incomplete();
        journal->Record(step::RestoreMove);
    } else if (last != step::RestoreMove) {
        journal->Record(step::RestoreMove);
    }
    if (!MoveBackWaiting(morvaFolder, backup, op)) return incomplete();
    RemoveAddedFiles(run.runFolder, morvaFolder);
    // An archive that was never verified holds nothing anyone can trust.
    if (!state.Has(step::ArchiveVerified) && fs.FileExists(archive))
        fs.DeleteFile(archive, /*force*/ true);
    journal->Record(std::string(step::Finished) + " restored");
    journal->Close();
    DeleteRunFolder(run.runFolder);
    op.SetStatus(L"Ripristino Aggiornamento Terminato");
    return RecoveryOutcome::AsBefore;
}

std::wstring PendingRunQuestion(const PendingRun& run) {
    return L"L'aggiornamento dei Programmi Morva del " + RunStampForOperator(run.stamp) +
           L" non è terminato.\r\nI Programmi Morva vanno rimessi in ordine prima di procedere.\r\n"
           L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete.\r\n\r\n"
           L"Confermi il ripristino?";
}

std::wstring RunWithoutJournalText(const PendingRun& run) {
    return L"La cartella " + run.runFolder +
           L"\r\nè di un aggiornamento dei Programmi Morva non terminato, ma non contiene il "
           L"giornale dell'aggiornamento.\r\nNon viene modificata: rivolgersi all'assistenza Karvel.";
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
        for (const PendingRun& run : runs.pending) {
            if (!run.hasJournal) {
                op.Ask(RunWithoutJournalText(run), MB_OK);
                continue;
            }
            if (op.Ask(PendingRunQuestion(run), MB_YESNO | MB_DEFBUTTON2) != IDYES) return false;
            // The steps go on the interrupted run's own log.
            RunLog log(morvaFolder + run.stamp + L".log");
            log.Line(L"ripristino dell'aggiornamento interrotto (" + run.runFolder + L")");
            LoggedOperator logged(op, log);
            RecoveryOutcome outcome = RecoveryOutcome::Incomplete;
            try {
                outcome = RecoverRun(run, morvaFolder, archiverPath, logged);
            } catch (const RuntimeError& error) {
                logged.Ask(error.Text(), MB_OK);
            }
            op.ShowProgress(false);
            logged.Ask(RecoveryOutcomeText(run, outcome), MB_OK);
            log.Line(outcome == RecoveryOutcome::AsBefore  ? L"esito: ripristinato, Programmi Morva come prima"
                     : outcome == RecoveryOutcome::AsAfter ? L"esito: aggiornamento completato"
                                                           : L"esito: da verificare, ripristino non completato");
            log.Flush();
            if (outcome == RecoveryOutcome::Incomplete) return false;
        }
        return true;
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return false;
    }
}

}  // namespace sorvane
