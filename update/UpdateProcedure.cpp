#include "UpdateProcedure.h"

#include <exception>

#include "AcquireProgramsControl.h"
#include "AddedFiles.h"
#include "BackupArchive.h"
#include "CopyCheck.h"
#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Finalization.h"
#include "FreeSpace.h"
#include "InstalledList.h"
#include "RunHistory.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "PackageDownload.h"
#include "PackageExtraction.h"
#include "ProductRecords.h"
#include "ReleaseCheck.h"
#include "Sha256.h"
#include "RunKinds.h"
#include "Undo.h"

namespace sorvane {

// ---- the real phases ---------------------------------------------------------------

SmallServerFile UpdatePhases::FetchServerFile(const std::wstring& name, std::uint64_t sizeCap) {
    return FetchSmallServerFile(ftp_, ftpConnected_, name, sizeCap);
}
bool UpdatePhases::DownloadedPackageIsCurrent(const RunPlan& plan) {
    return sorvane::DownloadedPackageIsCurrent(ftp_, ftpConnected_, plan);
}
bool UpdatePhases::AccessFtpServer(const RunPlan& plan, Operator& op) {
    return sorvane::AccessFtpServer(ftp_, ftpConnected_, plan, op);
}
bool UpdatePhases::DownloadPackage(const RunPlan& plan, Operator& op) {
    PackageChecks checks;
    if (indexed_) {
        const ChannelEntry entry = *indexed_;
        checks.expectedLength = entry.length;
        checks.wholePackageOk = [entry](const std::wstring& packagePath) {
            return File(packagePath).Size() == static_cast<std::uint64_t>(entry.length) &&
                   HashFile(packagePath) == entry.sha256;
        };
    }
    return sorvane::DownloadPackage(ftp_, plan, op, checks);
}
bool UpdatePhases::ExtractPackage(const RunPlan& plan, Operator& op) {
    return sorvane::ExtractPackage(plan, op);
}
ReleaseAssembly UpdatePhases::CompareWithRelease(const RunPlan& plan, const ManifestReference& manifest,
                                                 Operator& op) {
    return sorvane::CompareWithRelease(ftp_, plan, manifest, op);
}
void UpdatePhases::AssembleRelease(const RunPlan& plan, ReleaseAssembly& release, Operator& op) {
    sorvane::AssembleRelease(ftp_, plan, release, op);
}
ReleaseAssembly UpdatePhases::AssembleRepair(const RunPlan& plan, const InstalledManifest& record,
                                             const std::vector<std::wstring>& files, Operator& op) {
    return sorvane::AssembleRepair(ftp_, plan, record, files, op);
}
bool UpdatePhases::ExtractArchiveToRestore(const RunPlan& plan, Operator& op) {
    return sorvane::ExtractArchiveToRestore(plan, op);
}
bool UpdatePhases::CheckFreeSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) {
    return sorvane::CheckFreeSpace(plan, aside, op);
}
bool UpdatePhases::CheckUndoSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) {
    return sorvane::CheckUndoSpace(plan, aside, op);
}
bool UpdatePhases::AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>& aside,
                                          Operator& op) {
    return sorvane::AcquireProgramsControl(plan, aside, op);
}
bool UpdatePhases::ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                                           const std::function<void()>& archiveWritten,
                                           std::vector<ArchivedFile>& archived) {
    return sorvane::ArchiveReplacedPrograms(plan, op, archiveWritten, &archived);
}
IntegrationResult UpdatePhases::IntegrateUpdate(const RunPlan& plan, Operator& op,
                                                const std::function<void()>& integrationBegins) {
    return sorvane::IntegrateUpdate(plan, op, integrationBegins);
}

// ---- the procedure -----------------------------------------------------------------

bool RunStep(Operator& op, const std::function<bool()>& work) {
    try {
        return work();
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
    } catch (const std::exception& error) {
        op.Ask(Widen(error.what()), MB_OK);
    }
    return false;
}

bool RunPhase(Operator& op, Phase phase, const std::function<bool()>& work) {
    op.PhaseBegins(phase);
    return RunStep(op, work);
}

namespace {

// The files below `folder`, with the sizes its listing gives, into the log.
void LogFiles(RunLog& log, const std::wstring& what, const std::wstring& folder) {
    WalkTree(folder, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        if (!entry.folder) log.Line(what + entry.relative + L" (" + std::to_wstring(entry.listed.size) + L" byte)");
        return WalkNext::Continue;
    });
}

// The scratch folder goes once the run has ended either way; a folder that
// will not go is shown, and the run's outcome stands.
void RemoveScratchFolder(const RunPlan& plan, Operator& op) {
    RunStep(op, [&] {
        const FileSystem fs;
        if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolderTree(plan.TempFolder);
        return true;
    });
}

class Run {
public:
    Run(const RunPlan& plan, RunKindSteps& kind, UpdatePhases& phases, Operator& op, RunLog& log)
        : plan_(plan), kind_(kind), phases_(phases), op_(op), log_(log) {}

    UpdateOutcome Go() {
        bool ok = FileSystem().FolderExists(plan_.MorvaFolder) &&
                  RunStep(op_, [&] { return kind_.GetNewFiles(plan_, phases_, op_, log_); });
        if (ok) ok = RunPhase(op_, Phase::FreeSpaceCheck, [&] { return kind_.CheckFreeSpace(plan_, phases_, op_); });
        if (ok) ok = RunStep(op_, [&] { return BeginJournal(); });
        if (ok) ok = RunPhase(op_, Phase::ProgramsControl, [&] { return kind_.MoveAside(plan_, phases_, op_); });
        if (ok) ok = Archive();
        if (ok) ok = Integrate();
        if (ok) ok = RunStep(op_, [&] { return ListInstalledFiles(); });
        if (ok) {
            if (const std::optional<UpdateOutcome> finished = Finish()) return Ended(*finished);
        }
        return Ended(Restore());
    }

private:
    UpdateOutcome Ended(UpdateOutcome outcome) {
        log_.Line(OutcomeLine(outcome));
        log_.Flush();
        return outcome;
    }

    RunEndTools Tools() { return {plan_.MorvaFolder, plan_.ArchiverPath(), phases_, op_, log_, plan_.RunToken}; }

    // Everything the end of the run needs is in the journal before the
    // first file moves (durability rule 1).
    bool BeginJournal() {
        inputs_ = kind_.Inputs(plan_);
        journal_ = Journal::Begin(plan_, inputs_, &runFolderCreated_);
        inputs_.order = journal_.Order();
        if (const std::optional<InstalledManifest> expected = kind_.ExpectedRelease())
            WriteExpectedRelease(plan_.RunFolder, *expected);
        KeepRecordBeforeRun(plan_.MorvaFolder, plan_.RunFolder);
        journal_.Record(Step::MovingAside);
        return true;
    }

    bool Archive() {
        const bool ok = RunPhase(op_, Phase::Archive, [&] {
            return phases_.ArchiveReplacedPrograms(
                plan_, op_, [&] { journal_.Record(Step::ArchiveWritten); }, archived_);
        });
        if (!ok) return false;
        return RunStep(op_, [&] {
            journal_.Record(Step::ArchiveVerified);
            // The backup folder holds exactly the replaced files now.
            LogFiles(log_, L"sostituito: ", FileSystem().GetFolder(plan_.BackupFolder).Path());
            log_.Flush();
            return true;
        });
    }

    bool Integrate() {
        return RunPhase(op_, Phase::Integration, [&] {
            IntegrationResult& result = integration_;
            result = phases_.IntegrateUpdate(plan_, op_, [&] {
                WriteAddedList(plan_);
                journal_.Record(Step::IntegrationBegun);
                LogAddedFiles();
            });
            if (!result.ok || !CopiesHoldWhatWasChecked()) return false;
            kind_.AfterIntegration(plan_, log_);
            return true;
        });
    }

    // Every copy holds what the statement the run trusts says of it
    // (CopyCheck.h), or the run goes back before the closing move.
    bool CopiesHoldWhatWasChecked() {
        const std::optional<ExpectedContents> expected = kind_.ExpectedCopies(log_);
        if (!expected) return true;
        const std::optional<CopyMismatch> mismatch = FindCopyMismatch(*expected, integration_.copied);
        if (!mismatch) {
            log_.Line(L"file installati controllati uno per uno: " + std::to_wstring(integration_.copied.size()));
            return true;
        }
        op_.Note(L"motivo: " + mismatch->relative + L": " + mismatch->how);
        op_.SetStatus(L"Errore in Integrazione Aggiornamento");
        op_.Ask(CopyMismatchText(expected->Statement(), *mismatch), MB_OK);
        return false;
    }

    // What the run installs, for its undo: written into the run folder
    // before the closing move, placed beside the archive after it.
    bool ListInstalledFiles() {
        // An undo of an undo records no publication time in its list: the
        // package it brings back is the undone one's list's. The sizes and
        // digests are the ones the integration took as it copied.
        InstalledList head;
        head.kind = inputs_.kind;
        head.package = inputs_.package;
        head.published = inputs_.reinstatedPackage.empty() ? inputs_.published : std::nullopt;
        head.packageSha256 = kind_.PackageSha256();
        head.undonePackage = inputs_.undonePackage;
        head.order = inputs_.order;
        for (const ArchivedFile& file : archived_)
            head.archived.push_back({file.relative, file.digest.size, HexOf(file.digest.sha256)});
        // What this product folder has seen, kept here too: a deleted
        // record of it does not lower it (RunHistory.h).
        const SeenVersions seen =
            HighestSeenVersions(plan_.MorvaFolder, ReadRunHistory(plan_.MorvaFolder, CurrentPublicationTime()));
        if (seen.root > 0 || seen.index) head.versions = seen;
        WriteInstalledList(plan_, head, integration_.copied);
        return true;
    }

    // Empty when the closing move failed: the run then rolls back.
    std::optional<UpdateOutcome> Finish() {
        op_.PhaseBegins(Phase::Finalization);
        op_.SetStatus(L"Finalizzazione Aggiornamento");
        std::optional<UpdateOutcome> outcome;
        const bool ended = RunStep(op_, [&] {
            outcome = CompleteClosingMove(journal_, Tools());
            return outcome.has_value();
        });
        if (!ended) {
            op_.SetStatus(L"Errore in Finalizzazione Aggiornamento");
            return std::nullopt;
        }
        if (*outcome == UpdateOutcome::Updated) {
            RemoveScratchFolder(plan_, op_);
            op_.SetStatus(L"Finalizzazione Aggiornamento Terminata");
            op_.SetStatus(L"");
        }
        return outcome;
    }

    UpdateOutcome Restore() {
        op_.PhaseBegins(Phase::Restore);
        op_.SetStatus(L"Ripristino Aggiornamento");
        UpdateOutcome outcome = UpdateOutcome::NeedsAttention;
        if (journal_.IsOpen()) {
            RunStep(op_, [&] {
                outcome = RollBack(journal_, Tools());
                return true;
            });
            journal_.Close();
        } else {
            // Without a journal nothing was moved aside. A folder of the
            // run's stamp that this run did not make is another run's and is
            // not touched.
            RunStep(op_, [&] {
                if (runFolderCreated_ && FileSystem().FolderExists(plan_.RunFolder)) DeleteRunFolder(plan_.RunFolder);
                return true;
            });
            outcome = UpdateOutcome::Restored;
        }
        if (outcome == UpdateOutcome::Restored) RemoveScratchFolder(plan_, op_);
        op_.SetStatus(outcome == UpdateOutcome::Restored ? L"Ripristino Aggiornamento Terminato"
                                                         : L"Errore in Ripristino Aggiornamento");
        return outcome;
    }

    void LogAddedFiles() {
        for (const AddedEntry& entry : ReadAddedList(plan_.RunFolder).value_or(std::vector<AddedEntry>())) {
            if (entry.folder) continue;
            std::wstring size;
            try {
                size = L" (" + std::to_wstring(File(FileSystem().BuildPath(plan_.UpdatingUnzippedFolder, entry.relative)).Size()) + L" byte)";
            } catch (const RuntimeError&) {
            }
            log_.Line(L"aggiunto: " + entry.relative + size);
        }
        log_.Flush();
    }

    const RunPlan& plan_;
    RunKindSteps& kind_;
    UpdatePhases& phases_;
    Operator& op_;
    RunLog& log_;
    JournalInputs inputs_;
    Journal journal_;
    bool runFolderCreated_ = false;
    std::vector<ArchivedFile> archived_;  // the verified archive's files, for the list
    IntegrationResult integration_;  // its files' hashes make the installed list
};

}  // namespace

UpdateOutcome RunUpdate(const RunPlan& plan, RunKindSteps& kind, UpdatePhases& phases, Operator& op,
                        RunLog& log) {
    return Run(plan, kind, phases, op, log).Go();
}

std::wstring OutcomeLine(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Updated: return L"esito: aggiornato";
    case UpdateOutcome::Restored: return L"esito: non aggiornato, Programmi Morva come prima";
    case UpdateOutcome::UpdatedNotRecorded:
        return L"esito: aggiornato, ma il pacchetto installato non è stato registrato (riproposto al prossimo avvio)";
    case UpdateOutcome::NeedsAttention:
        break;
    }
    return L"esito: da verificare, ripristino non completato (riproposto al prossimo avvio)";
}

bool HasDownloadedPackage(const RunPlan& plan) {
    return FileSystem().FileExists(plan.PackagePath());
}

std::wstring NewRunStamp(const std::wstring& morvaFolder) {
    const FileSystem fs;
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME time;
    SystemTimeToFileTime(&now, &time);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    for (int second = 0;; ++second) {
        ULARGE_INTEGER t = ticks;
        t.QuadPart += static_cast<ULONGLONG>(second) * 10000000ull;
        const FILETIME ft{t.LowPart, t.HighPart};
        SYSTEMTIME st;
        FileTimeToSystemTime(&ft, &st);
        const std::wstring stamp = MakeRunStamp(st);
        if (IsFreeRunStamp(morvaFolder, stamp) && !fs.FileExists(morvaFolder + stamp + L".log"))
            return stamp;
    }
}

bool IsFreeRunStamp(const std::wstring& morvaFolder, const std::wstring& stamp) {
    const FileSystem fs;
    return !fs.FileExists(morvaFolder + stamp + names::kArchiveSuffix) &&
           !fs.FileExists(InstalledListPathFor(morvaFolder + stamp + names::kArchiveSuffix)) &&
           !fs.FolderExists(morvaFolder + stamp) && !fs.FileExists(morvaFolder + stamp);
}

std::wstring ClosingMessage(UpdateOutcome outcome) {
    return outcome == UpdateOutcome::Updated ? L"Procedura terminata"
                                             : L"Procedura terminata non correttamente";
}

}  // namespace sorvane
