// The release's manifest: every file of the vendor's whole tree of program
// files for one release (even when the release's classic package holds only
// the changed ones), with its size and SHA-256. The vendor's publish writes
// it and names its SHA-256 in the signed index, so the manifest is as
// trusted as the index; each file of it lies on the server once, compressed,
// under a name made of its SHA-256 (ContentName; platform/Compressed.h).
// Files of the product folder that no manifest names (the customer's data,
// "Archivi", anything else) are never touched by what is built on it.
//
// ---- The manifest ----------------------------------------------------------------
// UTF-8 without a byte order mark, every line ended by CRLF, at most
// kMaxManifestBytes, in this order and nothing else:
//
//   sorvane manifest 1                              the format and its version
//   product Morva                                   the product it is for
//   files 3                                         1..kMaxManifestFiles
//   <64 lowercase hex> 120394 Morva2000\Contab.exe  per file: SHA-256, size, path
//   <64 lowercase hex> 0 Morva2000\Stampe\vuoto.rpt
//   <64 lowercase hex> 5120 leggimi.txt
//   end
//
// Files are sorted by path, ordinally ignoring letter case as Windows
// compares names (NameLess), and no two paths are equal ignoring case; the
// size is decimal without leading zeros, at most kMaxManifestFileBytes. A
// path (IsManifestPath) is relative to the product folder, with
// backslashes, and lies where a package may bring files (RefuseUnexpectedEntries
// in update/RunKinds.cpp asks the same of a package's top): below
// "Morva2000", or a file at the product's top that is neither "Morva2000",
// "Archivi" nor a name the program keeps for itself (run/ReservedNames). No
// path names a file that another path needs as a folder. The reader accepts
// only what the writer makes: a text is read, written again, and must give
// the same bytes. Folders are not listed: an empty folder of a release is
// not carried.
//
// ---- The installed record -----------------------------------------------------------
// "sorvane-manifesto.txt" (kInstalledManifestFileName, hidden, at the top
// of the product folder, a reserved name): the manifest of the release
// installed, with each file's last-write time as installed, so that the
// next comparison hashes only the files whose size or time has changed
// since. UTF-8, every line ended by CRLF, in this order and nothing else:
//
//   sorvane manifesto 1
//   manifest <64 lowercase hex>                     the manifest's SHA-256 (ManifestDigest)
//   product Morva
//   files 3
//   <64 lowercase hex> 120394 01dc2f3a4b5c6d7e Morva2000\Contab.exe
//   ...                                             per file: SHA-256, size, last-write
//   end                                             time (FILETIME, 16 lowercase hex), path
//
// The files are the manifest's, in its order; the reader refuses a record
// whose files do not make the manifest its "manifest" line names, so
// holding the record against the signed index's manifest digest vouches
// for every hash in it. Written whole through a temporary (WriteSmallFile).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sha256.h"

namespace sorvane {

constexpr char kManifestFormatLine[] = "sorvane manifest 1";
constexpr char kInstalledManifestFormatLine[] = "sorvane manifesto 1";
constexpr wchar_t kInstalledManifestFileName[] = L"sorvane-manifesto.txt";
constexpr std::size_t kMaxManifestFiles = 200000;
constexpr std::size_t kMaxManifestBytes = 64u << 20;
// Each line of the record is 17 bytes longer than the manifest's.
constexpr std::size_t kMaxInstalledManifestBytes = kMaxManifestBytes + 17 * kMaxManifestFiles + 128;
constexpr std::size_t kMaxManifestPathChars = 1024;  // UTF-16 units
constexpr std::size_t kMaxPathComponentChars = 255;  // NTFS's own limit
// The most a decimal count of the signed texts holds (ParseCount).
constexpr std::uint64_t kMaxManifestFileBytes = 999999999999999999ULL;
// Where the content-addressed files lie, below the index's folder on the server.
constexpr wchar_t kContentFolder[] = L"contenuti";

struct ManifestFile {
    std::wstring relative;  // "Morva2000\Stampe\fattura.rpt"
    std::uint64_t size = 0;
    Sha256 sha256{};
};

struct Manifest {
    std::string product;
    std::vector<ManifestFile> files;  // sorted by path (NameLess)

    std::uint64_t TotalBytes() const;
};

// True for a path a manifest may name (see above): relative, below the
// product folder, every component a name Windows keeps as it is given (no
// control character, none of \ / : * ? " < > |, not "." or "..", no space
// or dot at its end, not a device name such as CON or LPT1.txt, at most
// kMaxPathComponentChars), at most kMaxManifestPathChars in all, no lone
// surrogate, and only below "Morva2000" or a file at the top that is not
// reserved.
bool IsManifestPath(const std::wstring& relative);

// The whole file; the files are sorted first. Throws std::invalid_argument
// for a manifest the reader would refuse (an unfit path, two paths equal
// ignoring case, a file where another needs a folder, no file or more than
// kMaxManifestFiles, a size past kMaxManifestFileBytes, more than
// kMaxManifestBytes in all).
std::string FormatManifest(Manifest manifest);
// Empty for anything FormatManifest does not make.
std::optional<Manifest> ParseManifest(const std::string& bytes);
// The SHA-256 of a manifest's file: what the index names.
Sha256 ManifestDigest(const std::string& bytes);

// The manifest of the release tree at `releaseTree` (the product folder's
// files as the release has them), each file hashed. RuntimeError
// (ERROR_INVALID_NAME) naming the first path a manifest cannot carry,
// ERROR_INVALID_DATA for more files than kMaxManifestFiles, the walk's own
// for a folder that cannot be listed or a file that cannot be read; a link
// is refused (ThrowLinkNotFollowed), never followed.
Manifest MakeManifest(const std::wstring& releaseTree);

// "contenuti/<first 2 hex>/<64 hex>.z": a file's compressed content on the
// server, a path below the index's folder (FTP's slashes). Two levels keep
// each folder of the server to a size its listing copes with.
std::wstring ContentName(const Sha256& sha256);
// "contenuti/<first 2 hex of target>/<64 hex target>-<64 hex source>.vcdiff":
// a VCDIFF patch (delta/Vcdiff.h) that makes the content `target` from the
// content `source`, beside the target's own file. Not compressed: the patch
// is small already. Whoever applies it checks the result against `target`.
std::wstring PatchName(const Sha256& source, const Sha256& target);

// ---- the installed record ------------------------------------------------------------

struct InstalledManifest {
    Manifest manifest;
    Sha256 digest{};                     // ManifestDigest(FormatManifest(manifest))
    std::vector<std::uint64_t> lastWrite;  // per file of the manifest: its FILETIME as installed
};

std::wstring InstalledManifestPath(const std::wstring& productFolder);
// The record's text (its digest computed from its manifest). Throws
// std::invalid_argument for a manifest FormatManifest refuses or a count of
// times other than the manifest's files.
std::string FormatInstalledManifest(const InstalledManifest& record);
// Empty for anything FormatInstalledManifest does not make.
std::optional<InstalledManifest> ParseInstalledManifest(const std::string& bytes);
// The product folder's record; empty when it has none. RuntimeError
// (ERROR_INVALID_DATA) for a record this program did not write.
std::optional<InstalledManifest> ReadInstalledManifest(const std::wstring& productFolder);
// Replaces the record whole (hidden, as the other records).
void WriteInstalledManifest(const std::wstring& productFolder, const InstalledManifest& record);
// The record goes when the product's files change with no release to
// record (an undo, a package without manifest): it would vouch for files
// no longer there.
void RemoveInstalledManifest(const std::wstring& productFolder);
// The record of `manifest` installed in `productFolder`: each file's
// last-write time as its folder's listing gives it now. The caller vouches
// for the content (it installed or compared each file); RuntimeError
// ERROR_FILE_NOT_FOUND for a file that is not there, ERROR_INVALID_DATA for
// one of another size.
InstalledManifest RecordInstalledFiles(const std::wstring& productFolder, const Manifest& manifest);

// ---- the product against a manifest ----------------------------------------------------

enum class FileState {
    Same,     // the manifest's content
    Changed,  // another content (or a link in its place: never read through)
    Missing,  // no file there (nothing, or a folder)
};

struct ComparedFile {
    std::wstring relative;
    FileState state = FileState::Missing;
    bool hashed = false;  // decided by reading it whole
};

struct ManifestComparison {
    std::vector<ComparedFile> files;  // the manifest's, in its order
    bool recordUsed = false;          // the installed record was this manifest's

    std::size_t Count(FileState state) const;
    std::size_t HashedCount() const;
};

// Each file of `manifest` in the product folder. A file of another size is
// Changed without being read; one whose size and last-write time are what
// `installed` records (when it is this manifest's record) is Same without
// being read; any other is hashed whole. Only the manifest's paths are
// looked at, through one listing per folder. RuntimeError when a folder
// cannot be listed, a file cannot be read, or a path goes down through a
// link (ThrowLinkNotFollowed).
ManifestComparison CompareWithManifest(const std::wstring& productFolder, const Manifest& manifest,
                                       const std::optional<InstalledManifest>& installed);

// What lies in the product at each path of a manifest, and its content,
// for an update to a release with another manifest: a file whose size and
// last-write time are what `installed` (any release's record) recorded for
// that path has the content it recorded, unread; any other file is hashed
// whole. A link, or a folder, at the path has no content of its own (never
// read through).
struct InstalledContent {
    std::wstring relative;
    bool present = false;  // a file (not a link, not a folder)
    bool occupied = false; // something lies there: a file, a link or a folder
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
    Sha256 sha256{};       // present only
    bool hashed = false;   // decided by reading it whole
};
// Per file of `manifest`, in its (sorted) order. Errors as CompareWithManifest's.
std::vector<InstalledContent> ReadInstalledContents(const std::wstring& productFolder, const Manifest& manifest,
                                                    const std::optional<InstalledManifest>& installed);

// The files below "Morva2000" in the product folder that the manifest does
// not name (links included, never followed), as paths below the product
// folder, in the walk's order. What lies elsewhere is the customer's and is
// not looked at.
std::vector<std::wstring> ExtraFiles(const std::wstring& productFolder, const Manifest& manifest);

}  // namespace sorvane
