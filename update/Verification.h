// "/verifica": the product folder against the record of the release
// installed (sorvane-manifesto.txt, signing/Manifest.h). Every program file
// the record names is read whole and hashed, whatever its size and time say:
// a full check of the whole product is this command's job, the quick one by
// size and time is the update's. The files below "Morva2000" that the record
// does not name are listed apart and never touched. The check reads only;
// it holds the product's lock so that it never reads a product in the middle
// of another program's run.
//
// What it writes in the run log (RunLog.h), after the lines of the start:
//
//   verifica dei Programmi Morva: Q:\ (indicata: "Q:")
//   registrazione dei file installati: 1520 file, manifesto <64 hex>
//   alterato: <path>                           each program file of another content
//   mancante: <path>                           each program file that is not there
//   in più (non toccato): <path>               each file below Morva2000 the record does not name
//   letti 1520 file, 183402112 byte, in 2,481 s
//   esito: <the summary line>
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Operator.h"
#include "RunKinds.h"
#include "RunLog.h"
#include "RunPlan.h"

namespace sorvane {

enum class VerificationResult {
    AsInstalled,    // every program file is the one installed
    Differs,        // some are altered or missing
    NoRecord,       // the product folder keeps no record of the release installed
    DamagedRecord,  // it keeps one this program did not write
    NotCompleted,   // a folder or a file could not be read
};

struct VerificationReport {
    VerificationResult result = VerificationResult::NotCompleted;
    std::vector<std::wstring> altered;  // in the record's order
    std::vector<std::wstring> missing;
    std::vector<std::wstring> extra;    // below "Morva2000", not in the record: never touched
    std::size_t recordedFiles = 0;
    Sha256 manifestDigest{};
    std::size_t filesRead = 0;
    std::uint64_t bytesRead = 0;
    ULONGLONG milliseconds = 0;
    std::wstring detail;  // DamagedRecord, NotCompleted: the error's text
};

// The check itself, on the product folder (with its closing backslash, as
// RunPlan's MorvaFolder). It takes no lock: VerifyInstalledPrograms does.
// Never throws for what it finds on the disk: a record that does not read
// and a file that cannot be read are results of their own.
VerificationReport VerifyProduct(const std::wstring& morvaFolder);

// The operator's texts. The summary is one line ("Verifica dei Programmi
// Morva: 3 file alterati, 1 file mancante"); the message adds the lists, at
// most `listed` paths each (the rest counted and left to the log), and what
// to do.
std::wstring VerificationSummary(const VerificationReport& report, const std::wstring& morvaFolder);
// `logPath`, when given, is named where a list is cut.
std::wstring VerificationMessage(const VerificationReport& report, const std::wstring& morvaFolder,
                                 std::size_t listed = 20, const std::wstring& logPath = L"");
// The report's lines in the log, "esito:" last.
void LogVerification(const VerificationReport& report, const std::wstring& morvaFolder, RunLog& log);

// The product's lock, as a run takes it (RunStart.h's TakeProduct, without
// the program folder's, as the start's check of the product: an interrupted
// run is put in order first, as at every start), then VerifyProduct, its
// lines in `log` and the lock let go. Empty when the lock was refused (the
// operator told why: another run goes on, the lock file cannot be used, an
// interrupted run could not be put in order); `refusal` says which.
std::optional<VerificationReport> VerifyInstalledPrograms(const RunPlan& plan, Operator& op, RunLog& log,
                                                          RunRefusal* refusal = nullptr);

}  // namespace sorvane
