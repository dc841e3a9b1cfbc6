// The vendor's publish; the order and its reasons are in Publish.h.
#include "Publish.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "Compressed.h"
#include "FileSystem.h"
#include "FtpText.h"
#include "Manifest.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "Vcdiff.h"

namespace sorvane {

namespace {

using Say = std::function<void(const std::wstring&)>;

std::wstring Hex(const Sha256& digest) { return Widen(HexOf(digest)); }

std::wstring Bytes(long long count) { return std::to_wstring(count) + L" bytes"; }

// Where a file of the server folder, or of a folder below it, lands when
// downloaded: its own name in the scratch folder.
std::wstring ScratchPath(const std::wstring& scratchFolder, const std::wstring& remoteName) {
    const size_t slash = remoteName.find_last_of(L'/');
    return FileSystem().BuildPath(scratchFolder,
                                  slash == std::wstring::npos ? remoteName : remoteName.substr(slash + 1));
}

// A name the program can download and keep as a file of its own, in the
// server folder itself.
void CheckName(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos || !ftptext::IsSafeLocalName(name))
        throw PublishStopped(L"\"" + name + L"\" cannot be a file's name on the server: the program could not "
                                            L"download it (no folders, no trailing dot or blank, no reserved names)");
}

std::vector<const ReleaseFile*> AllOf(const PublishPlan& plan) {
    std::vector<const ReleaseFile*> all;
    for (const ReleaseFile& file : plan.files) all.push_back(&file);
    all.push_back(&plan.index);
    return all;
}

// The plan holds together before the server is touched: no name twice, no
// retired name that the new release or the index uses.
void CheckPlan(const PublishPlan& plan) {
    // Letter case aside: an office downloads them into one Windows folder.
    std::vector<std::wstring> names;
    auto named = [&](const std::wstring& name) {
        for (const std::wstring& other : names)
            if (NamesEqualIgnoringCase(other, name)) return true;
        return false;
    };
    for (const ReleaseFile* file : AllOf(plan)) {
        CheckName(file->remoteName);
        if (named(file->remoteName))
            throw PublishStopped(L"\"" + file->remoteName + L"\" is named twice in the publish");
        names.push_back(file->remoteName);
    }
    for (const std::wstring& name : plan.retire) {
        CheckName(name);
        if (named(name)) throw PublishStopped(L"\"" + name + L"\" is both published and retired");
    }
    for (const ReleaseContents& release : plan.contents)
        if (!ParseManifest(release.manifest))
            throw PublishStopped(L"the manifest of " + release.tree + L" is not one that sorvane-sign manifest writes");
    if (plan.keep < 0) throw PublishStopped(L"patches from a negative number of releases");
}

// The local file is what the plan says, so the server gets what the index names.
void CheckLocal(const ReleaseFile& file) {
    const ReleaseFile found = DescribeLocalFile(file.localPath, file.remoteName);
    if (found.length != file.length || found.sha256 != file.sha256)
        throw PublishStopped(file.localPath + L" is not the file the index names for " + file.remoteName + L" (" +
                             Bytes(found.length) + L", SHA-256 " + Hex(found.sha256) + L"; the index: " +
                             Bytes(file.length) + L", SHA-256 " + Hex(file.sha256) + L")");
}

enum class OnServer { Missing, Same, Different };

// As the program checks a file: the server's size first, then the file
// downloaded (never past that length) and its SHA-256.
OnServer CompareOnServer(FtpComponent& ftp, const std::wstring& name, const ReleaseFile& expected,
                         const std::wstring& scratchFolder, std::wstring& found) {
    const long long size = ftp.RemoteFileSize(name);
    if (size < 0) return OnServer::Missing;
    if (size != expected.length) {
        found = Bytes(size);
        return OnServer::Different;
    }
    FtpDownloadOptions options;
    options.expectedSize = expected.length;
    options.resume = false;
    ftp.DownloadFile(name, scratchFolder, options);
    const std::wstring local = ScratchPath(scratchFolder, name);
    Sha256 digest{};
    try {
        digest = HashFile(local);
    } catch (...) {
        FileSystem().TryDeleteFile(local);
        throw;
    }
    FileSystem().TryDeleteFile(local);
    if (digest == expected.sha256) return OnServer::Same;
    found = L"SHA-256 " + Hex(digest);
    return OnServer::Different;
}

// The file uploaded under its temporary name and checked there; the name
// it lies under on the server when this returns.
std::wstring UploadChecked(FtpComponent& ftp, const ReleaseFile& file, const std::wstring& scratchFolder,
                           const Say& say) {
    const std::wstring temporary = file.remoteName + kUploadSuffix;
    say(L"  " + file.remoteName + L": uploading as " + temporary + L" (" + Bytes(file.length) + L")");
    try {
        ftp.UploadFile(file.localPath, temporary);
        std::wstring found;
        const OnServer check = CompareOnServer(ftp, temporary, file, scratchFolder, found);
        if (check != OnServer::Same)
            throw PublishStopped(temporary + L" on the server is not the file sent (" +
                                 (check == OnServer::Missing ? std::wstring(L"missing") : found) +
                                 L"): the server or the link damaged it");
    } catch (...) {
        // Nobody reads a temporary name; gone is tidier, and a later publish
        // would replace it anyway.
        try {
            ftp.DeleteRemoteFile(temporary);
        } catch (const RuntimeError&) {
        }
        throw;
    }
    say(L"  " + file.remoteName + L": checked on the server (" + Bytes(file.length) + L", SHA-256 " +
        Hex(file.sha256) + L")");
    return temporary;
}

// The new index over the old one. See Publish.h for the server that refuses
// a rename onto an existing file.
void ReplaceIndex(FtpComponent& ftp, const std::wstring& temporary, const std::wstring& index, const Say& say) {
    try {
        ftp.RenameRemoteFile(temporary, index);
        return;
    } catch (const FtpError& failure) {
        if (failure.ErrorKind() != FtpError::Kind::Refused || ftp.RemoteFileSize(index) < 0) throw;
        say(L"  " + index + L": the server refuses to rename onto an existing file (" + failure.Description() +
            L"); the old index goes aside for one rename");
    }
    const std::wstring aside = index + kPreviousIndexSuffix;
    if (ftp.RemoteFileSize(aside) >= 0) ftp.DeleteRemoteFile(aside);
    ftp.RenameRemoteFile(index, aside);
    try {
        ftp.RenameRemoteFile(temporary, index);
    } catch (...) {
        try {
            ftp.RenameRemoteFile(aside, index);
        } catch (const RuntimeError& e) {
            say(L"  " + index + L": THE OLD INDEX COULD NOT BE PUT BACK (" + e.Text() + L"): rename " + aside +
                L" to " + index + L" on the server by hand now; offices find no index until then");
        }
        throw;
    }
    try {
        ftp.DeleteRemoteFile(aside);
    } catch (const RuntimeError& e) {
        say(L"  " + aside + L": left on the server (" + e.Text() + L")");
    }
}


// ---- the releases' contents -------------------------------------------------------

std::optional<Sha256> DigestOfHex(const std::string& hex) {
    if (hex.size() != 64) return std::nullopt;
    Sha256 digest{};
    for (size_t i = 0; i < 64; ++i) {
        const char c = hex[i];
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return std::nullopt;
        digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] * 16 + value);
    }
    return digest;
}

// A whole zlib stream unpacked in memory; empty when it is damaged, ends
// early, unpacks to more than `limit` bytes or has bytes after its end.
std::optional<std::string> Inflate(const std::string& stream, std::size_t limit) {
    constexpr std::size_t kPiece = 256u << 10;
    if (stream.size() > kMaxManifestBytes * 2) return std::nullopt;  // zlib counts in 32 bits
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    ScopeExit end([&z] { inflateEnd(&z); });
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::string out;
    for (int result = Z_OK; result != Z_STREAM_END;) {
        const std::size_t used = out.size();
        if (used > limit) return std::nullopt;
        out.resize(used + kPiece);
        z.next_out = reinterpret_cast<Bytef*>(&out[used]);
        z.avail_out = static_cast<uInt>(kPiece);
        result = inflate(&z, Z_NO_FLUSH);
        out.resize(used + kPiece - z.avail_out);
        if (result != Z_OK && result != Z_STREAM_END) return std::nullopt;
    }
    if (z.avail_in != 0 || out.size() > limit) return std::nullopt;
    return out;
}

// The manifest of SHA-256 `digest` from its content name on the server,
// downloaded only when that file is at most `cap` bytes, unpacked to at
// most `limit` and checked against the digest and the format: its bytes.
// Empty, with `problem` saying why, when the server lacks it, holds more or
// holds something else.
std::optional<std::string> ManifestFromServer(FtpComponent& ftp, const std::wstring& scratch, const Sha256& digest,
                                           std::uint64_t cap, std::size_t limit, std::wstring& problem) {
    const std::wstring name = ContentName(digest);
    const long long size = ftp.RemoteFileSize(name);
    if (size < 0 || static_cast<std::uint64_t>(size) > std::min<std::uint64_t>(cap, kMaxManifestBytes * 2)) {
        problem = size < 0 ? L"is not on the server" : L"is larger on the server (" + Bytes(size) + L") than it can be";
        return std::nullopt;
    }
    FtpDownloadOptions options;
    options.expectedSize = size;
    options.resume = false;
    ftp.DownloadFile(name, scratch, options);
    const std::wstring local = ScratchPath(scratch, name);
    std::optional<std::string> stream;
    {
        ScopeExit gone([&local] { FileSystem().TryDeleteFile(local); });
        stream = ReadSmallFile(local, static_cast<std::size_t>(size));
    }
    const std::optional<std::string> bytes = stream ? Inflate(*stream, limit) : std::nullopt;
    if (bytes && ManifestDigest(*bytes) == digest && ParseManifest(*bytes)) return bytes;
    problem = L"is damaged on the server";
    return std::nullopt;
}

// A release an earlier publish put up, as an office will need it (Publish.h,
// step 1): its manifest, then the size of each content it names.
void CheckPublishedRelease(FtpComponent& ftp, const PublishedRelease& release, const std::wstring& scratch,
                           const Say& say) {
    const std::wstring name = ContentName(release.manifestSha256);
    const std::wstring withTree = L": give its release tree with --tree " + release.channel +
                                  L" <folder> (a release goes up whole with its tree; later publishes of its "
                                  L"index find it on the server)";
    std::wstring problem;
    const std::optional<std::string> bytes =
        ManifestFromServer(ftp, scratch, release.manifestSha256, CompressedCap(release.manifestLength),
                           static_cast<std::size_t>(std::min<std::uint64_t>(release.manifestLength, kMaxManifestBytes)),
                           problem);
    const std::optional<Manifest> manifest =
        bytes && bytes->size() == release.manifestLength ? ParseManifest(*bytes) : std::nullopt;
    if (!manifest)
        throw PublishStopped(L"the manifest the index names for channel " + release.channel + L" (" +
                             Bytes(static_cast<long long>(release.manifestLength)) + L", SHA-256 " +
                             Hex(release.manifestSha256) + L", " + name + L") " +
                             (problem.empty() ? L"is damaged on the server" : problem) + withTree);
    std::set<Sha256> asked;
    std::size_t wrong = 0;
    std::wstring first;
    for (const ManifestFile& file : manifest->files) {
        if (!asked.insert(file.sha256).second) continue;
        const std::wstring content = ContentName(file.sha256);
        const long long size = ftp.RemoteFileSize(content);
        if (size >= 0 && static_cast<std::uint64_t>(size) <= CompressedCap(file.size)) continue;
        if (wrong++ == 0)
            first = file.relative + L" (" + content + L": " +
                    (size < 0 ? std::wstring(L"missing") : Bytes(size) + L", more than its " +
                                                               Bytes(static_cast<long long>(file.size)) +
                                                               L" can take compressed") +
                    L")";
    }
    if (wrong > 0)
        throw PublishStopped(L"the release of channel " + release.channel + L" is not whole on the server: " +
                             std::to_wstring(wrong) + L" of the " + std::to_wstring(asked.size()) +
                             L" contents its manifest names are missing or too large, the first " + first + withTree);
    say(L"  channel " + release.channel + L": release " + Hex(release.manifestSha256) +
        L" already on the server (its manifest checked, its " + std::to_wstring(asked.size()) +
        L" contents there), kept");
}

// The release history (Publish.h): each line 64 lowercase hex digits and
// CRLF, each digest once; anything else is refused.
std::optional<std::vector<std::string>> ParseHistory(const std::string& text) {
    std::vector<std::string> digests;
    if (text.empty()) return digests;
    std::string again;
    for (const std::string& line : SplitLines(text)) {
        if (!DigestOfHex(line) || std::find(digests.begin(), digests.end(), line) != digests.end())
            return std::nullopt;
        digests.push_back(line);
        again += line + "\r\n";
    }
    if (again != text) return std::nullopt;
    return digests;
}

bool IsMissingOnServer(const RuntimeError& e) {
    const FtpError* ftpError = dynamic_cast<const FtpError*>(&e);
    return ftpError && ftpError->ErrorKind() == FtpError::Kind::Refused;
}

// Puts the releases' contents, manifests and patches on the server and
// keeps the history, in the order Publish.h gives.
class ContentPublish {
public:
    ContentPublish(FtpComponent& ftp, const std::wstring& scratch, const Say& say, PublishResult& result)
        : ftp_(ftp), scratch_(scratch), say_(say), result_(result) {}

    ~ContentPublish() {
        for (const auto& old : oldContents_)
            if (!old.second.empty()) FileSystem().TryDeleteFile(old.second);
    }

    void Run(const std::vector<ReleaseContents>& releases, int keep) {
        const std::vector<std::string> history = ReadHistory();
        std::vector<std::string> newHistory = history;
        for (const ReleaseContents& release : releases) {
            const Manifest manifest = *ParseManifest(release.manifest);
            const Sha256 digest = ManifestDigest(release.manifest);
            const int uploaded = result_.contentsUploaded, kept = result_.contentsKept;
            for (const ManifestFile& file : manifest.files)
                PutContent(FileSystem().BuildPath(release.tree, file.relative), file.sha256, file.size);
            PutManifest(release.manifest, digest);
            say_(L"  release " + Hex(digest) + L": " + std::to_wstring(manifest.files.size()) + L" file(s), " +
                 std::to_wstring(result_.contentsUploaded - uploaded) + L" content(s) uploaded, " +
                 std::to_wstring(result_.contentsKept - kept) + L" already on the server");

            // The releases just before this one, newest first.
            const std::string hex = HexOf(digest);
            auto end = std::find(history.begin(), history.end(), hex);
            for (int taken = 0; taken < keep && end != history.begin(); ++taken) {
                --end;
                PatchesFrom(*end, release, manifest);
            }
            if (std::find(newHistory.begin(), newHistory.end(), hex) == newHistory.end()) newHistory.push_back(hex);
        }
        if (newHistory != history) WriteHistory(newHistory, !history.empty());
    }

private:
    // Each folder of `name` made once in a run; a refused MKD is a folder
    // there already, or the upload into it says what the server refuses.
    void MakeFolders(const std::wstring& name) {
        for (size_t slash = name.find(L'/'); slash != std::wstring::npos; slash = name.find(L'/', slash + 1)) {
            const std::wstring folder = name.substr(0, slash);
            if (folders_.insert(folder).second) ftp_.MakeRemoteFolder(folder);
        }
    }

    // `bytes` at `name`, through its temporary name and checked there; a
    // name that appeared meanwhile holds the same content (its name says
    // it), and the temporary goes.
    void PutBytes(const std::wstring& name, const std::string& bytes) {
        const std::wstring temporary = UploadBytesChecked(name, bytes);
        if (ftp_.RemoteFileSize(name) >= 0) {
            ftp_.DeleteRemoteFile(temporary);
            return;
        }
        ftp_.RenameRemoteFile(temporary, name);
        say_(L"  " + name + L": in place (" + Bytes(static_cast<long long>(bytes.size())) + L")");
    }

    // `bytes` uploaded under the temporary name of `name` and checked there
    // as the program would check them; the temporary name.
    std::wstring UploadBytesChecked(const std::wstring& name, const std::string& bytes) {
        const std::wstring local = ScratchPath(scratch_, name);
        WriteSmallFile(local, bytes);
        ScopeExit gone([&local] { FileSystem().TryDeleteFile(local); });
        ReleaseFile file;
        file.localPath = local;
        file.remoteName = name;
        file.length = static_cast<long long>(bytes.size());
        file.sha256 = HashBytes(bytes);
        MakeFolders(name);
        return UploadChecked(ftp_, file, scratch_, [](const std::wstring&) {});
    }

    // A content name already on the server with other compressed bytes
    // than ours (another zlib, another level) is unpacked and checked.
    void CheckContentOnServer(const std::wstring& name, std::uint64_t size, const Sha256& sha, long long there) {
        FtpDownloadOptions options;
        options.expectedSize = there;
        options.resume = false;
        ftp_.DownloadFile(name, scratch_, options);
        const std::wstring downloaded = ScratchPath(scratch_, name);
        const std::wstring unpacked = downloaded + L".contenuto";
        ScopeExit gone([&] {
            FileSystem().TryDeleteFile(downloaded);
            FileSystem().TryDeleteFile(unpacked);
        });
        try {
            InflateToFile(ReadWholeFile(downloaded, DeflatedBound(size)), unpacked, size, sha);
        } catch (const RuntimeError& e) {
            throw PublishStopped(name + L" on the server is not the content its name says (" + e.Text() +
                                 L"): remove it from the server by hand and publish again");
        }
    }

    // A content at its name, unless there; its compressed length.
    std::uint64_t PutContent(const std::wstring& source, const Sha256& sha, std::uint64_t size) {
        const auto done = compressed_.find(sha);
        if (done != compressed_.end()) return done->second;
        Sha256 read{};
        const std::string stream = DeflateFile(source, &read);
        if (read != sha)
            throw PublishStopped(source + L" is not the file its manifest names (SHA-256 " + Hex(read) +
                                 L", the manifest: " + Hex(sha) +
                                 L"): it changed after the manifest was made; make the manifest and the index again");
        PutStream(stream, sha, size);
        return compressed_[sha] = stream.size();
    }

    void PutStream(const std::string& stream, const Sha256& sha, std::uint64_t size) {
        const std::wstring name = ContentName(sha);
        const long long there = ftp_.RemoteFileSize(name);
        if (there < 0) {
            PutBytes(name, stream);
            ++result_.contentsUploaded;
            return;
        }
        if (static_cast<std::uint64_t>(there) != stream.size()) CheckContentOnServer(name, size, sha, there);
        ++result_.contentsKept;
    }

    void PutManifest(const std::string& manifest, const Sha256& digest) {
        const std::wstring local = FileSystem().BuildPath(scratch_, L"manifesto-" + Hex(digest) + L".txt");
        WriteSmallFile(local, manifest);
        ScopeExit gone([&local] { FileSystem().TryDeleteFile(local); });
        PutStream(DeflateFile(local), digest, manifest.size());
    }

    // The manifest of an earlier release, from the server; empty (and the
    // vendor told) when it is missing or damaged there: no patches from it.
    std::optional<Manifest> FetchManifest(const std::string& hex) {
        const Sha256 digest = *DigestOfHex(hex);
        std::wstring problem;
        const std::optional<std::string> bytes =
            ManifestFromServer(ftp_, scratch_, digest, kMaxManifestBytes * 2, kMaxManifestBytes, problem);
        const std::optional<Manifest> manifest = bytes ? ParseManifest(*bytes) : std::nullopt;
        if (!manifest)
            say_(L"  release " + Widen(hex) + L" of the history: its manifest " + ContentName(digest) + L" " +
                 problem + L"; no patches from it");
        return manifest;
    }

    // An earlier release's content unpacked in the scratch folder, once in
    // a run; empty when the server has it no more or damaged.
    std::wstring OldContent(const ManifestFile& old) {
        const auto cached = oldContents_.find(old.sha256);
        if (cached != oldContents_.end()) return cached->second;
        std::wstring& path = oldContents_[old.sha256];
        const std::wstring name = ContentName(old.sha256);
        const std::wstring downloaded = ScratchPath(scratch_, name);
        ScopeExit gone([&downloaded] { FileSystem().TryDeleteFile(downloaded); });
        try {
            FtpDownloadOptions options;
            options.resume = false;
            ftp_.DownloadFile(name, scratch_, options);
            const std::wstring unpacked = FileSystem().BuildPath(scratch_, Hex(old.sha256) + L".precedente");
            InflateToFile(ReadWholeFile(downloaded, DeflatedBound(old.size)), unpacked, old.size, old.sha256);
            path = unpacked;
        } catch (const RuntimeError& e) {
            if (!IsMissingOnServer(e) && e.Number() != ERROR_INVALID_DATA && e.Number() != ERROR_FILE_TOO_LARGE)
                throw;
            say_(L"  " + name + L" (" + old.relative + L" of an earlier release): " + e.Text() + L"; no patch from it");
        }
        return path;
    }

    void PatchesFrom(const std::string& hex, const ReleaseContents& release, const Manifest& manifest) {
        const std::optional<Manifest> old = FetchManifest(hex);
        if (!old) return;
        std::map<std::wstring, const ManifestFile*, bool (*)(const std::wstring&, const std::wstring&)> byPath(
            &NameLess);
        for (const ManifestFile& file : old->files) byPath[file.relative] = &file;
        for (const ManifestFile& file : manifest.files) {
            const auto found = byPath.find(file.relative);
            if (found == byPath.end() || found->second->sha256 == file.sha256) continue;
            const ManifestFile& source = *found->second;
            if (!pairs_.insert({source.sha256, file.sha256}).second) continue;
            if (file.size > kMaxPatchedFileBytes || source.size > kMaxPatchedFileBytes) {
                ++result_.patchesTooLarge;
                continue;
            }
            const std::wstring name = PatchName(source.sha256, file.sha256);
            if (ftp_.RemoteFileSize(name) >= 0) {
                ++result_.patchesKept;
                continue;
            }
            const std::wstring oldPath = OldContent(source);
            if (oldPath.empty()) continue;
            // Each read at most as large as its manifest says: one that is
            // larger has changed since, and is not read.
            const std::string before = ReadWholeFile(oldPath, source.size);
            std::string after;
            try {
                after = ReadWholeFile(FileSystem().BuildPath(release.tree, file.relative), file.size);
            } catch (const RuntimeError& e) {
                if (e.Number() != ERROR_FILE_TOO_LARGE) throw;
            }
            if (after.size() != file.size || HashBytes(after) != file.sha256)
                throw PublishStopped(file.relative + L" in " + release.tree +
                                     L" changed after the manifest was made; make the manifest and the index again");
            const std::string patch = MakeVcdiff(before, after);
            if (patch.size() >= compressed_.at(file.sha256)) {
                ++result_.patchesNotSmaller;
                continue;
            }
            // Our own encoder's patch, decoded as the program will before
            // it goes up: a wrong one would cost every office a fallback.
            if (ApplyVcdiff(before, patch, after.size()) != after)
                throw PublishStopped(L"the patch made for " + file.relative + L" does not give the file back");
            PutBytes(name, patch);
            ++result_.patchesUploaded;
        }
    }

    std::vector<std::string> ReadHistory() {
        const long long size = ftp_.RemoteFileSize(kReleaseHistoryName);
        if (size < 0) return {};
        const std::wstring problem = L"the release history " + std::wstring(kReleaseHistoryName) +
                                     L" on the server is not one that publish writes; remove it by hand "
                                     L"(the next publish starts a new one and makes no patches that time)";
        if (static_cast<std::uint64_t>(size) > kMaxReleaseHistoryBytes) throw PublishStopped(problem);
        FtpDownloadOptions options;
        options.expectedSize = size;
        options.resume = false;
        ftp_.DownloadFile(kReleaseHistoryName, scratch_, options);
        const std::wstring local = ScratchPath(scratch_, kReleaseHistoryName);
        std::optional<std::string> text;
        {
            ScopeExit gone([&local] { FileSystem().TryDeleteFile(local); });
            text = ReadSmallFile(local, kMaxReleaseHistoryBytes);
        }
        const std::optional<std::vector<std::string>> history = text ? ParseHistory(*text) : std::nullopt;
        if (!history) throw PublishStopped(problem);
        return *history;
    }

    // Through a temporary name, checked, then over the old history; a
    // server that refuses renaming onto a file gets the old one deleted
    // first (only publish reads it).
    void WriteHistory(const std::vector<std::string>& history, bool replacing) {
        std::string text;
        for (const std::string& line : history) text += line + "\r\n";
        const std::wstring temporary = UploadBytesChecked(kReleaseHistoryName, text);
        try {
            ftp_.RenameRemoteFile(temporary, kReleaseHistoryName);
        } catch (const FtpError& failure) {
            if (!replacing || failure.ErrorKind() != FtpError::Kind::Refused) throw;
            ftp_.DeleteRemoteFile(kReleaseHistoryName);
            ftp_.RenameRemoteFile(temporary, kReleaseHistoryName);
        }
        say_(L"  " + std::wstring(kReleaseHistoryName) + L": " + std::to_wstring(history.size()) +
             L" release(s)");
    }

    FtpComponent& ftp_;
    const std::wstring& scratch_;
    const Say& say_;
    PublishResult& result_;
    std::set<std::wstring> folders_;
    std::map<Sha256, std::uint64_t> compressed_;  // contents put (or found) in this run
    std::map<Sha256, std::wstring> oldContents_;  // unpacked in the scratch folder; empty: not to be had
    std::set<std::pair<Sha256, Sha256>> pairs_;   // patches looked at, source and target
};

}  // namespace

ReleaseFile DescribeLocalFile(const std::wstring& localPath, const std::wstring& remoteName) {
    ReleaseFile file;
    file.localPath = localPath;
    file.remoteName = remoteName;
    file.length = static_cast<long long>(FileSystem().GetFile(localPath).Size());
    file.sha256 = HashFile(localPath);
    return file;
}

PublishResult Publish(FtpComponent& ftp, const PublishPlan& plan, const std::wstring& scratchFolder,
                      const Say& say) {
    CheckPlan(plan);
    for (const ReleaseFile* file : AllOf(plan)) CheckLocal(*file);
    for (const PublishedRelease& release : plan.published) CheckPublishedRelease(ftp, release, scratchFolder, say);

    // Nothing is uploaded before every final name has been looked at: a
    // refusal leaves the server exactly as it was.
    PublishResult result;
    std::vector<const ReleaseFile*> toUpload;
    for (const ReleaseFile& file : plan.files) {
        std::wstring found;
        switch (CompareOnServer(ftp, file.remoteName, file, scratchFolder, found)) {
        case OnServer::Missing:
            toUpload.push_back(&file);
            break;
        case OnServer::Same:
            say(L"  " + file.remoteName + L": already on the server with the same content, kept");
            result.kept.push_back(file.remoteName);
            break;
        case OnServer::Different:
            throw PublishStopped(file.remoteName + L" is already on the server with other content (" + found +
                                 L"; this release's: " + Bytes(file.length) + L", SHA-256 " + Hex(file.sha256) +
                                 L"). A published release's file is never overwritten: give the new file a "
                                 L"name of its own (its version or its hash)");
        }
    }

    for (const ReleaseFile* file : toUpload) {
        const std::wstring temporary = UploadChecked(ftp, *file, scratchFolder, say);
        // Looked at again right before the rename, which would replace it.
        if (ftp.RemoteFileSize(file->remoteName) >= 0) {
            try {
                ftp.DeleteRemoteFile(temporary);
            } catch (const RuntimeError&) {
            }
            throw PublishStopped(file->remoteName + L" appeared on the server during the publish: it is not "
                                                    L"overwritten");
        }
        ftp.RenameRemoteFile(temporary, file->remoteName);
        say(L"  " + file->remoteName + L": in place");
        result.uploaded.push_back(file->remoteName);
    }

    if (!plan.contents.empty()) ContentPublish(ftp, scratchFolder, say, result).Run(plan.contents, plan.keep);

    const std::wstring indexTemporary = UploadChecked(ftp, plan.index, scratchFolder, say);
    try {
        ReplaceIndex(ftp, indexTemporary, plan.index.remoteName, say);
    } catch (...) {
        try {
            ftp.DeleteRemoteFile(indexTemporary);
        } catch (const RuntimeError&) {
        }
        throw;
    }
    say(L"  " + plan.index.remoteName + L": in place; offices now see the new release");

    // From here on the release is published: a file the server keeps is
    // told, and the next publish retires it again.
    for (const std::wstring& name : plan.retire) {
        try {
            if (ftp.RemoteFileSize(name) < 0) continue;
            ftp.DeleteRemoteFile(name);
            say(L"  " + name + L": retired");
            result.retired.push_back(name);
        } catch (const RuntimeError& e) {
            say(L"  " + name + L": NOT retired (" + e.Text() + L")");
            result.notRetired.push_back(name + L": " + e.Text());
        }
    }
    return result;
}

}  // namespace sorvane
