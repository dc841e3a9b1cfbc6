#include "ReleaseAssembly.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "Compressed.h"
#include "Error.h"
#include "FileSystem.h"
#include "PackageDownload.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "TreeWalk.h"
#include "Vcdiff.h"

namespace sorvane {

namespace {

// A patch is applied in memory, its source and target whole: larger files
// come whole (the vendor's publish makes no patch for them either).
constexpr std::uint64_t kMaxPatchedFileBytes = 512ull << 20;

// A patch longer than its target plus its instructions is nobody's.
std::uint64_t PatchCap(std::uint64_t size) { return size + size / 8 + 4096; }

std::wstring ServerFolderOf(const std::wstring& serverPath) { return serverPath.substr(0, serverPath.rfind(L'/')); }
std::wstring ServerNameOf(const std::wstring& serverPath) { return serverPath.substr(serverPath.rfind(L'/') + 1); }

// Fetches content-addressed files of the server into the cache folder, one
// server folder at a time; the session is back in the program's root folder
// once it goes.
class ContentFetcher {
public:
    ContentFetcher(FtpComponent& ftp, std::wstring cache) : ftp_(ftp), cache_(std::move(cache)) {}
    ~ContentFetcher() {
        if (moved_) {
            try {
                ftp_.ChangeDirectory(kFtpRootFolder);
            } catch (const std::exception&) {
            }
        }
    }
    ContentFetcher(const ContentFetcher&) = delete;
    ContentFetcher& operator=(const ContentFetcher&) = delete;

    // The file at `serverPath` in the cache (already there from a run cut
    // short, or fetched now); empty when the server does not have it or
    // announces more than `cap` bytes. One in the cache larger than `cap`
    // is no part of that file, whoever put it there: it goes, unread, and
    // the file is fetched again.
    std::optional<std::wstring> Fetch(const std::wstring& serverPath, std::uint64_t cap, bool fresh,
                                      std::uint64_t& fetched) {
        const FileSystem fs;
        const std::wstring name = ServerNameOf(serverPath);
        const std::wstring local = fs.BuildPath(cache_, name);
        if (fs.FileExists(local)) {
            if (!fresh && File(local).Size() <= cap) return local;
            fs.DeleteFile(local, true);
        }
        Enter(ServerFolderOf(serverPath));
        if (!listed_.count(name)) return std::nullopt;
        // One SIZE and MDTM, then RETR: the folder's listing said the name
        // is there.
        FtpDownloadOptions options;
        options.keepFolder = cache_;
        options.maxSize = static_cast<long long>(std::min<std::uint64_t>(cap, INT64_MAX));
        try {
            const FtpDownloadResult result = ftp_.DownloadFile(name, cache_, options);
            fetched += File(local).Size() - static_cast<std::uint64_t>(result.resumedFrom);
        } catch (const FtpError& error) {
            if (error.ErrorKind() != FtpError::Kind::TooLarge) throw;
            return std::nullopt;  // more than any such file may hold: not the one wanted
        }
        return local;
    }

private:
    void Enter(const std::wstring& folder) {
        if (folder == folder_) return;
        folder_ = folder;
        listed_.clear();
        moved_ = true;
        try {
            ftp_.ChangeDirectory(L"/" + folder);
        } catch (const FtpError& error) {
            if (error.ErrorKind() != FtpError::Kind::Refused) throw;
            return;  // no such folder: none of its files is there
        }
        for (std::int32_t i = 1; i <= ftp_.EntryCount(); ++i)
            if (IsFileCandidate(ftp_.EntryType(i))) listed_.insert(ftp_.EntryName(i));
    }

    FtpComponent& ftp_;
    std::wstring cache_;
    std::wstring folder_;
    std::unordered_set<std::wstring> listed_;
    bool moved_ = false;
};

void CreateFolders(const std::wstring& root, const std::wstring& relativeFolder) {
    const FileSystem fs;
    std::wstring path = root;
    std::size_t at = 0;
    while (at < relativeFolder.size()) {
        const std::size_t end = std::min(relativeFolder.find(L'\\', at), relativeFolder.size());
        path = fs.BuildPath(path, relativeFolder.substr(at, end - at));
        if (!fs.FolderExists(path)) fs.CreateFolder(path);
        at = end + 1;
    }
}

// A part that does not unpack or apply, or is larger than any such part
// may be: fetched again, or refused; never a failure of the machine.
bool IsDamagedPart(const RuntimeError& error) {
    return error.Number() == ERROR_INVALID_DATA || error.Number() == ERROR_FILE_TOO_LARGE;
}

std::wstring RefusedFileText(const std::wstring& what) {
    return what +
           L" ricevuto dal server FTP non è quello pubblicato da Karvel: l'aggiornamento non viene installato.\r\n"
           L"Nessun file è stato cambiato: rivolgersi all'assistenza Karvel.";
}

bool IsAsReleased(const ManifestFile& file, const InstalledContent& content) {
    return content.present && content.size == file.size && content.sha256 == file.sha256;
}

struct Needed {
    std::size_t index;  // in the manifest
    const InstalledContent* installed;
};

class Assembler {
public:
    Assembler(FtpComponent& ftp, const RunPlan& plan, Operator& op, ReleaseAssembly& result)
        : plan_(plan), op_(op), result_(result), cache_(ContentCacheFolder(plan)), fetcher_(ftp, cache_) {}

    bool FetchManifest(const ManifestReference& reference) {
        const FileSystem fs;
        const std::wstring local = fs.BuildPath(cache_, L"manifesto.txt");
        const std::uint64_t cap = DeflatedBound(reference.length);
        for (bool fresh : {false, true}) {
            const std::optional<std::wstring> stream =
                fetcher_.Fetch(ContentName(reference.sha256), cap, fresh, result_.bytesFetched);
            if (!stream) return CannotAssemble(L"manifesto " + Widen(HexOf(reference.sha256)) + L" non presente sul server");
            try {
                InflateToFile(ReadWholeFile(*stream, cap), local, reference.length, reference.sha256);
            } catch (const RuntimeError& error) {
                if (!IsDamagedPart(error)) throw;
                if (!fresh) continue;
                return Refuse(L"manifesto: " + error.Text(), RefusedFileText(L"Il manifesto dei Programmi Morva"));
            }
            const std::optional<Manifest> manifest = ParseManifest(ReadWholeFile(local, reference.length));
            fs.DeleteFile(local, true);
            if (!manifest || manifest->product != kProductName)
                return Refuse(L"manifesto non leggibile o di un altro prodotto",
                              RefusedFileText(L"Il manifesto dei Programmi Morva"));
            result_.manifest = *manifest;
            return true;
        }
        return false;
    }

    // Every file of the manifest whose installed content is not the
    // release's, made in UpdatingUnzipped.
    bool Assemble(const std::vector<InstalledContent>& contents, bool patches) {
        const Manifest& manifest = result_.manifest;
        std::vector<Needed> needed;
        for (std::size_t i = 0; i < manifest.files.size(); ++i) {
            const ManifestFile& file = manifest.files[i];
            const InstalledContent& content = contents[i];
            if (content.hashed) ++result_.hashed;
            if (IsAsReleased(file, content))
                ++result_.unchanged;
            else
                needed.push_back({i, &content});
        }
        // In the server's order, so each of its folders is entered once.
        std::sort(needed.begin(), needed.end(), [&](const Needed& a, const Needed& b) {
            return manifest.files[a.index].sha256 < manifest.files[b.index].sha256;
        });
        op_.ShowProgress(true);
        op_.SetProgressRange(static_cast<std::int32_t>(std::max<std::size_t>(needed.size(), 1)));
        std::size_t done = 0;
        for (const Needed& each : needed) {
            op_.SetStatus(L"Ricezione dei file cambiati: " + std::to_wstring(done + 1) + L" di " +
                          std::to_wstring(needed.size()));
            if (!Make(manifest.files[each.index], *each.installed, patches)) return false;
            op_.SetProgressValue(static_cast<std::int32_t>(++done));
        }
        return true;
    }

    // Each file's last-write time as it will be once installed: the
    // integration and the closing move keep a file's time.
    void Expect(const std::vector<InstalledContent>& contents) {
        const Manifest& manifest = result_.manifest;
        result_.expected.manifest = manifest;
        result_.expected.digest = ManifestDigest(FormatManifest(manifest));
        CounterpartTree made(plan_.UpdatingUnzippedFolder, FileSystem().FolderExists(plan_.UpdatingUnzippedFolder),
                             true);
        for (std::size_t i = 0; i < manifest.files.size(); ++i) {
            const ListedEntry* listed = made.FindFile(manifest.files[i].relative);
            result_.expected.lastWrite.push_back(listed ? listed->lastWrite : contents[i].lastWrite);
        }
    }

    bool CannotAssemble(const std::wstring& why) {
        result_.verdict = AssemblyVerdict::CannotAssemble;
        result_.why = why;
        return false;
    }

    bool Refuse(const std::wstring& why, const std::wstring& message) {
        result_.verdict = AssemblyVerdict::Refused;
        result_.why = why;
        result_.message = message;
        return false;
    }

private:
    bool Make(const ManifestFile& file, const InstalledContent& installed, bool patches) {
        const FileSystem fs;
        const std::size_t slash = file.relative.rfind(L'\\');
        if (slash != std::wstring::npos) CreateFolders(plan_.UpdatingUnzippedFolder, file.relative.substr(0, slash));
        const std::wstring target = fs.BuildPath(plan_.UpdatingUnzippedFolder, file.relative);
        if (file.size == 0) {
            WriteCheckedFile(std::string(), target, file.sha256);
            ++result_.whole;
            return true;
        }
        if (patches && installed.present && installed.size <= kMaxPatchedFileBytes &&
            file.size <= kMaxPatchedFileBytes && Patch(file, installed, target))
            return true;
        const std::uint64_t cap = DeflatedBound(file.size);
        for (bool fresh : {false, true}) {
            const std::optional<std::wstring> stream =
                fetcher_.Fetch(ContentName(file.sha256), cap, fresh, result_.bytesFetched);
            if (!stream) return CannotAssemble(file.relative + L" non presente sul server");
            try {
                InflateToFile(ReadWholeFile(*stream, cap), target, file.size, file.sha256);
            } catch (const RuntimeError& error) {
                if (!IsDamagedPart(error)) throw;
                if (!fresh) continue;  // a part kept from an earlier run may be the damaged one
                return Refuse(file.relative + L": " + error.Text(), RefusedFileText(L"Il file " + file.relative));
            }
            fs.DeleteFile(*stream, true);
            ++result_.whole;
            return true;
        }
        return false;
    }

    // A patch that is missing, damaged or makes other bytes costs only the
    // whole file.
    bool Patch(const ManifestFile& file, const InstalledContent& installed, const std::wstring& target) {
        const FileSystem fs;
        const std::wstring name = PatchName(installed.sha256, file.sha256);
        const std::uint64_t cap = PatchCap(file.size);
        const std::optional<std::wstring> patch = fetcher_.Fetch(name, cap, false, result_.bytesFetched);
        if (!patch) {
            ++result_.patchesRefused;
            return false;
        }
        try {
            // The installed file as the comparison found it: one that has
            // grown since is no longer the patch's source.
            const std::string made =
                ApplyVcdiff(ReadWholeFile(fs.BuildPath(plan_.MorvaFolder, file.relative), installed.size),
                            ReadWholeFile(*patch, cap), static_cast<std::size_t>(file.size));
            WriteCheckedFile(made, target, file.sha256);
        } catch (const RuntimeError& error) {
            if (!IsDamagedPart(error)) throw;
            op_.Note(L"patch rifiutata, file ricevuto intero: " + file.relative + L" (" + error.Text() + L")");
            ++result_.patchesRefused;
            fs.TryDeleteFile(*patch);
            return false;
        }
        fs.DeleteFile(*patch, true);
        ++result_.patched;
        return true;
    }

    const RunPlan& plan_;
    Operator& op_;
    ReleaseAssembly& result_;
    std::wstring cache_;
    ContentFetcher fetcher_;
};

void PrepareCache(const RunPlan& plan) {
    const FileSystem fs;
    for (const std::wstring& folder : {PartialDownloadFolder(plan), ContentCacheFolder(plan)})
        if (!fs.FolderExists(folder)) fs.CreateFolder(folder);
}

// An UpdatingUnzipped left by an earlier run of this program folder is no
// part of this one.
void PrepareFolders(const RunPlan& plan) {
    const FileSystem fs;
    PrepareCache(plan);
    if (fs.FolderExists(plan.UpdatingUnzippedFolder)) fs.DeleteFolderTree(plan.UpdatingUnzippedFolder);
    for (const std::wstring& folder : {plan.TempFolder, plan.UpdatingUnzippedFolder})
        if (!fs.FolderExists(folder)) fs.CreateFolder(folder);
}

// Everything fetched is in UpdatingUnzipped now: the parts are no longer
// needed, and a later release would need others.
void RemoveCache(const RunPlan& plan) {
    const FileSystem fs;
    try {
        fs.DeleteFolderTree(ContentCacheFolder(plan));
    } catch (const RuntimeError&) {
    }
}

// The record of the installed release; a damaged one only costs reading
// every file whole.
std::optional<InstalledManifest> InstalledRecordOrNone(const RunPlan& plan, Operator& op) {
    try {
        return ReadInstalledManifest(plan.MorvaFolder);
    } catch (const RuntimeError& error) {
        op.Note(L"elenco dei file installati non leggibile, ogni file letto per intero: " + error.Text());
        return std::nullopt;
    }
}

}  // namespace

std::wstring ContentCacheFolder(const RunPlan& plan) {
    return FileSystem().BuildPath(PartialDownloadFolder(plan), L"contenuti");
}

std::size_t ReleaseAssembly::ChangedCount() const {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < manifest.files.size() && i < installed.size(); ++i)
        if (!IsAsReleased(manifest.files[i], installed[i])) ++changed;
    return changed;
}

ReleaseAssembly CompareWithRelease(FtpComponent& ftp, const RunPlan& plan, const ManifestReference& reference,
                                   Operator& op) {
    ReleaseAssembly result;
    PrepareCache(plan);
    Assembler assembler(ftp, plan, op, result);
    if (!assembler.FetchManifest(reference)) return result;
    result.installed = ReadInstalledContents(plan.MorvaFolder, result.manifest, InstalledRecordOrNone(plan, op));
    result.verdict = AssemblyVerdict::Compared;
    return result;
}

void AssembleRelease(FtpComponent& ftp, const RunPlan& plan, ReleaseAssembly& release, Operator& op) {
    PrepareFolders(plan);
    Assembler assembler(ftp, plan, op, release);
    if (!assembler.Assemble(release.installed, true)) return;
    assembler.Expect(release.installed);
    release.verdict = AssemblyVerdict::Assembled;
    RemoveCache(plan);
}

ReleaseAssembly AssembleRepair(FtpComponent& ftp, const RunPlan& plan, const InstalledManifest& record,
                               const std::vector<std::wstring>& files, Operator& op) {
    ReleaseAssembly result;
    PrepareFolders(plan);
    result.manifest = record.manifest;  // sorted, as every record is read
    Assembler assembler(ftp, plan, op, result);
    // The files named are fetched; the others were found as installed.
    std::unordered_set<std::wstring> repaired;
    for (const std::wstring& file : files) repaired.insert(Lower(file));
    CounterpartTree product(plan.MorvaFolder, true, true);
    for (const ManifestFile& file : result.manifest.files) {
        InstalledContent content;
        content.relative = file.relative;
        if (const ListedEntry* listed = product.FindFile(file.relative)) {
            content.occupied = true;
            content.lastWrite = listed->lastWrite;
            if (!repaired.count(Lower(file.relative))) {
                content.present = true;
                content.size = file.size;
                content.sha256 = file.sha256;
            }
        }
        result.installed.push_back(std::move(content));
    }
    if (!assembler.Assemble(result.installed, false)) return result;
    assembler.Expect(result.installed);
    result.verdict = AssemblyVerdict::Assembled;
    RemoveCache(plan);
    return result;
}

}  // namespace sorvane
