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
#include "Journal.h"
#include "LastInstalled.h"
#include "PackageSignature.h"
#include "PackageDownload.h"
#include "PackageExtraction.h"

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
    Run(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog* log)
        : plan_(plan), phases_(phases), op_(op), log_(log ? *log : noLog_) {}

    UpdateOutcome Go() {
        bool ok = GetPackage();
        if (ok && phases_.PackageKey()) ok = RunPhase(op_, [&] { return CheckSignature(); });
        if (ok) ok = RunPhase(op_, [&] { return phases_.ExtractPackage(plan_, op_); });
        // Held unchanged from the check until the archiver has read it.
        signature_.package.reset();
        if (ok) ok = RunPhase(op_, [&] { return phases_.CheckFreeSpace(plan_, op_); });
        if (ok) ok = RunPhase(op_, [&] { return BeginJournal(); });
        if (ok) ok = RunPhase(op_, [&] { return phases_.AcquireProgramsControl(plan_, op_); });
        if (ok) ok = Archive();
        if (ok) ok = Integrate();
        if (ok) {
            if (Finalize()) return Ended(UpdateOutcome::Updated);
            // Part of the new files may be in the product already: only the
            // verified archive still holds all the old ones.
            backupMixed_ = true;
        }
        return Ended(Restore());
    }

private:
    UpdateOutcome Ended(UpdateOutcome outcome) {
        log_.Line(OutcomeLine(outcome));
        log_.Flush();
        return outcome;
    }

    // What the log tells of the package: the server's own size and time.
    void LogPackage() {
        std::wstring text = L"pacchetto " + plan_.PackagePath();
        std::wstring record = PackageRecord(plan_);
        for (size_t at; (at = record.find(L"\r\n")) != std::wstring::npos;)
            record.replace(at, 2, at + 2 < record.size() ? L", " : L"");
        if (!record.empty()) text += L", sul server: " + record;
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
        return RunPhase(op_, [&] { return phases_.AccessFtpServer(plan_, op_); }) &&
               RunPhase(op_, [&] { return phases_.DownloadPackage(plan_, op_); });
    }

    bool BeginJournal() {
        journal_ = Journal::Begin(plan_);
        // A recovery that completes the update records it as installed too.
        if (published_) Record(std::string(step::Published) + " " + std::to_string(*published_));
        Record(step::MovingAside);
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
        const std::optional<PublicationTime> installed = ReadLastInstalled(plan_.MorvaFolder);
        if (IsOlderThanInstalled(check.published, installed)) {
            check.package.reset();
            op_.Ask(OlderPackageMessage(check.published, *installed), MB_OK);
            DiscardPackage();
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
    void Record(const std::string& stepName) {
        if (journal_.IsOpen()) journal_.Record(stepName);
    }

    bool Archive() {
        const bool ok = RunPhase(op_, [&] {
            return phases_.ArchiveReplacedPrograms(plan_, op_,
                                                   [&] { Record(step::ArchiveWritten); });
        });
        if (ok) RunPhase(op_, [&] {
            Record(step::ArchiveVerified);
            // The backup folder holds exactly the replaced files now.
            LogFiles(log_, L"sostituito: ", FileSystem().GetFolder(plan_.BackupFolder).Path(), L"");
            log_.Flush();
            return true;
        });
        return ok && journal_.IsOpen();
    }

    bool Integrate() {
        IntegrationResult result;
        const bool ok = RunPhase(op_, [&] {
            result = phases_.IntegrateUpdate(plan_, op_, [&] {
                WriteAddedList(plan_);
                Record(step::IntegrationBegun);
                backupMixed_ = true;
                LogAddedFiles();
            });
            return result.ok;
        });
        if (result.started) backupMixed_ = true;
        return ok;
    }

    bool Finalize() {
        op_.SetStatus(L"Finalizzazione Aggiornamento");
        const bool moved = RunPhase(op_, [&] {
            Record(step::FinalizeMove);
            return phases_.MoveBackupIntoProduct(plan_, op_);
        });
        if (!moved) {
            op_.SetStatus(L"Errore in Finalizzazione Aggiornamento");
            return false;
        }
        // The package now installed is the one an older one may not replace.
        RunPhase(op_, [&] {
            if (published_) WriteLastInstalled(plan_.MorvaFolder, *published_);
            Record(std::string(step::Finished) + " updated");
            return true;
        });
        journal_.Close();
        RemoveFoldersAfterRun(plan_, op_);
        op_.SetStatus(L"Finalizzazione Aggiornamento Terminata");
        op_.SetStatus(L"");
        return true;
    }

    UpdateOutcome Restore() {
        op_.SetStatus(L"Ripristino Aggiornamento");
        // After a partial integration the backup folder may hold new files
        // beside old ones: it is rebuilt from the verified archive first, so
        // the closing move puts back exactly the old files. When that fails,
        // nothing is moved; the run folder and the archive stay, and the
        // journal has the next start try again.
        bool restored = RunPhase(op_, [&] {
            if (!backupMixed_) return true;
            Record(step::Rollback);
            return phases_.RebuildBackupFromArchive(plan_);
        });
        if (restored) {
            restored = RunPhase(op_, [&] {
                Record(step::RestoreMove);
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
                Record(std::string(step::Finished) + " restored");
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
        for (const std::wstring& file : ReadAddedFiles(plan_.RunFolder)) {
            std::wstring size;
            try {
                size = L" (" + std::to_wstring(File(FileSystem().BuildPath(plan_.UpdatingUnzippedFolder, file)).Size()) + L" byte)";
            } catch (const RuntimeError&) {
            }
            log_.Line(L"aggiunto: " + file + size);
        }
        log_.Flush();
    }

    const RunPlan& plan_;
    UpdatePhases& phases_;
    Operator& op_;
    RunLog noLog_;
    RunLog& log_;
    Journal journal_;
    bool backupMixed_ = false;
    SignatureCheck signature_;
    std::optional<PublicationTime> published_;
};

}  // namespace

UpdateOutcome RunUpdate(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog* log) {
    return Run(plan, phases, op, log).Go();
}

std::wstring OutcomeLine(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Updated: return L"esito: aggiornato";
    case UpdateOutcome::Restored: return L"esito: non aggiornato, Programmi Morva come prima";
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
    return !fs.FileExists(morvaFolder + stamp + names::ArchiveSuffix) &&
           !fs.FolderExists(morvaFolder + stamp) && !fs.FileExists(morvaFolder + stamp);
}

std::wstring ClosingMessage(UpdateOutcome outcome) {
    return outcome == UpdateOutcome::Updated ? L"Procedura terminata"
                                             : L"Procedura terminata non correttamente";
}

}  // namespace sorvane
