/*
 * Writes and reads the list of a run's files that is kept beside its archive. InstalledListText
 * writes version 4 as CRLF lines: a head (kind, order, package, publication, versions), then
 * "added", "installed" and "archived" sections. ParseInstalledList reads versions 1 to 4 back and
 * refuses any line out of place. A run writes the list into its run folder, either from the
 * integration's digests or by hashing the unpacked package again, and PlaceInstalledList later
 * moves it beside the archive. There ReadInstalledListOf, ReadInstalledListHead and
 * ChangedInstalledFiles read it or hold it against the product folder.
 */
#include "InstalledList.h"

#include <algorithm>
#include <iterator>

#include "Error.h"
#include "FileSystem.h"
#include "ProductRecords.h"
#include "Sha256.h"
#include "SignedText.h"
#include "Text.h"
#include "TextFile.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// The version written; the reader takes every version from kOldestVersion up to this one.
constexpr int kVersion = 4;
constexpr const char* kFirstLineWords = "sorvane list ";
// Older lists read as ever: version 3 lacks the root and index versions
// and the archived files, version 2 the package's SHA-256 too, version 1
// the product, the number and the time too.
constexpr int kOldestVersion = 1;
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kRootWord = "root ";
constexpr const char* kIndexWord = "index ";

// The version a first line names; 0 for none the reader takes.
int VersionOf(const std::string& firstLine) {
    // Exact match only: "sorvane list 4" gives 4, while "sorvane list 5" or a trailing space gives
    // 0.
    for (int version = kOldestVersion; version <= kVersion; ++version)
        if (firstLine == kFirstLineWords + std::to_string(version)) return version;
    return 0;
}

bool IsHexDigest(const std::string& text) {
    // Exactly 64 characters, digits and lowercase a to f only; one uppercase letter makes the line
    // invalid.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsBareName(const std::wstring& name) {
    // A name with a backslash, slash or colon, such as "a\b", is refused, so a package name cannot
    // carry a path.
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The lines "product", "sequence" and "utc" from lines[i] on, in that order.
bool ReadOrder(const std::vector<std::string>& lines, size_t& i, RunOrder& order) {
    long long number = 0;
    // The offsets 8, 9 and 4 are the lengths of "product ", "sequence " and "utc ". The sequence
    // must be at least 1, and `i` moves on only when all three lines read.
    if (i + 3 > lines.size() || lines[i].rfind("product ", 0) != 0 || lines[i + 1].rfind("sequence ", 0) != 0 ||
        lines[i + 2].rfind("utc ", 0) != 0 || !IsIdentityText(lines[i].substr(8)) ||
        !ParseDecimal(lines[i + 1].substr(9), number) || number < 1 || !IsUtcText(lines[i + 2].substr(4)))
        return false;
    order.product = Widen(lines[i].substr(8));
    order.sequence = static_cast<std::uint64_t>(number);
    order.utc = lines[i + 2].substr(4);
    i += 3;
    return true;
}

// "<size> <64 hex> <path>" of an installed or archived line.
bool ReadFileLine(const std::string& rest, InstalledFile& file) {
    const size_t sizeEnd = rest.find(' ');
    long long size = 0;
    // For "12 <64 hex> Morva2000\a.dll", sizeEnd is 2, the digest spans 3 to 66, the space sits at
    // 67 (sizeEnd+65) and the path starts at 68. The length check guarantees that space and at
    // least one path character.
    if (sizeEnd == std::string::npos || !ParseDecimal(rest.substr(0, sizeEnd), size) ||
        rest.size() < sizeEnd + 1 + 64 + 2 || !IsHexDigest(rest.substr(sizeEnd + 1, 64)) ||
        rest[sizeEnd + 65] != ' ' || !IsPlainRelativePath(Widen(rest.substr(sizeEnd + 66))))
        return false;
    file = {Widen(rest.substr(sizeEnd + 66)), static_cast<std::uint64_t>(size), rest.substr(sizeEnd + 1, 64)};
    return true;
}

// Every file below `folder`, hashed, in the walk's order.
void HashTree(const std::wstring& folder, std::vector<InstalledFile>& out) {
    WalkTree(folder, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        // The size comes from the walk's listing, and only the digest reads the file.
        if (!entry.folder) out.push_back({entry.relative, entry.listed.size, HexOf(HashFile(entry.path))});
        return WalkNext::Continue;
    });
}

}  // namespace

std::string InstalledListText(const InstalledList& list) {
    // Always written as the current version, with optional lines in the one order the parser looks
    // for them.
    std::string text = kFirstLineWords + std::to_string(kVersion) + kLineEnd;
    text += std::string("kind ") +
            (list.kind == RunKind::Undo ? "undo" : list.kind == RunKind::Repair ? "repair" : "update") + kLineEnd;
    text += "product " + Narrow(list.order.product) + kLineEnd;
    text += "sequence " + std::to_string(list.order.sequence) + kLineEnd;
    text += "utc " + list.order.utc + kLineEnd;
    text += "package " + Narrow(list.package) + kLineEnd;
    if (list.published) text += "published " + std::to_string(*list.published) + kLineEnd;
    // The digest line goes out only after a "published" line, because the parser looks for it only
    // there.
    if (list.published && !list.packageSha256.empty()) text += "sha256 " + list.packageSha256 + kLineEnd;
    if (!list.undonePackage.empty()) text += "undoes " + Narrow(list.undonePackage) + kLineEnd;
    if (list.versions) {
        text += kRootWord + std::to_string(list.versions->root) + kLineEnd;
        if (list.versions->index) text += kIndexWord + SeenIndexText(*list.versions->index) + kLineEnd;
    }
    for (const AddedEntry& entry : list.added)
        text += std::string("added ") + (entry.folder ? "D " : "F ") + Narrow(entry.relative) + kLineEnd;
    for (const InstalledFile& file : list.installed)
        text += "installed " + std::to_string(file.size) + " " + file.sha256 + " " + Narrow(file.relative) + kLineEnd;
    for (const InstalledFile& file : list.archived)
        text += "archived " + std::to_string(file.size) + " " + file.sha256 + " " + Narrow(file.relative) + kLineEnd;
    return text;
}

std::optional<InstalledList> ParseInstalledList(const std::string& text, std::string* problem) {
    // Every refusal leaves its reason in `problem` when the caller passes one.
    auto fail = [&](const std::string& reason) -> std::optional<InstalledList> {
        if (problem) *problem = reason;
        return std::nullopt;
    };
    // Written whole through a temporary: a list without its last line end is no list of ours.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, kLineEnd) != 0) return fail("elenco incompleto");
    const std::vector<std::string> lines = SplitLines(text);
    const int version = lines.empty() ? 0 : VersionOf(lines[0]);
    // At least the version line, the kind line and one more line are needed.
    if (lines.size() < 3 || version == 0) return fail("versione dell'elenco sconosciuta");
    InstalledList list;
    // Only version 4 knows "archived" lines; in an older list they fall to "riga sconosciuta".
    list.archivedKnown = version >= 4;
    // "kind repair" is accepted from version 3 on; in versions 1 and 2 it fails as an unknown
    // kind.
    if (lines[1] == "kind undo")
        list.kind = RunKind::Undo;
    else if (lines[1] == "kind repair" && version >= 3)
        list.kind = RunKind::Repair;
    else if (lines[1] != "kind update")
        return fail("tipo sconosciuto: " + lines[1]);
    size_t i = 2;
    // Version 1 has no product, sequence or utc lines, so `list.order` keeps its defaults.
    if (version >= 2) {
        if (!ReadOrder(lines, i, list.order)) return fail("prodotto, numero o ora mancanti");
    }
    if (i >= lines.size() || lines[i].rfind("package ", 0) != 0) return fail("pacchetto mancante");
    list.package = Widen(lines[i].substr(8));
    if (!IsBareName(list.package)) return fail("nome del pacchetto non valido");
    ++i;
    // The publication time is optional. The package digest is looked for only right after it, only
    // from version 3 on, and only in an update's list.
    if (i < lines.size() && lines[i].rfind("published ", 0) == 0) {
        long long seconds = 0;
        if (!ParseDecimal(lines[i].substr(10), seconds)) return fail("data di pubblicazione non valida");
        list.published = seconds;
        ++i;
        if (version >= 3 && i < lines.size() && lines[i].rfind("sha256 ", 0) == 0) {
            list.packageSha256 = lines[i].substr(7);
            if (list.kind != RunKind::Update || !IsHexDigest(list.packageSha256))
                return fail("riga non valida: " + lines[i]);
            ++i;
        }
    }
    // An "undoes" line is accepted only in an undo's list.
    if (i < lines.size() && lines[i].rfind("undoes ", 0) == 0) {
        list.undonePackage = Widen(lines[i].substr(7));
        if (list.kind != RunKind::Undo || !IsBareName(list.undonePackage)) return fail("riga non valida: " + lines[i]);
        ++i;
    }
    // Even in version 4 the root line is optional, and the index line is read only right after a
    // root line.
    if (version >= 4 && i < lines.size() && lines[i].rfind(kRootWord, 0) == 0) {
        SeenVersions versions;
        const std::optional<std::uint64_t> root = ParseCount(lines[i].substr(5), kMaxRootVersion);
        if (!root) return fail("riga non valida: " + lines[i]);
        versions.root = *root;
        ++i;
        if (i < lines.size() && lines[i].rfind(kIndexWord, 0) == 0) {
            versions.index = ParseSeenIndexText(lines[i].substr(6));
            if (!versions.index) return fail("riga non valida: " + lines[i]);
            ++i;
        }
        list.versions = versions;
    }
    // File lines come in sections: added, then installed, then archived. An "added" line after an
    // installed or archived one, or an "installed" line after an archived one, fails as unknown.
    for (; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("added ", 0) == 0 && list.installed.empty() && list.archived.empty()) {
            const std::string rest = line.substr(6);
            if (rest.size() < 3 || (rest[0] != 'F' && rest[0] != 'D') || rest[1] != ' ' ||
                !IsPlainRelativePath(Widen(rest.substr(2))))
                return fail("riga non valida: " + line);
            list.added.push_back({rest[0] == 'D', Widen(rest.substr(2))});
        } else if (line.rfind("installed ", 0) == 0 && list.archived.empty()) {
            InstalledFile file;
            if (!ReadFileLine(line.substr(10), file)) return fail("riga non valida: " + line);
            list.installed.push_back(std::move(file));
        } else if (line.rfind("archived ", 0) == 0 && list.archivedKnown) {
            InstalledFile file;
            if (!ReadFileLine(line.substr(9), file)) return fail("riga non valida: " + line);
            list.archived.push_back(std::move(file));
        } else {
            return fail("riga sconosciuta: " + line);
        }
    }
    return list;
}

// The archive suffix is cut, whatever its letter case, before ".txt" is appended; a path without
// the suffix keeps its whole name and gains ".txt".
std::wstring InstalledListPathFor(const std::wstring& archivePath) {
    const std::wstring suffix = names::kArchiveSuffix;
    std::wstring base = archivePath;
    if (base.size() >= suffix.size() &&
        NamesEqualIgnoringCase(base.substr(base.size() - suffix.size()), suffix))
        base.resize(base.size() - suffix.size());
    return base + L".txt";
}

namespace {

// The list's fixed part, `head`, with what the run added; none without an
// unpacked package (the run then leaves no list, and its undo puts back the
// replaced files only).
std::optional<InstalledList> ListHead(const RunPlan& plan, const InstalledList& head) {
    // A missing added list reads as empty, while one this program did not write stops the run with
    // ERROR_INVALID_DATA.
    if (!FileSystem().FolderExists(plan.UpdatingUnzippedFolder)) return std::nullopt;
    InstalledList list = head;
    const std::optional<std::vector<AddedEntry>> added = ReadAddedList(plan.RunFolder);
    if (!added) ThrowError(ERROR_INVALID_DATA, FileSystem().BuildPath(plan.RunFolder, kAddedListName));
    list.added = *added;
    // Cleared so that no files carried in `head` mix with the ones listed now.
    list.installed.clear();
    return list;
}

void WriteIntoRunFolder(const RunPlan& plan, const InstalledList& list) {
    WriteSmallFile(FileSystem().BuildPath(plan.RunFolder, kInstalledListName), InstalledListText(list));
}

}  // namespace

// Uses the digests taken while the integration copied, so no package file is read a second time.
void WriteInstalledList(const RunPlan& plan, const InstalledList& head, const std::vector<CopiedFile>& copied) {
    std::optional<InstalledList> list = ListHead(plan, head);
    if (!list) return;
    list->installed.reserve(copied.size());
    for (const CopiedFile& file : copied)
        list->installed.push_back({file.relative, file.digest.size, HexOf(file.digest.sha256)});
    WriteIntoRunFolder(plan, *list);
}

void WriteInstalledList(const RunPlan& plan, const InstalledList& head) {
    std::optional<InstalledList> list = ListHead(plan, head);
    if (!list) return;
    // Reads and hashes every file of the unpacked package again.
    HashTree(FileSystem().GetFolder(plan.UpdatingUnzippedFolder).Path(), list->installed);
    WriteIntoRunFolder(plan, *list);
}

// A list that does not read or does not parse stays in the run folder without an error; a good one
// replaces any list already beside the archive.
void PlaceInstalledList(const std::wstring& runFolder, const std::wstring& archivePath) {
    const FileSystem fs;
    const std::wstring inRun = fs.BuildPath(runFolder, kInstalledListName);
    const std::optional<std::string> text = ReadSmallFile(inRun, kMaxInstalledListBytes);
    if (!text || !ParseInstalledList(*text)) return;
    fs.MoveFile(inRun, InstalledListPathFor(archivePath), /*replaceExisting*/ true);
}

std::optional<InstalledList> ReadInstalledListOf(const std::wstring& archivePath) {
    const std::wstring path = InstalledListPathFor(archivePath);
    const std::optional<std::string> text = ReadSmallFile(path, kMaxInstalledListBytes);
    if (!text) return std::nullopt;
    // Preset for text longer than the bound: parsing is then skipped and this reason goes into the
    // error.
    std::string problem = "elenco troppo grande";
    std::optional<InstalledList> list;
    if (text->size() <= kMaxInstalledListBytes) list = ParseInstalledList(*text, &problem);
    if (!list) throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path +
                                                          L" (" + Widen(problem) + L")");
    return list;
}

std::optional<InstalledList> ReadInstalledListHead(const std::wstring& listPath) {
    // Reads at most kInstalledListHeadBytes, and only lines ended by CRLF are taken, so a line cut
    // by that bound is dropped.
    const std::optional<std::string> text = ReadSmallFile(listPath, kInstalledListHeadBytes);
    if (!text) return std::nullopt;
    // Whole lines only, up to the first one that is no line of the head
    // (the first that lists a file).
    static const char* const kHeadWords[] = {"sorvane list ", "kind ", "product ", "sequence ", "utc ",    "package ",
                                             "published ",    "sha256 ", "undoes ", "root ",    "index "};
    std::string head;
    for (std::size_t start = 0;;) {
        const std::size_t end = text->find(kLineEnd, start);
        if (end == std::string::npos) break;
        const std::string line = text->substr(start, end - start);
        // The first line with no head word, usually the first file line, ends the head. The
        // version itself is checked by the parser, not here.
        if (std::none_of(std::begin(kHeadWords), std::end(kHeadWords),
                         [&](const char* word) { return line.rfind(word, 0) == 0; }))
            break;
        head += line + kLineEnd;
        start = end + 2;
    }
    // The head alone is parsed, so the returned list names no added, installed or archived files.
    return ParseInstalledList(head);
}

// Returns, in the list's order, each installed path that is missing or differs in size or SHA-256.
std::vector<std::wstring> ChangedInstalledFiles(const InstalledList& list, const std::wstring& morvaFolder) {
    const FileSystem fs;
    std::vector<std::wstring> changed;
    for (const InstalledFile& file : list.installed) {
        const std::wstring path = fs.BuildPath(morvaFolder, file.relative);
        bool same = false;
        try {
            // The hash is read only when the size already matches.
            same = fs.FileExists(path) && File(path).Size() == file.size;
            if (same) same = HexOf(HashFile(path)) == file.sha256;
        } catch (const RuntimeError& error) {
            // Held by a program of the product, it cannot be read now: its
            // size has to do, and the locked-file wait deals with it.
            same = same && (error.Number() == ERROR_SHARING_VIOLATION || error.Number() == ERROR_LOCK_VIOLATION);
        }
        if (!same) changed.push_back(file.relative);
    }
    return changed;
}

}  // namespace sorvane
