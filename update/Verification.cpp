/*
 * Checks the installed product against its recorded manifest and turns the result into operator
 * text and log lines. VerifyProduct reads the record, hashes the files it names, lists unrecorded
 * extras and settles on one VerificationResult. VerificationSummary and VerificationMessage build
 * the operator's one-line and full texts from that report. LogVerification writes its lines to the
 * run log. VerifyInstalledPrograms ties these together in order: it takes the product's lock,
 * verifies, logs, and lets the lock go when it returns.
 */
#include "Verification.h"

#include <unordered_map>

#include "Error.h"
#include "Manifest.h"
#include "RunStart.h"

namespace sorvane {

namespace {

// "1 file alterato", "3 file alterati".
std::wstring Counted(std::size_t count, const wchar_t* one, const wchar_t* many) {
    // Only a count of exactly one takes the singular. The callers here pass only non-empty lists,
    // so a count of zero never reaches it.
    return std::to_wstring(count) + L" file " + (count == 1 ? one : many);
}

// A list of paths under its heading, at most `listed` of them.
std::wstring ListSection(const std::wstring& heading, const std::vector<std::wstring>& paths, std::size_t listed,
                         const std::wstring& logPath) {
    // An empty list adds nothing, so a section with no paths leaves no heading in the message.
    if (paths.empty()) return {};
    std::wstring text = L"\r\n\r\n" + heading;
    for (std::size_t i = 0; i < paths.size() && i < listed; ++i) text += L"\r\n  " + paths[i];
    // With 25 paths and listed 20, twenty lines are shown and then "... e altri 5". The log path
    // is named only when it is non-empty.
    if (paths.size() > listed)
        text += L"\r\n  ... e altri " + std::to_wstring(paths.size() - listed) + L" (elenco completo nel registro" +
                (logPath.empty() ? L"" : L" " + logPath) + L")";
    return text;
}

}  // namespace

VerificationReport VerifyProduct(const std::wstring& morvaFolder) {
    VerificationReport report;
    const ULONGLONG start = GetTickCount64();
    // Every return path goes through done, which stamps the result and the elapsed time, failures
    // included, and returns the report.
    auto done = [&](VerificationResult result) {
        report.result = result;
        report.milliseconds = GetTickCount64() - start;
        return report;
    };
    std::optional<InstalledManifest> record;
    try {
        record = ReadInstalledManifest(morvaFolder);
    } catch (const RuntimeError& error) {
        report.detail = error.Text();
        // The reader's refusal is a damaged record; any other error is a file
        // that could not be read at all, which says nothing of its content.
        return done(error.Number() == ERROR_INVALID_DATA ? VerificationResult::DamagedRecord
                                                         : VerificationResult::NotCompleted);
    }
    // A missing record is a result of its own, not an error; the file counts and digest stay at
    // zero.
    if (!record) return done(VerificationResult::NoRecord);
    report.recordedFiles = record->manifest.files.size();
    report.manifestDigest = record->digest;
    try {
        // No installed record given: every file of the right size is hashed.
        const ManifestComparison comparison = CompareWithManifest(morvaFolder, record->manifest, std::nullopt);
        // bytesRead adds up the record's sizes for the files that were hashed; it is not a count
        // taken from the disk.
        std::unordered_map<std::wstring, std::uint64_t> sizes;
        sizes.reserve(record->manifest.files.size());
        for (const ManifestFile& file : record->manifest.files) sizes.emplace(file.relative, file.size);
        for (const ComparedFile& file : comparison.files) {
            if (file.hashed) {
                ++report.filesRead;
                report.bytesRead += sizes[file.relative];
            }
            // Only Changed and Missing states are collected; any other state adds to neither list.
            if (file.state == FileState::Changed) report.altered.push_back(file.relative);
            if (file.state == FileState::Missing) report.missing.push_back(file.relative);
        }
        // Extras are listed but never decide the result, which depends on the altered and missing
        // lists alone.
        report.extra = ExtraFiles(morvaFolder, record->manifest);
    } catch (const RuntimeError& error) {
        report.detail = error.Text();
        // Partial lists are dropped so a check cut short never reports findings. recordedFiles and
        // the digest are kept, so the log still shows the record line.
        report.altered.clear();
        report.missing.clear();
        report.extra.clear();
        return done(VerificationResult::NotCompleted);
    }
    // A folder with only extra files still counts as AsInstalled.
    return done(report.altered.empty() && report.missing.empty() ? VerificationResult::AsInstalled
                                                                  : VerificationResult::Differs);
}

std::wstring VerificationSummary(const VerificationReport& report, const std::wstring&) {
    switch (report.result) {
    case VerificationResult::AsInstalled:
        return L"Programmi Morva verificati: tutti i file sono quelli installati";
    case VerificationResult::Differs: {
        std::wstring text = L"Verifica dei Programmi Morva: ";
        if (!report.altered.empty()) text += Counted(report.altered.size(), L"alterato", L"alterati");
        // The comma appears only when both altered and missing files are present.
        if (!report.altered.empty() && !report.missing.empty()) text += L", ";
        if (!report.missing.empty()) text += Counted(report.missing.size(), L"mancante", L"mancanti");
        return text;
    }
    case VerificationResult::NoRecord:
        return L"Programmi Morva non verificabili: manca la registrazione dei file installati";
    case VerificationResult::DamagedRecord:
        return L"Programmi Morva non verificabili: la registrazione dei file installati è danneggiata";
    // NotCompleted falls through to the shared closing line after the switch.
    case VerificationResult::NotCompleted: break;
    }
    return L"Verifica dei Programmi Morva non completata";
}

std::wstring VerificationMessage(const VerificationReport& report, const std::wstring& morvaFolder,
                                 std::size_t listed, const std::wstring& logPath) {
    // The extras section is built once but appended only in the AsInstalled and Differs cases. The
    // record and not-completed messages never list extras.
    const std::wstring extra =
        ListSection(L"File in più in Morva2000, non installati dall'aggiornamento (non toccati):", report.extra, listed,
                    logPath);
    switch (report.result) {
    case VerificationResult::AsInstalled: return VerificationSummary(report, morvaFolder) + extra;
    case VerificationResult::Differs:
        return VerificationSummary(report, morvaFolder) +
               ListSection(L"File alterati (diversi da quelli installati):", report.altered, listed, logPath) +
               ListSection(L"File mancanti:", report.missing, listed, logPath) + extra +
               L"\r\n\r\nLa verifica non ha cambiato alcun file: per rimettere i file installati rivolgersi "
               L"all'assistenza Karvel.";
    case VerificationResult::NoRecord:
        return L"Nella Cartella Principale di Morva " + morvaFolder +
               L"\r\nnon c'è la registrazione dei file installati (" + kInstalledManifestFileName +
               L"): i Programmi Morva sono stati installati prima di questa versione del programma di "
               L"aggiornamento, oppure dopo un annullamento dell'aggiornamento.\r\nSenza la registrazione i "
               L"Programmi Morva non possono essere verificati: la scrive il prossimo aggiornamento, e da allora "
               L"la verifica è possibile.";
    case VerificationResult::DamagedRecord:
        return L"La registrazione dei file installati " + InstalledManifestPath(morvaFolder) +
               L"\r\nè danneggiata o non è stata scritta da questo programma: i Programmi Morva non possono "
               L"essere verificati.\r\nIl prossimo aggiornamento la scrive di nuovo; se il problema si ripete "
               L"rivolgersi all'assistenza Karvel.";
    case VerificationResult::NotCompleted: break;
    }
    // The not-completed message ends with the error text VerifyProduct kept in detail.
    return L"La verifica dei Programmi Morva non è stata completata:\r\n" + report.detail;
}

void LogVerification(const VerificationReport& report, const std::wstring& morvaFolder, RunLog& log) {
    switch (report.result) {
    case VerificationResult::NoRecord: log.Line(L"registrazione dei file installati: assente"); break;
    case VerificationResult::DamagedRecord:
        log.Line(L"registrazione dei file installati: danneggiata");
        log.Line(L"  motivo: " + report.detail);
        break;
    default:
        // recordedFiles is zero when the record could not be read, or when it names no files; the
        // record line is then left out.
        if (report.recordedFiles)
            log.Line(L"registrazione dei file installati: " + std::to_wstring(report.recordedFiles) +
                     L" file, manifesto " + Widen(HexOf(report.manifestDigest)));
        for (const std::wstring& file : report.altered) log.Line(L"alterato: " + file);
        for (const std::wstring& file : report.missing) log.Line(L"mancante: " + file);
        for (const std::wstring& file : report.extra) log.Line(L"in più (non toccato): " + file);
        // Only NotCompleted adds a reason here; the damaged-record reason is written in its own
        // branch above.
        if (report.result == VerificationResult::NotCompleted) log.Line(L"  motivo: " + report.detail);
        log.Line(L"letti " + std::to_wstring(report.filesRead) + L" file, " + std::to_wstring(report.bytesRead) +
                 L" byte, in " + Seconds(report.milliseconds));
    }
    log.Line(L"esito: " + VerificationSummary(report, morvaFolder));
    // Flushing puts the report on disk as soon as it has been written.
    log.Flush();
}

std::optional<VerificationReport> VerifyInstalledPrograms(const RunPlan& plan, Operator& op, RunLog& log,
                                                          RunRefusal* refusal) {
    RunRefusal ignored = RunRefusal::None;
    // A null refusal is redirected to a local, so the code below always writes through one
    // reference.
    RunRefusal& why = refusal ? *refusal : ignored;
    LoggedOperator logged(op, log);
    // The locks are held until the function returns, so they cover both the check and its logging.
    RunLocks locks;  // let go when the check has ended
    // Only the product is taken, not the program folder; TakeProduct is also where an interrupted
    // run is put in order.
    why = TakeProduct(plan, logged, locks, /*withProgramFolder*/ false);
    if (why != RunRefusal::None) {
        // On a refusal, the lines already written through the logged operator are flushed before
        // returning empty.
        log.Flush();
        return std::nullopt;
    }
    op.SetStatus(L"Verifica dei Programmi Morva in corso");
    const VerificationReport report = VerifyProduct(plan.MorvaFolder);
    // The status is cleared whatever the result, because VerifyProduct reports what it finds on
    // disk as a result rather than throwing.
    op.SetStatus(L"");
    LogVerification(report, plan.MorvaFolder, log);
    return report;
}

}  // namespace sorvane
