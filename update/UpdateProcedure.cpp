#include "UpdateProcedure.h"

#include <exception>

#include "AcquireProgramsControl.h"
#include "AddedFiles.h"
#include "BackupArchive.h"
#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Finalization.h"
#include "FreeSpace.h"
#include "InstalledList.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "PackageSignature.h"
#include "PackageDownload.h"
#include "PackageExtraction.h"
#include "Undo.h"

namespace sorvane {

// ---- the real phases ---------------------------------------------------------------

bool UpdatePhases::DownloadedPackageIsCurrent(const RunPlan& plan) {
    return sorvane::DownloadedPackageIsCurrent(ftp_, ftpConnected_, plan);
}
bool UpdatePhases::AccessFtpServer(const RunPlan& plan, Operator& op) {
    return sorvane::AccessFtpServer(ftp_, ftpConnected_, plan, op);
}
bool UpdatePhases::DownloadPackage(const RunPlan& plan, Operator& op) {
    PackageChecks checks;
    if (packageKey_) {
        const PublicKey key = *packageKey_;
        checks.signatureSizeCap = kMaxSignatureFileBytes;
        checks.signedLength = [key](const std::wstring& sigPath) -> std::optional<long long> {
            return SignedPackageLength(sigPath, key);
        };
        checks.wholePackageOk = [key, &plan](const std::wstring& packagePath) {
            return CheckPackageSignature(packagePath, SignaturePathFor(packagePath), plan.PackageName, key).Ok();
        };
    }
    return sorvane::DownloadPackage(ftp_, plan, op, checks);
}
bool UpdatePhases::ExtractPackage(const RunPlan& plan, Operator& op) {
    return sorvane::ExtractPackage(plan, op);
}
bool UpdatePhases::CheckFreeSpace(const RunPlan& plan, Operator& op) {
    return sorvane::CheckFreeSpace(plan, op);
}
bool UpdatePhases::AcquireProgramsControl(const RunPlan& plan, Operator& op) {
    return sorvane::AcquireProgramsControl(plan, op);
}
bool UpdatePhases::ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                                           const std::function<void()>& archiveWritten) {
    return sorvane::ArchiveReplacedPrograms(plan, op, archiveWritten);
}
IntegrationResult UpdatePhases::IntegrateUpdate(const RunPlan& plan, Operator& op,
                                                const std::function<void()>& integrationBegins) {
    return sorvane::IntegrateUpdate(plan, op, integrationBegins);
}
bool UpdatePhases::MoveBackupIntoProduct(const RunPlan& plan, Operator& op) {
    return sorvane::MoveBackupIntoProduct(plan.MorvaFolder, plan.BackupFolder, op);
}
bool UpdatePhases::RebuildBackupFromArchive(const RunPlan& plan) {
    return sorvane::RebuildBackupFromArchive(plan.ArchiverPath(), plan.ArchiveZipPath,
                                             plan.BackupFolder);
}

// ---- the procedure -----------------------------------------------------------------

namespace {

// Runs one phase; a run-time error raised inside it is shown to the operator
// once and counts as a failed phase.
template <typename Phase>
bool RunPhase(Operator& op, Phase&& phase) {
    try {
        return phase();
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
    } catch (const std::exception& error) {
        op.Ask(Widen(error.what()), MB_OK);
    }
    return false;
}

// The run folder and the scratch folder go once the journal is finished; a
// folder that will not go is shown, and the run's outcome stands.
void RemoveFoldersAfterRun(const RunPlan& plan, Operator& op) {
    RunPhase(op, [&] {
        RemoveRunFolders(plan);
        return true;
    });
}

// The files below `folder`, with the sizes its listings give, into the log.
void LogFiles(RunLog& log, const std::wstring& what, const std::wstring& folder,
              const std::wstring& relative) {
    const FolderListing listing = Folder(folder).List();
    for (const ListedEntry& file : listing.files)
        log.Line(what + relative + file.name + L" (" + std::to_wstring(file.size) + L" byte)");
    for (const ListedEntry& sub : listing.folders)
        LogFiles(log, what, FileSystem().BuildPath(folder, sub.name), relative + sub.name + L"\\");
}

class Run {
public:
    Run(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog* log, const UndoPlan* undo)
        : plan_(plan), phases_(phases), op_(op), log_(log ? *log : noLog_), undo_(undo) {}

    UpdateOutcome Go() {
        // An undo needs no server: its "package" is the archive it puts back.
        bool ok = undo_ ? FileSystem().FolderExists(plan_.MorvaFolder) : GetPackage();
        if (ok && !undo_ && phases_.PackageKey()) ok = Begin(Phase::SignatureCheck, [&] { return CheckSignature(); });
        if (ok) ok = Begin(undo_ ? Phase::ArchiveExtraction : Phase::Extraction, [&] {
            return undo_ ? ExtractUndoArchive(plan_, *undo_, op_) : phases_.ExtractPackage(plan_, op_);
        });
        // Held unchanged from the check until the archiver has read it.
        signature_.package.reset();
        if (ok) ok = Begin(Phase::FreeSpaceCheck, [&] {
            return undo_ ? CheckUndoSpace(plan_, op_) : phases_.CheckFreeSpace(plan_, op_);
        });
        if (ok) ok = RunPhase(op_, [&] { return BeginJournal(); });
        // An undo also moves aside the files the undone update added.
        if (ok) ok = Begin(Phase::ProgramsControl, [&] {
            return phases_.AcquireProgramsControl(undo_ ? MovingAsidePlan(plan_) : plan_, op_);
        });
        if (ok) ok = Archive();
        if (ok) ok = Integrate();
        if (ok) ok = RunPhase(op_, [&] { return ListInstalledFiles(); });
        if (ok) {
            if (const std::optional<UpdateOutcome> finalized = Finalize()) return Ended(*finalized);
            // Part of the new files may be in the product already: only the
            // verified archive still holds all the old ones.
            backupMixed_ = true;
        }
        return Ended(Restore());
    }

private:
    // Tells the log which phase begins, then runs it.
    template <typename PhaseWork>
    bool Begin(Phase phase, PhaseWork&& work) {
        op_.PhaseBegins(phase);
        return RunPhase(op_, std::forward<PhaseWork>(work));
    }

    UpdateOutcome Ended(UpdateOutcome outcome) {
        log_.Line(OutcomeLine(outcome));
        log_.Flush();
        return outcome;
    }

    // What the log tells of the package: the server's own size and time.
    void LogPackage() {
        std::wstring text = L"pacchetto " + plan_.PackagePath();
        if (const std::optional<PackageRecord> record = ReadPackageRecord(plan_))
            text += L", sul server: " + record->ForLog();
        log_.Line(text);
    }

    bool GetPackage() {
        const bool ok = GetPackageFromServerOrScratch();
        if (ok) LogPackage();
        return ok;
    }

    bool GetPackageFromServerOrScratch() {
        if (!FileSystem().FolderExists(plan_.MorvaFolder)) return false;
        // A package left by an earlier run is used again only while the
        // server still holds that very package.
        bool current = false;
        try {
            current = HasDownloadedPackage(plan_) && phases_.DownloadedPackageIsCurrent(plan_);
        } catch (const std::exception&) {
        }
        if (current) return true;
        return Begin(Phase::ServerAccess, [&] { return phases_.AccessFtpServer(plan_, op_); }) &&
               Begin(Phase::Download, [&] { return phases_.DownloadPackage(plan_, op_); });
    }

    bool BeginJournal() {
        // A recovery that completes the update records it as installed too:
        // the journal keeps the publication time (an undo's: the undone
        // package's, with its name and what leaves).
        if (undo_) {
            const UndoInputs inputs = undo_->JournalInputs();
            const std::optional<UndonePackage> undone = undo_->Undone();
            journal_ = Journal::Begin(plan_, undone ? std::optional<std::int64_t>(undone->published) : std::nullopt,
                                      &runFolderCreated_, &inputs);
        } else {
            journal_ = Journal::Begin(plan_, published_, &runFolderCreated_);
        }
        Record(Step::MovingAside);
        return true;
    }

    // Nothing is unpacked that the vendor did not sign for this name, and no
    // package older than the one installed last is installed again. A
    // refused package, its signature and its record go, so they are never
    // used again.
    bool CheckSignature() {
        SignatureCheck check = CheckPackageSignature(
            plan_.PackagePath(), SignaturePathFor(plan_.PackagePath()), plan_.PackageName,
            *phases_.PackageKey());
        if (!check.Ok()) {
            op_.Ask(RefusalMessage(check), MB_OK);
            DiscardPackage();
            return false;
        }
        const LastInstalledRecord record = ReadLastInstalledRecord(plan_.MorvaFolder);
        const std::optional<PublicationTime>& installed = record.installed;
        if (IsOlderThanInstalled(check.published, installed)) {
            check.package.reset();
            op_.Ask(OlderPackageMessage(check.published, *installed), MB_OK);
            DiscardPackage();
            return false;
        }
        // A package an undo took away comes back only when someone says so;
        // it stays in the scratch folder for that.
        if (IsUndone(record, plan_.PackageName, check.published)) {
            if (phases_.Unattended()) {
                op_.Ask(UndonePackageRefusal(plan_.PackageName, check.published), MB_OK);
                return false;
            }
            if (op_.Ask(UndonePackageQuestion(plan_.PackageName, check.published), MB_YESNO | MB_DEFBUTTON2) != IDYES)
                return false;
        }
        log_.Line(L"firma del pacchetto verificata, pubblicato il " + FormatOperatorTime(check.published));
        published_ = check.published;
        signature_ = std::move(check);
        return true;
    }

    void DiscardPackage() {
        const FileSystem fs;
        for (const std::wstring& path :
             {plan_.PackagePath(), SignaturePathFor(plan_.PackagePath()), PackageRecordPath(plan_)}) {
            try {
                if (fs.FileExists(path)) fs.DeleteFile(path, /*force*/ true);
            } catch (const RuntimeError&) {
            }
        }
        if (fs.FolderExists(plan_.UpdatingUnzippedFolder)) {
            try {
                fs.DeleteFolderTree(plan_.UpdatingUnzippedFolder);
            } catch (const RuntimeError&) {
            }
        }
    }

    // A run that never got as far as the journal records nothing.
    void Record(Step step) {
        if (journal_.IsOpen()) journal_.Record(step);
    }

    bool Archive() {
        const bool ok = Begin(Phase::Archive, [&] {
            return phases_.ArchiveReplacedPrograms(plan_, op_, [&] { Record(Step::ArchiveWritten); });
        });
        if (ok) RunPhase(op_, [&] {
            Record(Step::ArchiveVerified);
            // The backup folder holds exactly the replaced files now.
            LogFiles(log_, L"sostituito: ", FileSystem().GetFolder(plan_.BackupFolder).Path(), L"");
            log_.Flush();
            return true;
        });
        return ok && journal_.IsOpen();
    }

    bool Integrate() {
        IntegrationResult& result = integration_;
        const bool ok = Begin(Phase::Integration, [&] {
            result = phases_.IntegrateUpdate(plan_, op_, [&] {
                WriteAddedList(plan_);
                Record(Step::IntegrationBegun);
                backupMixed_ = true;
                LogAddedFiles();
            });
            // What the undone update added is archived; it does not go back.
            if (result.ok && undo_) {
                for (const AddedEntry& entry : undo_->Leaving())
                    if (!entry.folder) log_.Line(L"tolto: " + entry.relative);
                TakeLeavingOutOfBackup(plan_.BackupFolder, undo_->Leaving());
            }
            return result.ok;
        });
        if (result.started) backupMixed_ = true;
        return ok;
    }

    // What the run installs, for its undo: written into the run folder
    // before the closing move, placed beside the archive after it.
    bool ListInstalledFiles() {
        if (!undo_) {
            WriteInstalledList(plan_, RunKind::Update, plan_.PackageName, published_, L"", integration_.copied);
            return true;
        }
        const std::optional<UndonePackage> undone = undo_->Undone();
        WriteInstalledList(plan_, RunKind::Undo, plan_.PackageName,
                           undone ? std::optional<std::int64_t>(undone->published) : std::nullopt,
                           undone ? undone->name : L"", integration_.copied);
        return true;
    }

    // The last-installed record once the closing move has ended: the
    // package installed, or the one an undo took away (or brought back).
    void RecordPackage() {
        if (!undo_) {
            if (published_) WriteLastInstalled(plan_.MorvaFolder, *published_);
            return;
        }
        if (const std::optional<UndonePackage> undone = undo_->Undone()) RecordUndone(plan_.MorvaFolder, *undone);
        if (const std::optional<UndonePackage> back = undo_->Reinstalled()) ClearUndone(plan_.MorvaFolder, *back);
    }

    // Empty when the closing move failed: the run then restores.
    std::optional<UpdateOutcome> Finalize() {
        op_.PhaseBegins(Phase::Finalization);
        op_.SetStatus(L"Finalizzazione Aggiornamento");
        const bool moved = RunPhase(op_, [&] {
            Record(Step::FinalizeMove);
            return phases_.MoveBackupIntoProduct(plan_, op_);
        });
        if (!moved) {
            op_.SetStatus(L"Errore in Finalizzazione Aggiornamento");
            return std::nullopt;
        }
        // The package now installed is the one an older one may not replace.
        // Its record is on the disk before the journal says the run is over;
        // when it cannot be written the journal stays open-ended, and the
        // next start writes it as it completes the run.
        const bool recorded = RunPhase(op_, [&] {
            if (undo_) RemoveLeavingFolders(plan_.MorvaFolder, undo_->Leaving());
            PlaceInstalledList(plan_.RunFolder, plan_.ArchiveZipPath);
            RecordPackage();
            journal_.RecordFinished(Outcome::Updated);
            return true;
        });
        journal_.Close();
        if (!recorded) return UpdateOutcome::UpdatedNotRecorded;
        RemoveFoldersAfterRun(plan_, op_);
        op_.SetStatus(L"Finalizzazione Aggiornamento Terminata");
        op_.SetStatus(L"");
        return UpdateOutcome::Updated;
    }

    UpdateOutcome Restore() {
        op_.PhaseBegins(Phase::Restore);
        op_.SetStatus(L"Ripristino Aggiornamento");
        // Before its run folder a run has moved nothing aside, and a folder
        // of its stamp that it did not make is another run's: nothing of a
        // run folder is touched, only the scratch folder goes.
        if (!runFolderCreated_) {
            RunPhase(op_, [&] {
                const FileSystem fs;
                if (fs.FolderExists(plan_.TempFolder)) fs.DeleteFolderTree(plan_.TempFolder);
                return true;
            });
            op_.SetStatus(L"Ripristino Aggiornamento Terminato");
            return UpdateOutcome::Restored;
        }
        // After a partial integration the backup folder may hold new files
        // beside old ones: it is rebuilt from the verified archive first, so
        // the closing move puts back exactly the old files. When that fails,
        // nothing is moved; the run folder and the archive stay, and the
        // journal has the next start try again.
        bool restored = RunPhase(op_, [&] {
            if (!backupMixed_) return true;
            Record(Step::Rollback);
            return phases_.RebuildBackupFromArchive(plan_);
        });
        if (restored) {
            restored = RunPhase(op_, [&] {
                Record(Step::RestoreMove);
                return phases_.MoveBackupIntoProduct(plan_, op_);
            });
        }
        if (restored && backupMixed_) {
            restored = RunPhase(op_, [&] {
                RemoveAddedFiles(plan_.RunFolder, plan_.MorvaFolder);
                return true;
            });
        }
        if (restored) {
            restored = RunPhase(op_, [&] {
                if (journal_.IsOpen()) journal_.RecordFinished(Outcome::Restored);
                return true;
            });
        }
        journal_.Close();
        if (restored) RemoveFoldersAfterRun(plan_, op_);
        op_.SetStatus(restored ? L"Ripristino Aggiornamento Terminato"
                               : L"Errore in Ripristino Aggiornamento");
        return restored ? UpdateOutcome::Restored : UpdateOutcome::NeedsAttention;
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
    UpdatePhases& phases_;
    Operator& op_;
    RunLog noLog_;
    RunLog& log_;
    Journal journal_;
    bool runFolderCreated_ = false;
    bool backupMixed_ = false;
    IntegrationResult integration_;  // its files' hashes make the installed list
    SignatureCheck signature_;
    std::optional<PublicationTime> published_;
    const UndoPlan* undo_ = nullptr;
};

}  // namespace

UpdateOutcome RunUpdate(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog* log,
                        const UndoPlan* undo) {
    return Run(plan, phases, op, log, undo).Go();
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
