// Every program file checked once a run has installed a release: a run that
// knows the release it installs (its manifest, from the signed index, or a
// repair's record) writes what the product must hold into its run folder
// before the first file moves ("rilascio.txt", the installed record's
// format, each file with the last-write time it will have). Once the
// closing move is through, the product is compared with it: by size and
// time, read whole only where a time was not known; so no old file stays
// behind a success. The end of the run (RunEnd.h), live or recovered, does
// the comparison and writes the product's installed record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Manifest.h"

namespace sorvane {

constexpr wchar_t kExpectedReleaseFileName[] = L"rilascio.txt";

std::wstring ExpectedReleasePath(const std::wstring& runFolder);
void WriteExpectedRelease(const std::wstring& runFolder, const InstalledManifest& expected);
// Empty when the run installs no known release (an undo, a package without
// manifest). RuntimeError ERROR_INVALID_DATA for a file this program did
// not write.
std::optional<InstalledManifest> ReadExpectedRelease(const std::wstring& runFolder);

// The files of `expected` that the product does not hold as the release
// has them (missing, or of other content), by path.
struct ReleaseCheck {
    std::vector<std::wstring> missing;
    std::vector<std::wstring> altered;
    std::size_t hashed = 0;  // files read whole: their time was not known
    bool Ok() const { return missing.empty() && altered.empty(); }
};
ReleaseCheck CheckInstalledRelease(const std::wstring& morvaFolder, const InstalledManifest& expected);

// The operator's text for a release found not installed whole.
std::wstring ReleaseNotInstalledText(const ReleaseCheck& check);

// ---- the record across runs and undos -------------------------------------------------
// The product's record (sorvane-manifesto.txt) as it was before a run
// waits in the run folder ("manifesto-prima.txt"), then lies beside the
// run's archive ("Morva_<stamp>.manifesto"), so the undo of that run, which
// puts back the files of before, puts back the record of before too.

constexpr wchar_t kRecordBeforeRunFileName[] = L"manifesto-prima.txt";
constexpr wchar_t kRecordBesideArchiveSuffix[] = L".manifesto";

// Before the first file moves: a copy of the product's record, if it has one.
void KeepRecordBeforeRun(const std::wstring& morvaFolder, const std::wstring& runFolder);
// At the closing move, with the list beside the archive. Again and again alike.
void PlaceRecordBeforeRun(const std::wstring& runFolder, const std::wstring& archivePath);
// The record beside an archive ("<archive without .zip>.manifesto").
std::wstring RecordBesideArchivePath(const std::wstring& archivePath);
// The product's record once an undo of the run of `undoneArchivePath` has
// installed: the one that lies beside that archive, or none.
void PutBackRecordOf(const std::wstring& morvaFolder, const std::wstring& undoneArchivePath);

}  // namespace sorvane
