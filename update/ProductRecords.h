// What the program keeps in the product folder to know the product and the
// order of its runs, whatever drive letter or clock a workstation has.
//
// "sorvane-identificativo.txt" (hidden): the product's identity, 32
// hexadecimal digits and CRLF, made once by the first run that needs it and
// never changed. A journal, and the list beside an archive, name their
// product by it, so that a workstation that maps the same folder with
// another letter recognises the product as its own.
//
// "sorvane-sequenza.txt" (hidden): the number of the last successful run,
// decimal and CRLF. Each successful run (update or undo) gets the next
// number, written before its journal says "finished updated" (durability
// rule 3 in Journal.h); the number is never lowered. Which update is the
// most recent is told by it, not by a workstation's clock. A damaged record
// is an error, never a fresh start. The next number is also above every
// number the lists beside the archives and the run folders' journals hold
// (RunHistory.h): a record deleted, or put back older, numbers no run
// below the runs it forgot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvane {

constexpr const wchar_t* kProductIdentityFileName = L"sorvane-identificativo.txt";
constexpr const wchar_t* kSequenceFileName = L"sorvane-sequenza.txt";

// Where a run stands among the product's runs: the product's identity, the
// run's number and when it began (UTC, "yyyy-mm-ddThh:mm:ssZ"). A run
// written before numbers existed has none of them.
struct RunOrder {
    std::wstring product;
    std::uint64_t sequence = 0;
    std::string utc;

    bool Numbered() const { return sequence != 0; }
};

// The product's identity; empty when the folder has none yet. RuntimeError
// (ERROR_INVALID_DATA) for a record this program did not write.
std::optional<std::wstring> ReadProductIdentity(const std::wstring& morvaFolder);
// The identity, made now when the folder has none.
std::wstring EnsureProductIdentity(const std::wstring& morvaFolder);

// The number of the last successful run; 0 when none was numbered.
// RuntimeError (ERROR_INVALID_DATA) for a record this program did not write.
std::uint64_t ReadSequence(const std::wstring& morvaFolder);
// Records `number` as the last successful run's, unless the record already
// holds it or a higher one.
void RaiseSequence(const std::wstring& morvaFolder, std::uint64_t number);

// The order of a run beginning now on `morvaFolder`: its identity (made when
// missing), the next number (one above the record's and the folder's lists'
// and journals'), the UTC time.
RunOrder NextRunOrder(const std::wstring& morvaFolder);

// True for 32 lowercase hexadecimal digits, the shape of an identity.
bool IsIdentityText(const std::string& text);

// The current UTC time as the last-installed record writes times
// ("yyyy-mm-ddThh:mm:ssZ", FormatIsoTime), and whether a text is one.
std::string UtcNowText();
bool IsUtcText(const std::string& text);

}  // namespace sorvane
