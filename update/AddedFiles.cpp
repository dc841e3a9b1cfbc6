#include "AddedFiles.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "Sha256.h"
#include "Text.h"
#include "TextFile.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// Lines "F <relative path>" and "D <relative path>", in UTF-8. Each folder
// of the package is listed once, and its counterparts in the product and in
// the backup folder (when they exist) once each: what is added is read from
// the listings, not asked of the disk file by file.
std::string ListAdded(const RunPlan& plan) {
    const FileSystem fs;
    std::string out;
    CounterpartTree inProduct(plan.MorvaFolder, fs.FolderExists(plan.MorvaFolder));
    CounterpartTree inBackup(plan.BackupFolder, fs.FolderExists(plan.BackupFolder));
    WalkTree(plan.UpdatingUnzippedFolder, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        if (entry.folder) {
            if (!inProduct.FindFolder(entry.relative) && !inProduct.FindFile(entry.relative))
                out += "D " + Narrow(entry.relative) + "\r\n";
        } else if (!inProduct.FindFile(entry.relative) &&
                   // A replaced file is in the backup folder now, no longer in the product.
                   !inBackup.FindFile(entry.relative) && !inProduct.FindFolder(entry.relative)) {
            out += "F " + Narrow(entry.relative) + "\r\n";
        }
        return WalkNext::Continue;
    });
    return out;
}

// The content the run installed, file by file, from its list of installed
// files: in the run folder until the closing move has ended, beside the
// archive after. Knows no file when neither reads.
class InstalledContent {
public:
    InstalledContent(const std::wstring& runFolder, const std::wstring& archivePath) {
        for (const std::wstring& path :
             {FileSystem().BuildPath(runFolder, kInstalledListName), InstalledListPathFor(archivePath)}) {
            const std::optional<std::string> text = ReadSmallFile(path, kMaxInstalledListBytes);
            if (!text) continue;
            if (std::optional<InstalledList> list = ParseInstalledList(*text)) {
                for (InstalledFile& file : list->installed) files_.emplace(Lower(file.relative), std::move(file));
                return;
            }
        }
    }

    // True when the file at `path` is the one the run installed at `relative`.
    bool Holds(const std::wstring& relative, const std::wstring& path) const {
        const auto found = files_.find(Lower(relative));
        if (found == files_.end()) return false;
        try {
            return File(path).Size() == found->second.size && HexOf(HashFile(path)) == found->second.sha256;
        } catch (const RuntimeError&) {
            return false;  // unreadable now: not known to be ours
        }
    }

private:
    std::unordered_map<std::wstring, InstalledFile> files_;
};

}  // namespace

void WriteAddedList(const RunPlan& plan) {
    WriteSmallFile(FileSystem().BuildPath(plan.RunFolder, kAddedListName), ListAdded(plan));
}

bool IsPlainRelativePath(const std::wstring& relative) {
    if (relative.empty() || relative.find_first_of(L":/") != std::wstring::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = relative.find(L'\\', start);
        const std::wstring part = relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

std::optional<std::vector<AddedEntry>> ReadAddedList(const std::wstring& runFolder) {
    const FileSystem fs;
    std::vector<AddedEntry> entries;
    const std::wstring path = fs.BuildPath(runFolder, kAddedListName);
    if (!fs.FileExists(path)) return entries;
    const std::string text = ReadWholeFile(path, kMaxAddedListBytes);
    // Written whole through a temporary: a list without its last line end is no list of ours.
    if (!text.empty() && text.back() != '\n') return std::nullopt;
    for (const std::string& line : SplitLines(text)) {
        if (line.size() < 3 || (line[0] != 'F' && line[0] != 'D') || line[1] != ' ') return std::nullopt;
        AddedEntry entry{line[0] == 'D', Widen(line.substr(2))};
        if (!IsPlainRelativePath(entry.relative)) return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool AddedListCanBeUsed(const std::wstring& runFolder, const std::wstring& morvaFolder) {
    const std::optional<std::vector<AddedEntry>> list = ReadAddedList(runFolder);
    if (!list) return false;
    for (const AddedEntry& entry : *list)
        if (!ReachedWithoutLinks(morvaFolder, entry.relative)) return false;
    return true;
}

std::vector<std::wstring> RemoveAddedFiles(const std::wstring& runFolder, const std::wstring& morvaFolder,
                                           const std::wstring& archivePath) {
    const FileSystem fs;
    if (!AddedListCanBeUsed(runFolder, morvaFolder))
        ThrowError(ERROR_INVALID_DATA, fs.BuildPath(runFolder, kAddedListName));
    const std::vector<AddedEntry> list = *ReadAddedList(runFolder);
    const InstalledContent installed(runFolder, archivePath);
    std::vector<std::wstring> folders, kept;
    for (const AddedEntry& entry : list) {
        const std::wstring target = fs.BuildPath(morvaFolder, entry.relative);
        if (entry.folder)
            folders.push_back(target);
        else if (fs.FileExists(target)) {
            if (installed.Holds(entry.relative, target))
                fs.DeleteFile(target, /*force*/ true);
            else
                kept.push_back(entry.relative);
        }
    }
    // Deepest first, so a folder is empty once its added subfolders are gone.
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) {
        if (!fs.FolderExists(folder)) continue;
        const FolderListing listing = Folder(folder).List();
        if (listing.files.empty() && listing.folders.empty()) fs.DeleteFolder(folder, /*force*/ true);
    }
    return kept;
}

std::wstring KeptAddedFilesText(const std::vector<std::wstring>& kept) {
    std::wstring text = L"Questi file si trovano dove l'aggiornamento aveva aggiunto i suoi, ma il loro "
                        L"contenuto non è quello installato dall'aggiornamento:\r\n";
    const size_t shown = std::min<size_t>(kept.size(), 15);
    for (size_t i = 0; i < shown; ++i) text += L"  " + kept[i] + L"\r\n";
    if (kept.size() > shown) text += L"  e altri " + std::to_wstring(kept.size() - shown) + L"\r\n";
    return text + L"Restano al loro posto: verificare se servono ancora.";
}

}  // namespace sorvane
