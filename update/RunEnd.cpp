#include "RunEnd.h"

#include "AcquireProgramsControl.h"
#include "HolderWatch.h"
#include "AddedFiles.h"
#include "BackupArchive.h"
#include "Error.h"
#include "FileSystem.h"
#include "Finalization.h"
#include "InstalledList.h"
#include "Manifest.h"
#include "ProductRecords.h"
#include "ReleaseCheck.h"
#include "RunKinds.h"
#include "ScopeExit.h"
#include "Undo.h"

namespace sorvane {

bool ClosingMoves::MoveBackupIntoProduct(const std::wstring& morvaFolder, const std::wstring& backupFolder,
                                         Operator& op, std::wstring* failedFile) {
    return sorvane::MoveBackupIntoProduct(morvaFolder, backupFolder, op, failedFile);
}

bool ClosingMoves::RebuildBackupFromArchive(const std::wstring& archiverPath, const std::wstring& archivePath,
                                            const std::wstring& backupFolder) {
    return sorvane::RebuildBackupFromArchive(archiverPath, archivePath, backupFolder);
}

namespace {

// The journal as it is on the disk: the end of a run decides from nothing
// else. A journal this program wrote always reads; one that does not is
// never acted on.
JournalState ReadBack(const Journal& journal) {
    std::string problem;
    std::optional<JournalState> state = journal.Read(&problem);
    if (!state) ThrowError(ERROR_INVALID_DATA, L"giornale dell'aggiornamento: " + Widen(problem));
    return std::move(*state);
}

// The run's places, as its journal names them.
struct RunPlaces {
    std::wstring morvaFolder, runFolder, backupFolder, archivePath;
};

// The places follow from the stamp, in the product folder as this program
// spells it (the journal was checked to be of that product).
RunPlaces PlacesOf(const JournalState& state, const std::wstring& morvaFolder) {
    const FileSystem fs;
    RunPlaces places;
    places.morvaFolder = morvaFolder;
    places.runFolder = morvaFolder + state.stamp;
    places.backupFolder = fs.BuildPath(places.runFolder, names::kBackupFolder);
    places.archivePath = morvaFolder + state.stamp + names::kArchiveSuffix;
    return places;
}

// Tells of the files at added paths that a rollback left where they are.
void TellKeptFiles(const std::vector<std::wstring>& kept, const RunEndTools& tools) {
    if (kept.empty()) return;
    for (const std::wstring& file : kept) tools.log.Line(L"non tolto, contenuto diverso da quello installato: " + file);
    tools.op.Ask(KeptAddedFilesText(kept), MB_OK);
}

// Once the journal says the run is over, its folder goes, the journal last
// (durability rule 5); a folder that will not go is shown, the run's outcome
// stands, and the next start removes it.
void RemoveRunFolder(const RunPlaces& places, Operator& op) {
    try {
        DeleteRunFolder(places.runFolder);
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
    }
}

// Moves the old files back. A file that another program holds is shown in
// the locked-file window, with who holds it, and tried again once a second,
// until it moves or the operator gives up.
bool MoveBackWaiting(const RunPlaces& places, const RunEndTools& tools) {
    bool shown = false;
    ScopeExit closeWindow([&] {
        if (shown) tools.op.EndLockedFileWait();
    });
    HolderWatch holders(places.morvaFolder, tools.runToken);
    for (;;) {
        std::wstring failedFile;
        if (tools.moves.MoveBackupIntoProduct(places.morvaFolder, places.backupFolder, tools.op, &failedFile))
            return true;
        // A failure that names no file is no held file to wait for.
        if (failedFile.empty()) return false;
        shown = true;
        tools.op.ShowHolders(holders.Look(failedFile), holders.CloseAsked());
        const WaitAnswer answer = tools.op.WaitOnLockedFile(failedFile, kRetryMilliseconds);
        if (answer == WaitAnswer::Closed) return false;
        if (answer == WaitAnswer::AskToClose && !holders.AskToClose(tools.op.CloseMinutes()))
            tools.op.Note(kCloseRequestNotWritten);
        if (answer == WaitAnswer::GiveUp)
            return tools.moves.MoveBackupIntoProduct(places.morvaFolder, places.backupFolder, tools.op, nullptr);
    }
}

}  // namespace

std::optional<UpdateOutcome> CompleteClosingMove(Journal& journal, const RunEndTools& tools) {
    const JournalState state = ReadBack(journal);
    const RunPlaces places = PlacesOf(state, tools.morvaFolder);
    // Durability rule 1: the line is through before the first file moves;
    // rule 7: every file integration wrote is on the disk before it.
    if (state.LastStep() != Step::FinalizeMove) journal.Record(Step::FinalizeMove);
    if (!tools.moves.MoveBackupIntoProduct(places.morvaFolder, places.backupFolder, tools.op, nullptr))
        return std::nullopt;
    // A release known to the run is checked whole before the run may say
    // it installed it; one that is not as published is rolled back.
    const std::optional<InstalledManifest> expected = ReadExpectedRelease(places.runFolder);
    if (expected) {
        const ULONGLONG began = GetTickCount64();
        const ReleaseCheck check = CheckInstalledRelease(places.morvaFolder, *expected);
        tools.log.Line(L"verificati i " + std::to_wstring(expected->manifest.files.size()) +
                       L" file della versione installata (" + std::to_wstring(check.hashed) + L" letti per intero) in " +
                       std::to_wstring(GetTickCount64() - began) + L" ms");
        if (!check.Ok()) {
            for (const std::wstring& file : check.missing) tools.log.Line(L"mancante dopo l'installazione: " + file);
            for (const std::wstring& file : check.altered) tools.log.Line(L"diverso dopo l'installazione: " + file);
            tools.log.Flush();
            tools.op.Ask(ReleaseNotInstalledText(check), MB_OK);
            return std::nullopt;
        }
    }
    // The package now installed is the one an older one may not replace:
    // its record is on the disk before the journal says the run is over
    // (durability rule 3). When it cannot be written the journal stays
    // open-ended, and the next start writes it as it completes the run.
    try {
        EndAsKindDoes(state, places.morvaFolder);
        if (expected)
            WriteInstalledManifest(places.morvaFolder, RecordInstalledFiles(places.morvaFolder, expected->manifest));
        else if (state.kind == RunKind::Undo)
            PutBackRecordOf(places.morvaFolder, places.morvaFolder + state.package);
        else
            RemoveInstalledManifest(places.morvaFolder);
        PlaceInstalledList(places.runFolder, places.archivePath);
        PlaceRecordBeforeRun(places.runFolder, places.archivePath);
        RaiseSequence(places.morvaFolder, state.order.sequence);
        journal.RecordFinished(Outcome::Updated);
    } catch (const RuntimeError& error) {
        tools.op.Ask(error.Text(), MB_OK);
        journal.Close();
        return UpdateOutcome::UpdatedNotRecorded;
    }
    journal.Close();
    RemoveRunFolder(places, tools.op);
    return UpdateOutcome::Updated;
}

UpdateOutcome RollBack(Journal& journal, const RunEndTools& tools) {
    const JournalState state = ReadBack(journal);
    const RunPlaces places = PlacesOf(state, tools.morvaFolder);
    // Once the archive is verified it is the one copy of the old files that
    // nobody can have touched (durability rule 4): after integration began
    // the backup folder holds new files beside old ones, and after a stop
    // anyone may have changed it. So it is rebuilt from the archive, also
    // when a restore move had begun (any part of its renames is a state the
    // rebuilt folder puts in order: rule 2).
    if (state.Has(Step::ArchiveVerified)) {
        journal.Record(Step::Rollback);
        if (!tools.moves.RebuildBackupFromArchive(tools.archiverPath, places.archivePath, places.backupFolder))
            return UpdateOutcome::NeedsAttention;
        // The rebuilt files are on the disk before this line (rule 7).
        journal.Record(Step::RestoreMove);
    } else if (state.Has(Step::IntegrationBegun)) {
        return UpdateOutcome::NeedsAttention;  // never written so: integration follows the verification
    } else if (state.LastStep() != Step::RestoreMove) {
        journal.Record(Step::RestoreMove);
    }
    if (!MoveBackWaiting(places, tools)) return UpdateOutcome::NeedsAttention;
    // Before the closing move no added file had reached the product: what
    // lies at an added path then is somebody else's.
    if (state.Has(Step::FinalizeMove))
        TellKeptFiles(RemoveAddedFiles(places.runFolder, places.morvaFolder, places.archivePath), tools);
    // Kept, as any archive of a run is; but nothing vouches for its content.
    if (!state.Has(Step::ArchiveVerified) && FileSystem().FileExists(places.archivePath))
        tools.log.Line(L"archivio di salvataggio non verificato: " + places.archivePath);
    journal.RecordFinished(Outcome::Restored);
    journal.Close();
    RemoveRunFolder(places, tools.op);
    return UpdateOutcome::Restored;
}

UpdateOutcome EndInterruptedRun(Journal& journal, const RunEndTools& tools) {
    if (ReadBack(journal).LastStep() == Step::FinalizeMove) {
        if (const std::optional<UpdateOutcome> completed = CompleteClosingMove(journal, tools)) return *completed;
    }
    return RollBack(journal, tools);
}

}  // namespace sorvane
