/*
 * Reads and writes two CRLF text forms. One is the release manifest: each file's SHA-256, size and
 * path. The other is the installed record, which adds each file's last-write time and the
 * manifest's digest. It also compares a product folder against a manifest. Writers sort files with
 * NameLess and validate them through CheckManifest. Readers split the lines, parse the body, then
 * keep the result only if formatting it again gives the very same bytes, so the rules of writer
 * and reader live in one place. Record times go with the manifest's files by position, and every
 * user sorts its own copy before pairing them.
 */
#include "Manifest.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Error.h"
#include "FileSystem.h"
#include "Index.h"
#include "ReservedNames.h"
#include "RunPlan.h"
#include "SignedText.h"
#include "Text.h"
#include "TextFile.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// Every line ends with this pair, the last one included; CrLfLines and both formatters rely on it.
constexpr char kCrLf[] = "\r\n";
constexpr char kEndLine[] = "end";

// Each keyword carries its trailing space, so a line is the keyword followed by its value; the
// parsers hand the same prefix to ValueAfter.
struct Words {
    static constexpr const char* product = "product ";
    static constexpr const char* files = "files ";
    static constexpr const char* manifest = "manifest ";
};

// A product name is 1 to 32 ASCII letters or digits, so the product line can hold no space and no
// other byte.
bool IsProductWord(const std::string& product) {
    return !product.empty() && product.size() <= 32 && std::all_of(product.begin(), product.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Only the part before the first dot counts, with trailing spaces dropped and letters lowered:
// "lpt2.txt" gives "lpt2", a device, while "lpt0" and "com10" are not devices.
bool IsDeviceName(const std::wstring& component) {
    // Windows takes "CON", "con.txt" and "NUL .log" alike for the device.
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    base = Lower(base);
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
        if (base == device) return true;
    // A COM or LPT name counts only with exactly one trailing digit, 1 to 9 or a superscript one,
    // two or three.
    if (base.size() == 4 && (base.compare(0, 3, L"com") == 0 || base.compare(0, 3, L"lpt") == 0)) {
        const wchar_t digit = base[3];
        return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

bool IsFitComponent(const std::wstring& component) {
    if (component.empty() || component.size() > kMaxPathComponentChars || component == L"." || component == L"..")
        return false;
    if (component.back() == L' ' || component.back() == L'.') return false;
    for (std::size_t i = 0; i < component.size(); ++i) {
        const wchar_t c = component[i];
        if (c < 0x20 || c == 0x7F || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos) return false;
        // UTF-16 as UTF-8 can carry it: a high surrogate, then a low one.
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate at the end, or one followed by anything but a low surrogate, is
            // refused. A valid pair is stepped over whole, so its low half is never seen alone by
            // the branch below.
            if (i + 1 == component.size() || component[i + 1] < 0xDC00 || component[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate reached here had no high surrogate before it.
            return false;
        }
    }
    return !IsDeviceName(component);
}

// Splits on every backslash and keeps the empty pieces: a doubled backslash, or one at either end,
// yields an empty component, which IsFitComponent then refuses.
std::vector<std::wstring> Components(const std::wstring& relative) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find(L'\\', start);
        parts.push_back(relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return parts;
        start = end + 1;
    }
}

// The one order that writers, readers and comparisons share; it looks at the path alone.
bool PathLess(const ManifestFile& a, const ManifestFile& b) { return NameLess(a.relative, b.relative); }

// The files' places in path order: a record's times go with its files as
// they are given, sorted or not.
std::vector<std::size_t> SortedOrder(const std::vector<ManifestFile>& files) {
    // Sorting indices instead of files leaves `files`, and any vector paired with it by position,
    // untouched. For paths "b", "A", "c" the order is 1, 0, 2.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return PathLess(files[a], files[b]); });
    return order;
}

// The file lines' common start: "<hex> <size> ".
std::string FileHead(const ManifestFile& file) {
    // Keeps a writer from emitting a size that ParseCount would refuse on reading.
    if (file.size > kMaxManifestFileBytes) throw std::invalid_argument("file size out of range");
    return HexOf(file.sha256) + " " + std::to_string(file.size) + " ";
}

// Checks what the writer asks of the files (sorted already) and the product.
void CheckManifest(const Manifest& manifest) {
    if (!IsProductWord(manifest.product)) throw std::invalid_argument("product name not one word");
    if (manifest.files.empty() || manifest.files.size() > kMaxManifestFiles)
        throw std::invalid_argument("number of files out of range");
    // Holds the paths lowercased, so the prefix test below finds a clashing file whatever its
    // letter case.
    std::unordered_set<std::wstring> files;
    files.reserve(manifest.files.size());
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        if (!IsManifestPath(file.relative)) throw std::invalid_argument("a path a manifest cannot carry");
        // NameLess is strict, so this one test demands ascending order and also refuses case
        // twins: "A\x" right after "a\x" fails it.
        if (i > 0 && !NameLess(manifest.files[i - 1].relative, file.relative))
            throw std::invalid_argument("two paths equal ignoring letter case");
        files.insert(Lower(file.relative));
    }
    // "Morva2000\a" a file and "Morva2000\a\b" a file: no tree holds both.
    for (const ManifestFile& file : manifest.files) {
        const std::wstring lower = Lower(file.relative);
        // Each backslash ends a folder prefix. For "x\a\b" the prefixes "x" and "x\a" are looked
        // up, and finding either one as a file refuses the manifest.
        for (std::size_t at = lower.find(L'\\'); at != std::wstring::npos; at = lower.find(L'\\', at + 1))
            if (files.count(lower.substr(0, at))) throw std::invalid_argument("a file where a folder is needed");
    }
}

// The lines of a text whose every line ends with CRLF; empty otherwise.
std::optional<std::vector<std::string>> CrLfLines(const std::string& bytes) {
    // A text that is empty or does not end in CRLF is refused first, so the find below always
    // meets a CRLF before the end.
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, kCrLf) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find(kCrLf, start, 2);
        std::string line = bytes.substr(start, end - start);
        // A lone CR or LF inside a line is refused, so lines break only at CRLF. An empty line
        // between two CRLFs is kept as "".
        if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        lines.push_back(std::move(line));
        start = end + 2;
    }
    return lines;
}

// "<hex> <size> [<time> ]<path>" into `file` (and `time` when asked for).
bool ParseFileLine(const std::string& line, ManifestFile& file, std::uint64_t* time) {
    std::size_t at = 0;
    // Takes the next word ended by a space, starting at `at`. The path is whatever follows the
    // last word, so it may hold spaces itself.
    auto word = [&](std::string& out) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos) return false;
        out = line.substr(at, space - at);
        at = space + 1;
        return true;
    };
    std::string hex, size, timeHex;
    if (!word(hex) || !word(size) || (time && !word(timeHex))) return false;
    if (!ParseLowerHex(hex, file.sha256.data(), file.sha256.size())) return false;
    const std::optional<std::uint64_t> bytes = ParseCount(size, kMaxManifestFileBytes);
    if (!bytes) return false;
    file.size = *bytes;
    if (time) {
        std::uint8_t raw[8];
        if (!ParseLowerHex(timeHex, raw, sizeof raw)) return false;
        *time = 0;
        // The eight bytes are read most significant first: "01dc2f3a4b5c6d7e" gives
        // 0x01DC2F3A4B5C6D7E, which is what TimeHex writes back.
        for (std::uint8_t b : raw) *time = (*time << 8) | b;
    }
    file.relative = Widen(line.substr(at));
    return true;
}

std::string TimeHex(std::uint64_t time) {
    std::uint8_t raw[8];
    // Fills raw from its last byte while shifting `time` right by eight each step. The text is
    // big-endian and always 16 hex digits, leading zeros kept.
    for (int i = 7; i >= 0; --i, time >>= 8) raw[i] = static_cast<std::uint8_t>(time & 0xFF);
    return LowerHex(raw, sizeof raw);
}

// Lines [3, count + 3) of `lines` as files, with times when `times` is given.
std::optional<Manifest> ParseBody(const std::vector<std::string>& lines, std::size_t first,
                                  std::vector<std::uint64_t>* times) {
    // `first` is the index of the product line: 1 in a manifest, 2 in a record, where the
    // "manifest" line comes before it.
    if (lines.size() < first + 3) return std::nullopt;
    const std::optional<std::string> product = ValueAfter(lines[first], Words::product);
    const std::optional<std::string> countText = ValueAfter(lines[first + 1], Words::files);
    if (!product || !countText) return std::nullopt;
    const std::optional<std::uint64_t> count = ParseCount(*countText, kMaxManifestFiles);
    // Exactly the product line, the files line, `count` file lines and "end" must be present: with
    // first 1 and count 3 that is 7 lines in all, the last being "end".
    if (!count || lines.size() != first + 2 + *count + 1 || lines.back() != kEndLine) return std::nullopt;
    Manifest manifest;
    manifest.product = *product;
    manifest.files.resize(static_cast<std::size_t>(*count));
    // Sized together with the files, so time i belongs to file i as written.
    if (times) times->resize(manifest.files.size());
    for (std::size_t i = 0; i < manifest.files.size(); ++i)
        if (!ParseFileLine(lines[first + 2 + i], manifest.files[i], times ? &(*times)[i] : nullptr))
            return std::nullopt;
    return manifest;
}

// Builds the error text as the system's message for ERROR_INVALID_DATA followed by the record's
// path.
RuntimeError InvalidRecord(const std::wstring& path) {
    return RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path);
}

}  // namespace

std::uint64_t Manifest::TotalBytes() const {
    std::uint64_t total = 0;
    for (const ManifestFile& file : files) total += file.size;
    return total;
}

// The length is measured in UTF-16 units, before the path is split.
bool IsManifestPath(const std::wstring& relative) {
    if (relative.empty() || relative.size() > kMaxManifestPathChars) return false;
    const std::vector<std::wstring> parts = Components(relative);
    if (!std::all_of(parts.begin(), parts.end(), IsFitComponent)) return false;
    // A nested path must begin at the programs marker; its deeper components only need to be fit
    // names.
    if (parts.size() > 1) return NamesEqualIgnoringCase(parts.front(), names::kProgramsMarker);
    const std::wstring& top = parts.front();
    // A single component is a file at the top, which may not take a reserved name or the name of
    // either marker folder.
    return !IsReservedName(top) && !NamesEqualIgnoringCase(top, names::kProgramsMarker) &&
           !NamesEqualIgnoringCase(top, names::kArchivesMarker);
}

std::string FormatManifest(Manifest manifest) {
    // `manifest` is a copy, so the caller's order is left alone. Sorting first lets CheckManifest
    // find case twins as neighbours.
    std::sort(manifest.files.begin(), manifest.files.end(), PathLess);
    CheckManifest(manifest);
    std::string out = std::string(kManifestFormatLine) + kCrLf;
    out += Words::product + manifest.product + kCrLf;
    out += Words::files + std::to_string(manifest.files.size()) + kCrLf;
    for (const ManifestFile& file : manifest.files) {
        out += FileHead(file) + Narrow(file.relative) + kCrLf;
        // Checked after each line, so an oversized list stops growing as soon as it passes the
        // limit; checked again after "end".
        if (out.size() > kMaxManifestBytes) throw std::invalid_argument("manifest too large");
    }
    out += std::string(kEndLine) + kCrLf;
    if (out.size() > kMaxManifestBytes) throw std::invalid_argument("manifest too large");
    return out;
}

std::optional<Manifest> ParseManifest(const std::string& bytes) {
    if (bytes.size() > kMaxManifestBytes) return std::nullopt;
    const std::optional<std::vector<std::string>> lines = CrLfLines(bytes);
    if (!lines || lines->empty() || (*lines)[0] != kManifestFormatLine) return std::nullopt;
    std::optional<Manifest> manifest = ParseBody(*lines, 1, nullptr);
    if (!manifest) return std::nullopt;
    // Whatever the writer would not make (files out of order or twice, an
    // unfit path, a number with a leading zero, UTF-8 that is none) is
    // refused by writing the manifest again.
    try {
        if (FormatManifest(*manifest) != bytes) return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return manifest;
}

// The digest covers the exact text, so it pins the file order, the product and every line ending.
Sha256 ManifestDigest(const std::string& bytes) { return HashBytes(bytes); }

Manifest MakeManifest(const std::wstring& releaseTree) {
    Manifest manifest;
    manifest.product = kProductName;
    WalkTree(releaseTree, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        if (IsLink(entry.listed.attributes)) ThrowLinkNotFollowed(entry.path);
        // A folder is judged by the files below it; one at the top other
        // than "Morva2000" holds none a manifest can carry.
        if (entry.folder) {
            // Only a folder at the top is judged by its name. Deeper folders pass here, since
            // IsManifestPath checks each file below them.
            if (entry.relative.find(L'\\') == std::wstring::npos &&
                !NamesEqualIgnoringCase(entry.relative, names::kProgramsMarker))
                ThrowError(ERROR_INVALID_NAME, entry.relative + L" (only \"" + names::kProgramsMarker +
                                                   L"\" and files may be at the top of a release)");
            return WalkNext::Continue;
        }
        if (!IsManifestPath(entry.relative)) ThrowError(ERROR_INVALID_NAME, entry.relative);
        // The cap is tested before each push, so the walk stops at file kMaxManifestFiles + 1
        // without hashing any further files.
        if (manifest.files.size() == kMaxManifestFiles)
            ThrowError(ERROR_INVALID_DATA,
                       releaseTree + L" (more than " + std::to_wstring(kMaxManifestFiles) + L" files)");
        // The size comes from the folder listing and the hash from reading the file, both taken
        // during the walk.
        manifest.files.push_back({entry.relative, entry.listed.size, HashFile(entry.path)});
        return WalkNext::Continue;
    });
    std::sort(manifest.files.begin(), manifest.files.end(), PathLess);
    try {
        // An invalid_argument from CheckManifest becomes a RuntimeError that names the release
        // tree and the reason.
        CheckManifest(manifest);
    } catch (const std::invalid_argument& e) {
        ThrowError(ERROR_INVALID_DATA, releaseTree + L" (" + Widen(e.what()) + L")");
    }
    return manifest;
}

std::wstring ContentName(const Sha256& sha256) {
    const std::wstring hex = Widen(HexOf(sha256));
    // The first two hex digits name the subfolder: a digest whose hex starts "3f" lies under
    // "contenuti/3f/".
    return std::wstring(kContentFolder) + L"/" + hex.substr(0, 2) + L"/" + hex + L".z";
}

std::wstring PatchName(const Sha256& source, const Sha256& target) {
    // Filed under the target's prefix with the target's hex first, so a target's patches lie
    // beside its own content file.
    const std::wstring hex = Widen(HexOf(target));
    return std::wstring(kContentFolder) + L"/" + hex.substr(0, 2) + L"/" + hex + L"-" + Widen(HexOf(source)) +
           L".vcdiff";
}

// ---- the installed record ------------------------------------------------------------

std::wstring InstalledManifestPath(const std::wstring& productFolder) {
    return FileSystem().BuildPath(productFolder, kInstalledManifestFileName);
}

std::string FormatInstalledManifest(const InstalledManifest& record) {
    // FormatManifest sorts and checks its own copy. record.manifest may stay unsorted, with each
    // time at the same position as its file.
    const std::string manifestText = FormatManifest(record.manifest);
    if (record.lastWrite.size() != record.manifest.files.size())
        throw std::invalid_argument("a time for each file of the manifest");
    // Walking the files by sorted index, and reading lastWrite at that same index, keeps each time
    // with its file whatever order the record holds.
    const std::vector<std::size_t> order = SortedOrder(record.manifest.files);
    std::string out = std::string(kInstalledManifestFormatLine) + kCrLf;
    // The digest is of the plain manifest's text, the same ManifestDigest gives for the release,
    // not of this record's text.
    out += Words::manifest + HexOf(ManifestDigest(manifestText)) + kCrLf;
    out += Words::product + record.manifest.product + kCrLf;
    out += Words::files + std::to_string(order.size()) + kCrLf;
    for (std::size_t i : order) {
        const ManifestFile& file = record.manifest.files[i];
        out += FileHead(file) + TimeHex(record.lastWrite[i]) + " " + Narrow(file.relative) + kCrLf;
    }
    out += std::string(kEndLine) + kCrLf;
    return out;
}

std::optional<InstalledManifest> ParseInstalledManifest(const std::string& bytes) {
    if (bytes.size() > kMaxInstalledManifestBytes) return std::nullopt;
    const std::optional<std::vector<std::string>> lines = CrLfLines(bytes);
    if (!lines || lines->size() < 2 || (*lines)[0] != kInstalledManifestFormatLine) return std::nullopt;
    const std::optional<std::string> digest = ValueAfter((*lines)[1], Words::manifest);
    InstalledManifest record;
    if (!digest || !ParseLowerHex(*digest, record.digest.data(), record.digest.size())) return std::nullopt;
    std::optional<Manifest> manifest = ParseBody(*lines, 2, &record.lastWrite);
    if (!manifest) return std::nullopt;
    record.manifest = std::move(*manifest);
    try {
        // The bytes must be exactly what the writer makes from this record, and the named digest
        // must be that of the manifest text its files produce.
        if (FormatInstalledManifest(record) != bytes ||
            ManifestDigest(FormatManifest(record.manifest)) != record.digest)
            return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return record;
}

std::optional<InstalledManifest> ReadInstalledManifest(const std::wstring& productFolder) {
    const std::wstring path = InstalledManifestPath(productFolder);
    // The read is capped at kMaxInstalledManifestBytes, and an empty result is passed on as no
    // record.
    const std::optional<std::string> bytes = ReadSmallFile(path, kMaxInstalledManifestBytes);
    if (!bytes) return std::nullopt;
    std::optional<InstalledManifest> record = ParseInstalledManifest(*bytes);
    // Bytes that are present but do not parse throw, rather than being taken as no record.
    if (!record) throw InvalidRecord(path);
    return record;
}

void WriteInstalledManifest(const std::wstring& productFolder, const InstalledManifest& record) {
    // The text is built before the write begins, so a record that FormatInstalledManifest refuses
    // throws without WriteSmallFile being called.
    WriteSmallFile(InstalledManifestPath(productFolder), FormatInstalledManifest(record), FILE_ATTRIBUTE_HIDDEN);
}

void RemoveInstalledManifest(const std::wstring& productFolder) {
    const FileSystem fs;
    const std::wstring path = InstalledManifestPath(productFolder);
    // Deletes only an existing file, so removing a record that is absent does nothing.
    if (fs.FileExists(path)) fs.DeleteFile(path, /*force*/ true);
}

InstalledManifest RecordInstalledFiles(const std::wstring& productFolder, const Manifest& manifest) {
    InstalledManifest record;
    record.manifest = manifest;
    // Sorting the copy before collecting times makes lastWrite[i] the time of
    // record.manifest.files[i] in path order, as FormatInstalledManifest pairs them.
    std::sort(record.manifest.files.begin(), record.manifest.files.end(), PathLess);
    record.digest = ManifestDigest(FormatManifest(record.manifest));
    FileSystem fs;
    CounterpartTree product(productFolder, fs.FolderExists(productFolder), true);
    for (const ManifestFile& file : record.manifest.files) {
        const ListedEntry* listed = product.FindFile(file.relative);
        const std::wstring path = fs.BuildPath(productFolder, file.relative);
        // Each file must be listed, must not be a link and must have the manifest's size, or this
        // throws. Its time is then taken from the listing without reading the file.
        if (!listed) ThrowError(ERROR_FILE_NOT_FOUND, path);
        if (IsLink(listed->attributes)) ThrowLinkNotFollowed(path);
        if (listed->size != file.size)
            ThrowError(ERROR_INVALID_DATA, path + L" (" + std::to_wstring(listed->size) +
                                               L" bytes, the manifest says " + std::to_wstring(file.size) + L")");
        record.lastWrite.push_back(listed->lastWrite);
    }
    return record;
}

// ---- the product against a manifest ----------------------------------------------------

std::size_t ManifestComparison::Count(FileState state) const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [state](const ComparedFile& file) { return file.state == state; }));
}

std::size_t ManifestComparison::HashedCount() const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const ComparedFile& file) { return file.hashed; }));
}

ManifestComparison CompareWithManifest(const std::wstring& productFolder, const Manifest& given,
                                       const std::optional<InstalledManifest>& installed) {
    Manifest manifest = given;
    std::sort(manifest.files.begin(), manifest.files.end(), PathLess);
    ManifestComparison comparison;
    // The same digest is the same files: sorted alike, the record's times
    // line up with the manifest's files one for one.
    std::vector<std::uint64_t> recorded;
    // The record is used only when it has one time per file and its digest equals that of this
    // manifest's text, which means the same files.
    if (installed && installed->lastWrite.size() == manifest.files.size() &&
        installed->digest == ManifestDigest(FormatManifest(manifest))) {
        // SortedOrder puts the record's times in path order, so recorded[i] belongs to
        // manifest.files[i], sorted the same way.
        for (std::size_t i : SortedOrder(installed->manifest.files)) recorded.push_back(installed->lastWrite[i]);
        comparison.recordUsed = true;
    }
    FileSystem fs;
    // Sorted by path, each folder's files come together: one listing each.
    CounterpartTree product(productFolder, fs.FolderExists(productFolder), true);
    comparison.files.reserve(manifest.files.size());
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& file = manifest.files[i];
        ComparedFile compared{file.relative, FileState::Missing, false};
        const ListedEntry* listed = product.FindFile(file.relative);
        if (!listed) {
            compared.state = FileState::Missing;
        } else if (IsLink(listed->attributes) || listed->size != file.size) {
            compared.state = FileState::Changed;
        } else if (comparison.recordUsed && listed->lastWrite == recorded[i]) {
            compared.state = FileState::Same;
        } else {
            compared.hashed = true;
            const Sha256 content = HashFile(fs.BuildPath(productFolder, file.relative));
            compared.state = content == file.sha256 ? FileState::Same : FileState::Changed;
        }
        comparison.files.push_back(std::move(compared));
    }
    return comparison;
}

std::vector<InstalledContent> ReadInstalledContents(const std::wstring& productFolder, const Manifest& given,
                                                    const std::optional<InstalledManifest>& installed) {
    Manifest manifest = given;
    std::sort(manifest.files.begin(), manifest.files.end(), PathLess);
    // Keyed by the lowercased path. The pointers point into `installed` and are used only during
    // this call.
    std::unordered_map<std::wstring, std::pair<const ManifestFile*, std::uint64_t>> recorded;
    // Unlike CompareWithManifest, the record need not be this manifest's: any record whose times
    // pair one for one with its files lends its hashes by path.
    if (installed && installed->lastWrite.size() == installed->manifest.files.size()) {
        recorded.reserve(installed->manifest.files.size());
        for (std::size_t i = 0; i < installed->manifest.files.size(); ++i)
            recorded[Lower(installed->manifest.files[i].relative)] = {&installed->manifest.files[i],
                                                                      installed->lastWrite[i]};
    }
    FileSystem fs;
    CounterpartTree product(productFolder, fs.FolderExists(productFolder), true);
    std::vector<InstalledContent> contents;
    contents.reserve(manifest.files.size());
    for (const ManifestFile& file : manifest.files) {
        InstalledContent content;
        content.relative = file.relative;
        const ListedEntry* listed = product.FindFile(file.relative);
        if (listed) {
            content.occupied = true;
            content.size = listed->size;
            content.lastWrite = listed->lastWrite;
            content.present = !IsLink(listed->attributes);
        } else {
            // With no file listed at the path, a folder there still marks it occupied. A link
            // there is occupied but not present, so it is never hashed.
            content.occupied = product.FindFolder(file.relative) != nullptr;
        }
        if (content.present) {
            const auto known = recorded.find(Lower(file.relative));
            // A recorded hash is reused only when both the size and the last-write time match the
            // listing; otherwise the file is read whole.
            if (known != recorded.end() && known->second.first->size == listed->size &&
                known->second.second == listed->lastWrite) {
                content.sha256 = known->second.first->sha256;
            } else {
                content.hashed = true;
                content.sha256 = HashFile(fs.BuildPath(productFolder, file.relative));
            }
        }
        contents.push_back(std::move(content));
    }
    return contents;
}

std::vector<std::wstring> ExtraFiles(const std::wstring& productFolder, const Manifest& manifest) {
    FileSystem fs;
    const std::wstring programs = fs.BuildPath(productFolder, names::kProgramsMarker);
    std::vector<std::wstring> extra;
    // Without the programs folder there is nothing to report.
    if (!fs.FolderExists(programs)) return extra;
    std::unordered_set<std::wstring> named;
    named.reserve(manifest.files.size());
    for (const ManifestFile& file : manifest.files) named.insert(Lower(file.relative));
    const std::wstring prefix = std::wstring(names::kProgramsMarker) + L"\\";
    WalkTree(programs, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        // Files and links are checked against the manifest; a plain folder is not reported itself,
        // only the files found below it.
        if (!entry.folder || IsLink(entry.listed.attributes)) {
            // Walk paths are relative to the programs folder, so the marker and a backslash are
            // put back before the lowercased lookup.
            const std::wstring relative = prefix + entry.relative;
            if (!named.count(Lower(relative))) extra.push_back(relative);
        }
        return WalkNext::Continue;
    });
    return extra;
}

}  // namespace sorvane
