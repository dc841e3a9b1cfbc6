#include "AddedFiles.h"

#include <algorithm>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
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
    const std::string text = ReadWholeFile(path);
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

void RemoveAddedFiles(const std::wstring& runFolder, const std::wstring& morvaFolder) {
    const FileSystem fs;
    if (!AddedListCanBeUsed(runFolder, morvaFolder))
        ThrowError(ERROR_INVALID_DATA, fs.BuildPath(runFolder, kAddedListName));
    const std::vector<AddedEntry> list = *ReadAddedList(runFolder);
    std::vector<std::wstring> folders;
    for (const AddedEntry& entry : list) {
        const std::wstring target = fs.BuildPath(morvaFolder, entry.relative);
        if (entry.folder)
            folders.push_back(target);
        else if (fs.FileExists(target))
            fs.DeleteFile(target, /*force*/ true);
    }
    // Deepest first, so a folder is empty once its added subfolders are gone.
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) {
        if (!fs.FolderExists(folder)) continue;
        const FolderListing listing = Folder(folder).List();
        if (listing.files.empty() && listing.folders.empty()) fs.DeleteFolder(folder, /*force*/ true);
    }
}

}  // namespace sorvane
