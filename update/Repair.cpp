/*
 * The repair kind's steps within the common run transaction. Confirm runs the full verification
 * and goes on only when files differ. It then requires the installed record's manifest digest to
 * be the one the signed index publishes for the channel, and finally the operator's Yes. Confirm
 * stores the record and the altered and missing lists, which LogHeader and GetNewFiles reuse.
 * GetNewFiles assembles those files and fills `expected_` and `aside_`. CheckFreeSpace and
 * MoveAside rely on `aside_`, so they must come after GetNewFiles. Inputs tags the journal as a
 * repair with its fixed package word.
 */
#include "Repair.h"

#include "Error.h"
#include "ServerIndex.h"
#include "Verification.h"

namespace sorvane {

namespace {

// Shown when the installed record is not the release the index names now; it points the operator
// to an update instead.
std::wstring NotThePublishedReleaseText(const std::string& channel) {
    return L"I Programmi Morva installati non sono la versione pubblicata ora da Karvel per il canale " +
           Widen(channel) +
           L": la riparazione non è possibile.\r\nEseguire l'aggiornamento, che installa la versione pubblicata e "
           L"riceve anche i file mancanti o alterati.";
}

std::wstring RepairQuestion(const std::vector<std::wstring>& altered, const std::vector<std::wstring>& missing) {
    // The counter keeps running past the limit, so the remainder is exact. With 18 files, 15 are
    // named (altered first) followed by "... e altri 3".
    constexpr std::size_t kNamed = 15;
    std::wstring text = L"Riparare i Programmi Morva?\r\nDal sito FTP vengono ricevuti e installati " +
                        std::to_wstring(altered.size() + missing.size()) + L" file:";
    std::size_t named = 0;
    for (const std::wstring& file : altered)
        if (named++ < kNamed) text += L"\r\n" + file + L" (alterato)";
    for (const std::wstring& file : missing)
        if (named++ < kNamed) text += L"\r\n" + file + L" (mancante)";
    if (named > kNamed) text += L"\r\n... e altri " + std::to_wstring(named - kNamed);
    return text + L"\r\nI file sostituiti vengono salvati nell'archivio, per poter annullare la riparazione.";
}

std::wstring NotOnTheServerText(const std::wstring& why) {
    return L"Un file da riparare non è sul server FTP di Karvel (" + why +
           L"): la riparazione non è possibile.\r\nNessun file è stato cambiato: rivolgersi all'assistenza Karvel.";
}

}  // namespace

RunRefusal RepairKind::Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) {
    const VerificationReport report = VerifyProduct(plan.MorvaFolder);
    // Each outcome other than Differs ends the run with its own refusal: an intact product gives
    // NothingToInstall, a missing or damaged record gives WrongSettings, and an unfinished run
    // gives Error.
    switch (report.result) {
    case VerificationResult::AsInstalled:
        op.Ask(VerificationSummary(report, plan.MorvaFolder) + L": nulla da riparare.", MB_OK);
        return RunRefusal::NothingToInstall;
    case VerificationResult::NoRecord:
    case VerificationResult::DamagedRecord:
        op.Ask(VerificationMessage(report, plan.MorvaFolder), MB_OK);
        return RunRefusal::WrongSettings;
    case VerificationResult::NotCompleted:
        op.Ask(VerificationMessage(report, plan.MorvaFolder), MB_OK);
        return RunRefusal::Error;
    case VerificationResult::Differs:
        break;
    }
    // Errors while reading the record or the index are shown and become an Error refusal rather
    // than passing to the caller.
    try {
        record_ = *ReadInstalledManifest(plan.MorvaFolder);
        // Without a trusted root no index can vouch for the record, so the repair is refused
        // before the server is read.
        if (!phases.TrustedRoot()) {
            op.Ask(NotThePublishedReleaseText(kDefaultChannel), MB_OK);
            return RunRefusal::Refused;
        }
        const ServerIndexReading reading = ReadServerIndex(phases, plan.MorvaFolder, CurrentPublicationTime());
        if (reading.verdict == IndexVerdict::Refused) {
            op.Note(L"motivo: " + reading.detail);
            op.Ask(reading.message, MB_OK);
            return RunRefusal::IndexRefused;
        }
        const ChannelEntry& entry = reading.check.entry;
        // A channel entry with no manifest, or with a different digest, means the record is of
        // another release. Both digests are noted for support before refusing.
        if (!entry.manifest || entry.manifest->sha256 != record_.digest) {
            op.Note(L"motivo: il manifesto registrato " + Widen(HexOf(record_.digest)) +
                    L" non è quello dell'indice" +
                    (entry.manifest ? L" (" + Widen(HexOf(entry.manifest->sha256)) + L")" : std::wstring()));
            op.Ask(NotThePublishedReleaseText(reading.check.channel), MB_OK);
            return RunRefusal::Refused;
        }
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return RunRefusal::Error;
    }
    // The lists are stored only once every check has passed. Their order, altered then missing, is
    // kept by LogHeader and GetNewFiles.
    altered_ = report.altered;
    missing_ = report.missing;
    // No is the default button, and any answer other than Yes gives NotConfirmed.
    if (op.Ask(RepairQuestion(altered_, missing_), MB_YESNO | MB_DEFBUTTON2) != IDYES) return RunRefusal::NotConfirmed;
    return RunRefusal::None;
}

void RepairKind::LogHeader(const RunPlan&, RunLog& log) const {
    log.Line(L"riparazione dei Programmi Morva: versione installata con manifesto " + Widen(HexOf(record_.digest)));
    for (const std::wstring& file : altered_) log.Line(L"da riparare, alterato: " + file);
    for (const std::wstring& file : missing_) log.Line(L"da riparare, mancante: " + file);
}

bool RepairKind::GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) {
    std::vector<std::wstring> files = altered_;
    files.insert(files.end(), missing_.begin(), missing_.end());
    ReleaseAssembly assembly;
    // If the assembly phase does not succeed, the step ends with false and nothing else of the
    // product is touched.
    if (!RunPhase(op, Phase::ReleaseAssembly, [&] {
            assembly = phases.AssembleRepair(plan, record_, files, op);
            return true;
        }))
        return false;
    switch (assembly.verdict) {
    case AssemblyVerdict::Assembled:
        log.Line(L"file ricevuti: " + std::to_wstring(assembly.whole) + L", byte ricevuti " +
                 std::to_wstring(assembly.bytesFetched));
        // `expected_` is set only for a full assembly, so ExpectedRelease and ExpectedCopies stay
        // empty otherwise. `aside_` lists the unpacked tree that the free-space check and the move
        // aside work from.
        expected_ = assembly.expected;
        aside_ = ListTree(plan.UpdatingUnzippedFolder);
        return true;
    case AssemblyVerdict::Refused:
        op.Note(L"motivo: " + assembly.why);
        op.Ask(assembly.message, MB_OK);
        return false;
    // Both of these verdicts fall through to the "not on the server" text.
    case AssemblyVerdict::Compared:
    case AssemblyVerdict::CannotAssemble:
        break;
    }
    op.Ask(NotOnTheServerText(assembly.why), MB_OK);
    return false;
}

bool RepairKind::CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.CheckFreeSpace(plan, aside_, op);
}

JournalInputs RepairKind::Inputs(const RunPlan&) const {
    JournalInputs inputs;
    inputs.kind = RunKind::Repair;
    inputs.package = kRepairPackageWord;
    return inputs;
}

bool RepairKind::MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    return phases.AcquireProgramsControl(plan, aside_, op);
}

}  // namespace sorvane
