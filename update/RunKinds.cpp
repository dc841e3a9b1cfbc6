#include "RunKinds.h"

#include "AlreadyInstalled.h"
#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "PackageDownload.h"
#include "ReservedNames.h"
#include "ServerIndex.h"
#include "Sha256.h"
#include "SignedText.h"

namespace sorvane {

// ---- an update --------------------------------------------------------------------------

RunRefusal UpdateKind::Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) {
    // Decided before the stamp, the run folder or the scratch folder exist,
    // so a run that has nothing to do leaves no trace in the product but
    // the record of the highest index seen.
    if (phases.TrustedRoot()) {
        const PublicationTime now = CurrentPublicationTime();
        ServerIndexReading reading;
        try {
            reading = ReadServerIndex(phases, plan.MorvaFolder, now);
        } catch (const RuntimeError& error) {
            op.Ask(error.Text(), MB_OK);
            return RunRefusal::Error;
        }
        switch (reading.verdict) {
        case IndexVerdict::Install: break;
        case IndexVerdict::Refused:
            op.Note(L"motivo: " + reading.detail);
            op.Ask(reading.message, MB_OK);
            return RunRefusal::IndexRefused;
        case IndexVerdict::Suspended:
        case IndexVerdict::NotYourTurn:
            nothingToInstall_ = reading.detail;
            op.Ask(reading.message, MB_OK);
            return RunRefusal::NothingToInstall;
        }
        const ChannelEntry& entry = reading.check.entry;
        const std::optional<std::wstring> name = PackageOfTheIndex(plan.PackageName, entry);
        if (!name) {
            op.Ask(NotTheIndexedPackageMessage(plan.PackageName, reading.check.channel, entry.package), MB_OK);
            return RunRefusal::IndexRefused;
        }
        plan.PackageName = *name;
        indexed_ = entry;
        indexLine_ = IndexLogLine(reading.check, now);
        op.SetStatus(IndexStatusText(reading.check, now));
        phases.SetIndexedPackage(entry);
        const bool installedAlready = IsAlreadyInstalled(plan.MorvaFolder, plan.PackageName, entry);
        if (entry.manifest && !installedAlready) {
            const RunRefusal compared = CompareInstalledRelease(plan, phases, op);
            if (compared != RunRefusal::None) return compared;
        }
        if (installedAlready) {
            installed_ = entry;
            if (!op.Attended()) return RunRefusal::AlreadyInstalled;
            // The operator's Yes stands for the confirmation too.
            if (op.Ask(AlreadyInstalledQuestion(plan.PackageName, entry.published), MB_YESNO | MB_DEFBUTTON2) !=
                IDYES)
                return RunRefusal::AlreadyInstalled;
            return RunRefusal::None;
        }
    }
    if (op.Ask(L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?", MB_YESNO | MB_DEFBUTTON2) != IDYES)
        return RunRefusal::NotConfirmed;
    return RunRefusal::None;
}

// The release's manifest, fetched and compared with the product before the
// operator is asked: a product that holds the release already is recorded
// as holding it, and nothing is installed.
RunRefusal UpdateKind::CompareInstalledRelease(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    op.SetStatus(L"Confronto dei Programmi Morva con la versione pubblicata da Karvel");
    try {
        assembly_ = phases.CompareWithRelease(plan, *indexed_->manifest, op);
        if (assembly_->verdict == AssemblyVerdict::Refused) {
            op.Note(L"motivo: " + assembly_->why);
            op.Ask(assembly_->message, MB_OK);
            return RunRefusal::IndexRefused;
        }
        // Every file installed is held against the manifest the index names
        // (CopyCheck.h): without it nothing is installed, not even the package.
        if (assembly_->manifest.files.empty()) {
            op.Note(L"motivo: " + assembly_->why);
            op.Ask(L"Il server FTP di Karvel non ha il manifesto della versione indicata dall'indice degli "
                   L"aggiornamenti, che serve a controllare ogni file installato.\r\nNessun file è stato cambiato: "
                   L"rivolgersi all'assistenza Karvel.",
                   MB_OK);
            return RunRefusal::IndexRefused;
        }
        if (assembly_->verdict != AssemblyVerdict::Compared || assembly_->ChangedCount() > 0) return RunRefusal::None;
        WriteInstalledManifest(plan.MorvaFolder, RecordInstalledFiles(plan.MorvaFolder, assembly_->manifest));
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return RunRefusal::Error;
    }
    installed_ = *indexed_;
    if (op.Attended())
        op.Ask(L"I Programmi Morva sono già quelli della versione pubblicata da Karvel il " +
                   FormatOperatorTime(indexed_->published) + L": nulla da installare.",
               MB_OK);
    return RunRefusal::AlreadyInstalled;
}

void UpdateKind::LogHeader(const RunPlan& plan, RunLog& log) const {
    log.Line(L"file di aggiornamento: " + plan.PackageName + L" dal server " + server_);
    if (!indexLine_.empty()) log.Line(indexLine_);
}

bool UpdateKind::GetPackage(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    // A package left by an earlier run is used again only while the server
    // still holds that very package.
    bool current = false;
    try {
        current = HasDownloadedPackage(plan) && phases.DownloadedPackageIsCurrent(plan);
    } catch (const std::exception&) {
    }
    if (current) return true;
    return RunPhase(op, Phase::ServerAccess, [&] { return phases.AccessFtpServer(plan, op); }) &&
           RunPhase(op, Phase::Download, [&] { return phases.DownloadPackage(plan, op); });
}

namespace {

// A refused package and its record go, so they are never used again; so
// does anything unpacked from it.
void DiscardPackage(const RunPlan& plan) {
    const FileSystem fs;
    for (const std::wstring& path : {plan.PackagePath(), PackageRecordPath(plan)}) {
        try {
            if (fs.FileExists(path)) fs.DeleteFile(path, /*force*/ true);
        } catch (const RuntimeError&) {
        }
    }
    if (fs.FolderExists(plan.UpdatingUnzippedFolder)) {
        try {
            fs.DeleteFolderTree(plan.UpdatingUnzippedFolder);
        } catch (const RuntimeError&) {
        }
    }
}

// Nothing the program keeps in the product folder may come from a package
// or an archive: the run would wait on its own lock, or write over its own
// records. Told, and refused before anything moves. `what` names the package
// or archive for the operator.
bool RefuseReservedEntries(const RunPlan& plan, const std::wstring& what, Operator& op) {
    const std::wstring name = FindReservedEntry(plan.UpdatingUnzippedFolder);
    if (name.empty()) return true;
    op.Ask(ReservedEntryText(what, name), MB_OK);
    return false;
}

// The first entry at the top of the unpacked package `unpacked` that the
// product folder does not hold as the same kind (a folder for a folder, a
// file for a file); empty when there is none.
std::wstring FindUnexpectedEntry(const std::wstring& unpacked, const std::wstring& morvaFolder) {
    const FolderListing package = Folder(unpacked).List();
    const FolderListing product = Folder(morvaFolder).List();
    for (const ListedEntry& entry : package.folders)
        if (!product.FindFolder(entry.name)) return entry.name;
    for (const ListedEntry& entry : package.files)
        if (!product.FindFile(entry.name)) return entry.name;
    return {};
}

// A package is laid over the product folder as it is: one made a folder too
// high ("stage\Morva2000\...") would add a folder of its own beside the
// product's and replace nothing. So each entry at its top must be one the
// product already holds ("Morva2000", a file of its own); told, and refused
// before anything moves.
bool RefuseUnexpectedEntries(const RunPlan& plan, Operator& op) {
    const std::wstring name = FindUnexpectedEntry(plan.UpdatingUnzippedFolder, plan.MorvaFolder);
    if (name.empty()) return true;
    op.Ask(UnexpectedEntryText(plan.PackageName, name), MB_OK);
    return false;
}

}  // namespace

std::wstring UnexpectedEntryText(const std::wstring& package, const std::wstring& name) {
    return L"Il pacchetto " + package + L" contiene " + name +
           L", che nella Cartella Principale di Morva non c'è:\r\nil pacchetto non corrisponde alla cartella da "
           L"aggiornare, quindi non può essere installato.\r\nNessun file è stato cambiato: rivolgersi "
           L"all'assistenza Karvel.";
}

std::wstring ReservedEntryText(const std::wstring& what, const std::wstring& name) {
    return what + L" contiene " + name +
           L":\r\nnella Cartella Principale di Morva questo nome è riservato al programma di aggiornamento, "
           L"quindi non può essere installato.\r\nNessun file è stato cambiato: rivolgersi all'assistenza Karvel.";
}

// No release older than the one installed last is installed again, and
// one an undo took away only when somebody says so.
bool UpdateKind::CheckRelease(const RunPlan& plan, const ChannelEntry& entry, Operator& op) {
    const LastInstalledRecord record = ReadLastInstalledRecord(plan.MorvaFolder);
    const std::optional<PublicationTime>& installed = record.installed;
    if (IsOlderThanInstalled(entry.published, installed)) {
        op.Ask(OlderPackageMessage(entry.published, *installed), MB_OK);
        DiscardPackage(plan);
        return false;
    }
    // A package an undo took away comes back only when someone says so; it
    // stays in the scratch folder for that.
    if (IsUndone(record, plan.PackageName, entry.published)) {
        if (!op.Attended()) {
            op.Ask(UndonePackageRefusal(plan.PackageName, entry.published), MB_OK);
            return false;
        }
        if (op.Ask(UndonePackageQuestion(plan.PackageName, entry.published), MB_YESNO | MB_DEFBUTTON2) != IDYES)
            return false;
    }
    published_ = entry.published;
    packageHash_ = entry.sha256;
    return true;
}

// Nothing is unpacked that is not the package the index names, byte for
// byte.
bool UpdateKind::CheckPackage(const RunPlan& plan, const ChannelEntry& entry, Operator& op) {
    PackageAgainstIndex check = CheckPackageAgainstIndex(plan.PackagePath(), entry);
    if (!check.ok) {
        op.Note(L"motivo: " + check.detail);
        op.Ask(PackageNotIndexedMessage(plan.PackageName), MB_OK);
        DiscardPackage(plan);
        return false;
    }
    checked_ = std::move(check);
    return true;
}

namespace {

void LogAssembly(RunLog& log, const ReleaseAssembly& assembly, PublicationTime published) {
    log.Line(L"file cambiati verificati con il manifesto dell'indice degli aggiornamenti, pubblicato il " +
             FormatOperatorTime(published));
    log.Line(L"file della versione: " + std::to_wstring(assembly.manifest.files.size()) + L", già aggiornati " +
             std::to_wstring(assembly.unchanged) + L" (" + std::to_wstring(assembly.hashed) +
             L" letti per intero), ricevuti con patch " + std::to_wstring(assembly.patched) + L", interi " +
             std::to_wstring(assembly.whole) + L", patch non usabili " + std::to_wstring(assembly.patchesRefused) +
             L"; byte ricevuti " + std::to_wstring(assembly.bytesFetched));
}

// What the product holds once a package is installed over it: the
// package's files with their own times, and the others as the comparison
// found them, where they are the release's (else unknown, read whole then).
InstalledManifest ExpectAfterPackage(const RunPlan& plan, const ReleaseAssembly& assembly) {
    InstalledManifest expected;
    expected.manifest = assembly.manifest;
    expected.digest = ManifestDigest(FormatManifest(assembly.manifest));
    CounterpartTree unpacked(plan.UpdatingUnzippedFolder, true, true);
    for (std::size_t i = 0; i < assembly.manifest.files.size(); ++i) {
        const ManifestFile& file = assembly.manifest.files[i];
        const InstalledContent& content = assembly.installed[i];
        if (const ListedEntry* listed = unpacked.FindFile(file.relative))
            expected.lastWrite.push_back(listed->lastWrite);
        else if (content.present && content.sha256 == file.sha256)
            expected.lastWrite.push_back(content.lastWrite);
        else
            expected.lastWrite.push_back(0);
    }
    return expected;
}

void EmptyFolder(const std::wstring& folder) {
    const FileSystem fs;
    if (fs.FolderExists(folder)) fs.DeleteFolderTree(folder);
}

}  // namespace

std::optional<bool> UpdateKind::AssembleChangedFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op,
                                                     RunLog& log) {
    if (assembly_->verdict == AssemblyVerdict::Compared) {
        const bool ok = RunPhase(op, Phase::ReleaseAssembly, [&] {
            phases.AssembleRelease(plan, *assembly_, op);
            return true;
        });
        if (!ok) return false;
    }
    switch (assembly_->verdict) {
    case AssemblyVerdict::Compared:
        break;
    case AssemblyVerdict::Assembled:
        LogAssembly(log, *assembly_, indexed_->published);
        expected_ = assembly_->expected;
        aside_ = ListTree(plan.UpdatingUnzippedFolder);
        return true;
    case AssemblyVerdict::Refused:
        op.Note(L"motivo: " + assembly_->why);
        op.Ask(assembly_->message, MB_OK);
        return false;
    case AssemblyVerdict::CannotAssemble:
        break;
    }
    log.Line(L"file cambiati non ricevibili (" + assembly_->why + L"): si riceve il pacchetto completo");
    const bool ok = RunStep(op, [&] {
        EmptyFolder(plan.UpdatingUnzippedFolder);
        return true;
    });
    if (!ok) return false;
    return std::nullopt;
}

bool UpdateKind::ExtractPackage(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    const bool ok = RunPhase(op, Phase::Extraction, [&] {
        if (!phases.ExtractPackage(plan, op)) return false;
        if (!RefuseReservedEntries(plan, L"Il pacchetto " + plan.PackageName, op)) return false;
        if (!RefuseUnexpectedEntries(plan, op)) return false;
        aside_ = ListTree(plan.UpdatingUnzippedFolder);
        // A release whose manifest came is checked whole after the package.
        if (assembly_ && !assembly_->manifest.files.empty()) expected_ = ExpectAfterPackage(plan, *assembly_);
        return true;
    });
    // Held unchanged from the check until the archiver has read it.
    checked_.package.reset();
    return ok;
}

bool UpdateKind::GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) {
    if (indexed_) {
        if (!RunPhase(op, Phase::SignatureCheck, [&] { return CheckRelease(plan, *indexed_, op); })) return false;
        if (assembly_) {
            if (const std::optional<bool> assembled = AssembleChangedFiles(plan, phases, op, log)) return *assembled;
        }
    }
    if (!GetPackage(plan, phases, op)) return false;
    // What the log tells of the package: the server's own size and time.
    std::wstring text = L"pacchetto " + plan.PackagePath();
    if (const std::optional<ServerRecord> record = ReadPackageRecord(plan))
        text += L", sul server: " + record->ForLog();
    log.Line(text);
    if (indexed_) {
        if (!RunPhase(op, Phase::SignatureCheck, [&] { return CheckPackage(plan, *indexed_, op); })) return false;
        log.Line(L"pacchetto verificato con l'indice degli aggiornamenti, pubblicato il " +
                 FormatOperatorTime(indexed_->published));
    }
    return ExtractPackage(plan, phases, op);
}

bool UpdateKind::CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.CheckFreeSpace(plan, aside_, op);
}

JournalInputs UpdateKind::Inputs(const RunPlan& plan) const {
    JournalInputs inputs;
    inputs.kind = RunKind::Update;
    inputs.package = plan.PackageName;
    inputs.published = published_;
    return inputs;
}

bool UpdateKind::MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.AcquireProgramsControl(plan, aside_, op);
}

// A release whose manifest came is checked file by file as it is copied; a
// package without one is trusted as the signed index checked it, since it
// waited in a folder of this user's alone.
std::optional<ExpectedContents> UpdateKind::ExpectedCopies(RunLog& log) const {
    if (expected_) return ExpectedContents::OfRelease(expected_->manifest);
    if (indexed_) log.Line(L"file installati non controllati uno per uno: la versione non ha manifesto");
    return std::nullopt;
}

std::string UpdateKind::PackageSha256() const { return packageHash_ ? HexOf(*packageHash_) : std::string(); }

std::wstring UpdateKind::AlreadyInstalledText(const RunPlan&) const {
    return installed_ ? AlreadyInstalledLine(installed_->package, installed_->published) : std::wstring();
}

// ---- an undo ------------------------------------------------------------------------------

RunRefusal UndoKind::Confirm(RunPlan& plan, UpdatePhases&, Operator& op) {
    try {
        std::wstring problem;
        if (!CheckArchiveToRestore(plan, archiveText_, problem)) {
            op.Ask(problem, MB_OK);
            return RunRefusal::WrongSettings;
        }
        undoPlan_.archivePath = plan.ArchiveToRestore;
        undoPlan_.archiveName = plan.ArchiveToRestore.substr(plan.MorvaFolder.size());
        const std::wstring newer = NewerUpdateThan(plan.MorvaFolder, undoPlan_.archiveName);
        if (!newer.empty()) {
            op.Ask(NewerUpdateText(undoPlan_.archiveName, newer), MB_OK);
            return RunRefusal::Refused;
        }
        undoPlan_.list = ReadInstalledListOf(undoPlan_.archivePath);
        if (undoPlan_.list && !IsListOfThisProduct(*undoPlan_.list, plan.MorvaFolder)) {
            op.Ask(OtherProductArchiveText(undoPlan_.archiveName, plan.MorvaFolder), MB_OK);
            return RunRefusal::Refused;
        }
        if (undoPlan_.list) changed_ = ChangedInstalledFiles(*undoPlan_.list, plan.MorvaFolder);
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return RunRefusal::Error;
    }
    if (!changed_.empty()) {
        // Unattended, nobody can weigh them: nothing is done.
        if (!op.Attended()) {
            std::wstring text = L"file cambiati dopo l'aggiornamento:";
            for (const std::wstring& file : changed_) text += L" " + file;
            op.Ask(text, MB_OK);
            return RunRefusal::Refused;
        }
        if (op.Ask(ChangedFilesText(changed_), MB_YESNO | MB_DEFBUTTON2) != IDYES) return RunRefusal::NotConfirmed;
    }
    if (op.Ask(UndoConfirmationText(undoPlan_), MB_YESNO | MB_DEFBUTTON2) != IDYES) return RunRefusal::NotConfirmed;
    return RunRefusal::None;
}

void UndoKind::LogHeader(const RunPlan&, RunLog& log) const {
    log.Line(L"annullamento dell'aggiornamento: archivio da ripristinare " + undoPlan_.archivePath +
             (undoPlan_.list ? L"" : L" (senza elenco dei file installati: solo i file sostituiti)"));
    if (const std::optional<UndonePackage> undone = undoPlan_.Undone())
        log.Line(L"pacchetto annullato: " + undone->name + L", pubblicato il " + FormatOperatorTime(undone->published));
    for (const std::wstring& file : changed_) log.Line(L"cambiato dopo l'aggiornamento: " + file);
}

bool UndoKind::GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog&) {
    return RunPhase(op, Phase::ArchiveExtraction, [&] {
        if (!phases.ExtractArchiveToRestore(plan, op)) return false;
        if (!RefuseReservedEntries(plan, L"L'archivio " + undoPlan_.archiveName, op)) return false;
        aside_ = MovingAsideList(plan, undoPlan_.Leaving());
        return true;
    });
}

bool UndoKind::CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.CheckUndoSpace(plan, aside_, op);
}

JournalInputs UndoKind::Inputs(const RunPlan&) const {
    JournalInputs inputs;
    inputs.kind = RunKind::Undo;
    inputs.package = undoPlan_.archiveName;
    inputs.leaving = undoPlan_.Leaving();
    if (const std::optional<UndonePackage> undone = undoPlan_.Undone()) {
        inputs.undonePackage = undone->name;
        inputs.published = undone->published;
    } else if (const std::optional<UndonePackage> back = undoPlan_.Reinstalled()) {
        inputs.reinstatedPackage = back->name;
        inputs.published = back->published;
    }
    return inputs;
}

// The files the undone update added are moved aside with the replaced ones.
bool UndoKind::MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.AcquireProgramsControl(plan, aside_, op);
}

// What the undone update added is archived; it does not go back.
void UndoKind::AfterIntegration(const RunPlan& plan, RunLog& log) {
    for (const AddedEntry& entry : undoPlan_.Leaving())
        if (!entry.folder) log.Line(L"tolto: " + entry.relative);
    TakeLeavingOutOfBackup(plan.BackupFolder, undoPlan_.Leaving());
}

// What the archive held when its run verified it, where its list says.
std::optional<ExpectedContents> UndoKind::ExpectedCopies(RunLog& log) const {
    if (!undoPlan_.list || !undoPlan_.list->archivedKnown) {
        log.Line(L"file ripristinati non controllati: l'elenco dell'archivio non ne ha le impronte");
        return std::nullopt;
    }
    ExpectedContents expected(ContentStatement::VerifiedArchive);
    for (const InstalledFile& file : undoPlan_.list->archived) {
        Sha256 digest{};
        if (!ParseLowerHex(file.sha256, digest.data(), digest.size()))
            ThrowError(ERROR_INVALID_DATA, InstalledListPathFor(undoPlan_.archivePath));
        expected.Add(file.relative, file.size, digest);
    }
    return expected;
}

// ---- the end -------------------------------------------------------------------------------

void EndAsKindDoes(const JournalState& state, const std::wstring& morvaFolder) {
    switch (state.kind) {
    case RunKind::Update:
        if (state.published) WriteLastInstalled(morvaFolder, *state.published);
        return;
    case RunKind::Repair:
        return;
    case RunKind::Undo:
        RemoveLeavingFolders(morvaFolder, state.leaving);
        if (!state.published) return;
        if (!state.undonePackage.empty()) RecordUndone(morvaFolder, {state.undonePackage, *state.published});
        if (!state.reinstatedPackage.empty()) ClearUndone(morvaFolder, {state.reinstatedPackage, *state.published});
        return;
    }
}

}  // namespace sorvane
