// The vendor's publish: a release put on the FTP server so that an office
// sees either the previous release whole or the new one whole, never a half.
//
// The order, and why:
// 1. Every local file is measured and hashed against the plan, and every
//    final name already on the server is looked at, before anything is
//    uploaded: a file already there with the same content is kept (a publish
//    repeated after a failure), one with other content refuses the whole
//    publish, since a published release's file is never overwritten. A
//    release an earlier publish put up whole (PublishedRelease: the nightly
//    renewal, a rotation, a rollout, a suspension, which send the index
//    alone and need no release tree) is looked at too, as offices will need
//    it: its manifest is downloaded (no more than an office would fetch),
//    unpacked and held against the length and SHA-256 the index names, and
//    each content it names must be there at a size an office fetches. Only
//    the sizes: reading the contents back would download the whole release
//    every night, and each was read back when it went up; what the sizes
//    catch is what happens to a server between two releases (a content
//    removed, a folder lost, an upload by hand cut short). Missing, damaged
//    or too large: the publish stops, nothing uploaded.
// 2. Each new file goes up under a temporary name ("<name>.caricamento"), is
//    checked on the server as the program checks it (the server's size, then
//    the file downloaded back and its SHA-256), and only then renamed to its
//    final name. Offices holding the previous index never ask for these
//    names, so a half-uploaded file is seen by nobody.
// 3. A release published with its manifest (signing/Manifest.h) puts up,
//    the same way, each file of its tree compressed under its content's
//    name (ContentName), then the manifest itself under its own, then the
//    patches from the files of the last `keep` releases (PatchName), then
//    the release history (below). A content name's content is fixed by the
//    name, so a name already there is kept, never uploaded again: its size
//    is compared with the file compressed here, and when zlib made other
//    bytes, it is downloaded and unpacked against the manifest; other
//    content refuses the publish. Content files and patches are never
//    removed: every release's stay, for offices that still hold one.
// 4. The index goes up the same way and is renamed over the old index last:
//    from that one rename on, offices see the new release, all of whose
//    files are already in place. A server that refuses a rename onto an
//    existing file (vsftpd and pyftpdlib do not; some Windows servers do)
//    gets the old index renamed aside first ("<index>.precedente"), then the
//    new one renamed into place: offices find no index between those two
//    renames, one RNFR/RNTO pair, and see the previous release again if the
//    second fails (the old index is put back).
// 5. Only then are the files of the release before the previous one
//    removed: offices still holding the previous index find its files.
//
// Any failure up to the index's rename stops the publish and leaves the old
// index and every file it names untouched; the temporary files it made are
// removed where the server lets us. Failures after it (removing retired
// files) are reported and left to the next publish.
//
// Nothing here reads the index's format: the plan names the files, their
// lengths and SHA-256, and the manifests, whoever filled it in.
//
// ---- The release history --------------------------------------------------------
// "contenuti/sorvane-rilasci.txt" (kReleaseHistoryName), read and written by
// the publish alone (the program never reads it, and it is not signed): the
// SHA-256 of each manifest published, oldest first, one a line, 64
// lowercase hex digits and CRLF, each once. A publish appends its
// manifest's before the index is replaced; the patches of a release come
// from the `keep` releases listed just before its own line. A damaged
// history refuses the publish (remove it by hand: the next publish starts a
// new one, making no patches that time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Error.h"
#include "FtpClient.h"
#include "Sha256.h"

namespace sorvane {

// How many earlier releases a publish makes patches from, unless told.
constexpr int kDefaultPatchReleases = 3;
// A patch is made from both files read whole, then decoded again to check
// it: about four times the file in memory. Larger files have none.
constexpr std::uint64_t kMaxPatchedFileBytes = 256ull << 20;
constexpr wchar_t kReleaseHistoryName[] = L"contenuti/sorvane-rilasci.txt";
constexpr std::size_t kMaxReleaseHistoryBytes = 4u << 20;

struct ReleaseFile {
    std::wstring localPath;
    std::wstring remoteName;  // the final name in the server folder, no path
    long long length = -1;
    Sha256 sha256{};
};

// A release whose index names its manifest: the tree on this computer
// that makes exactly that manifest (the caller checked it; each file is
// hashed again as it is compressed).
struct ReleaseContents {
    std::wstring tree;
    std::string manifest;  // the manifest's bytes, as FormatManifest wrote them
};

// A release whose manifest the index names and an earlier publish put on
// the server with its contents: checked there (step 1), nothing uploaded.
struct PublishedRelease {
    std::wstring channel;  // for the vendor's messages
    Sha256 manifestSha256{};
    std::uint64_t manifestLength = 0;
};

struct PublishPlan {
    std::vector<ReleaseFile> files;  // the release's files, named by the index
    std::vector<ReleaseContents> contents;  // one per manifest the index names with its tree
    std::vector<PublishedRelease> published;  // one per manifest the index names without one
    int keep = kDefaultPatchReleases;       // patches from this many releases (0: none)
    ReleaseFile index;               // the signed index, put in place last
    // Files of the release before the previous one, removed once the new
    // index is in place.
    std::vector<std::wstring> retire;
};

// A publish that stopped before the index was replaced (the server's error,
// a file that differs from the plan, a name in use): offices keep seeing the
// previous release. The text says what and why.
class PublishStopped : public RuntimeError {
public:
    explicit PublishStopped(std::wstring text) : RuntimeError(ERROR_CANCELLED, std::move(text)) {}
};

struct PublishResult {
    std::vector<std::wstring> uploaded;     // final names put in place now
    std::vector<std::wstring> kept;         // already on the server, same content
    std::vector<std::wstring> retired;      // removed
    std::vector<std::wstring> notRetired;   // "name: reason" for those the server kept
    // Of the releases' contents, manifests, patches and history, counted
    // apart from the files above.
    int contentsUploaded = 0, contentsKept = 0;
    int patchesUploaded = 0, patchesKept = 0;
    int patchesNotSmaller = 0;  // made, larger than the compressed file: not uploaded
    int patchesTooLarge = 0;    // a file past kMaxPatchedFileBytes: none made
};

// The suffix of a file's name while it is uploaded and checked.
constexpr wchar_t kUploadSuffix[] = L".caricamento";
// Where a server that refuses renaming onto an existing file gets the old
// index moved for the length of one rename.
constexpr wchar_t kPreviousIndexSuffix[] = L".precedente";

// A release file as it lies on this computer: its length and SHA-256.
ReleaseFile DescribeLocalFile(const std::wstring& localPath, const std::wstring& remoteName);

// Runs the publish on `ftp`, connected and in the release's server folder.
// `scratchFolder` receives the files downloaded back for checking, each
// deleted once checked. `say` gets one line for the vendor per step.
// PublishStopped (or an FtpError, or a local RuntimeError, all before the
// index was replaced) when it stopped; the result once the index is in place.
PublishResult Publish(FtpComponent& ftp, const PublishPlan& plan, const std::wstring& scratchFolder,
                      const std::function<void(const std::wstring&)>& say);

}  // namespace sorvane
