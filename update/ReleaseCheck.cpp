/*
 * Three jobs for a run folder and the product folder. It writes the expected release
 * ("rilascio.txt") into the run folder, reads it back, and compares the installed product against
 * it. It also carries the product's record from before the run into the run folder, from there to
 * beside the run's archive, and from there back into the product after an undo.
 * KeepRecordBeforeRun comes before any file moves, PlaceRecordBeforeRun at the closing move, and
 * PutBackRecordOf once an undo has installed.
 */
#include "ReleaseCheck.h"

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

std::wstring ExpectedReleasePath(const std::wstring& runFolder) {
    return FileSystem().BuildPath(runFolder, kExpectedReleaseFileName);
}

void WriteExpectedRelease(const std::wstring& runFolder, const InstalledManifest& expected) {
    WriteSmallFile(ExpectedReleasePath(runFolder), FormatInstalledManifest(expected));
}

// If ReadSmallFile gives nothing, the result is empty, meaning a run with no known release. A file
// that is present but does not parse throws ERROR_INVALID_DATA naming the path, so a file of
// unknown origin is never taken for "no release".
std::optional<InstalledManifest> ReadExpectedRelease(const std::wstring& runFolder) {
    const std::wstring path = ExpectedReleasePath(runFolder);
    const std::optional<std::string> bytes = ReadSmallFile(path, kMaxInstalledManifestBytes);
    if (!bytes) return std::nullopt;
    std::optional<InstalledManifest> expected = ParseInstalledManifest(*bytes);
    if (!expected) ThrowError(ERROR_INVALID_DATA, path);
    return expected;
}

// Only the Missing and Changed states are reported; any other state of a compared file counts as
// installed. `hashed` comes straight from the comparison and counts the files whose time was not
// known.
ReleaseCheck CheckInstalledRelease(const std::wstring& morvaFolder, const InstalledManifest& expected) {
    const ManifestComparison comparison = CompareWithManifest(morvaFolder, expected.manifest, expected);
    ReleaseCheck check;
    check.hashed = comparison.HashedCount();
    for (const ComparedFile& file : comparison.files) {
        if (file.state == FileState::Missing) check.missing.push_back(file.relative);
        if (file.state == FileState::Changed) check.altered.push_back(file.relative);
    }
    return check;
}

void KeepRecordBeforeRun(const std::wstring& morvaFolder, const std::wstring& runFolder) {
    // The bytes are copied without being parsed. A product without a record gets no copy, so
    // PutBackRecordOf later finds nothing and removes the record, as it was before.
    const std::optional<std::string> bytes = ReadSmallFile(InstalledManifestPath(morvaFolder), kMaxInstalledManifestBytes);
    if (bytes) WriteSmallFile(FileSystem().BuildPath(runFolder, kRecordBeforeRunFileName), *bytes);
}

void PlaceRecordBeforeRun(const std::wstring& runFolder, const std::wstring& archivePath) {
    const FileSystem fs;
    const std::wstring inRun = fs.BuildPath(runFolder, kRecordBeforeRunFileName);
    // The existence check plus replaceExisting make a repeat harmless: after the first move, later
    // calls find no file and do nothing.
    if (fs.FileExists(inRun)) fs.MoveFile(inRun, RecordBesideArchivePath(archivePath), /*replaceExisting*/ true);
}

// Cuts the archive name at its last dot, for example "Morva_<stamp>.zip" becomes
// "Morva_<stamp>.manifesto".
std::wstring RecordBesideArchivePath(const std::wstring& archivePath) {
    const std::size_t dot = archivePath.rfind(L'.');
    return archivePath.substr(0, dot) + kRecordBesideArchiveSuffix;
}

void PutBackRecordOf(const std::wstring& morvaFolder, const std::wstring& undoneArchivePath) {
    const std::optional<std::string> bytes =
        ReadSmallFile(RecordBesideArchivePath(undoneArchivePath), kMaxInstalledManifestBytes);
    // An absent or unparsable record beside the archive leaves the product with no record at all.
    const std::optional<InstalledManifest> record = bytes ? ParseInstalledManifest(*bytes) : std::nullopt;
    if (record)
        WriteInstalledManifest(morvaFolder, *record);
    else
        RemoveInstalledManifest(morvaFolder);
}

std::wstring ReleaseNotInstalledText(const ReleaseCheck& check) {
    // All files are counted in the first line, missing ones listed before altered ones, at most
    // ten by name. With 12 files, ten are named and "..." follows.
    constexpr std::size_t kNamed = 10;
    std::wstring text = L"Dopo l'installazione, " + std::to_wstring(check.missing.size() + check.altered.size()) +
                        L" file dei Programmi Morva non sono quelli della versione pubblicata da Karvel:";
    std::vector<std::wstring> lines;
    for (const std::wstring& file : check.missing) lines.push_back(file + L" (mancante)");
    for (const std::wstring& file : check.altered) lines.push_back(file + L" (diverso)");
    for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i) text += L"\r\n" + lines[i];
    if (lines.size() > kNamed) text += L"\r\n...";
    return text + L"\r\nL'aggiornamento viene annullato e i Programmi Morva rimessi come prima: rivolgersi "
                  L"all'assistenza Karvel.";
}

}  // namespace sorvane
