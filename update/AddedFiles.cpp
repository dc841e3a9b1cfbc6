#include "AddedFiles.h"

#include <algorithm>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Journal.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// Lines "F <relative path>" and "D <relative path>", in UTF-8. Each folder
// of the package is listed once, beside its counterparts in the product and
// in the backup folder (when they exist): what is added is read from the
// listings, not asked of the disk file by file.
void ListAdded(const std::wstring& package, const std::wstring& product, bool productExists,
               const std::wstring& backup, bool backupExists, const std::wstring& relative,
               std::string& out) {
    const FileSystem fs;
    const FolderListing inPackage = Folder(package).List();
    const FolderListing inProduct = productExists ? Folder(product).List() : FolderListing{};
    const FolderListing inBackup = backupExists ? Folder(backup).List() : FolderListing{};
    for (const ListedEntry& file : inPackage.files) {
        // A replaced file is in the backup folder now, no longer in the product.
        if (!inProduct.FindFile(file.name) && !inBackup.FindFile(file.name) &&
            !inProduct.FindFolder(file.name))
            out += "F " + Narrow(relative + file.name) + "\r\n";
    }
    for (const ListedEntry& sub : inPackage.folders) {
        const bool subInProduct = inProduct.FindFolder(sub.name) != nullptr;
        if (!subInProduct && !inProduct.FindFile(sub.name))
            out += "D " + Narrow(relative + sub.name) + "\r\n";
        ListAdded(fs.BuildPath(package, sub.name), fs.BuildPath(product, sub.name), subInProduct,
                  fs.BuildPath(backup, sub.name), inBackup.FindFolder(sub.name) != nullptr,
                  relative + sub.name + L"\\", out);
    }
}

}  // namespace

void WriteAddedList(const RunPlan& plan) {
    const FileSystem fs;
    std::string text;
    ListAdded(plan.UpdatingUnzippedFolder, plan.MorvaFolder, fs.FolderExists(plan.MorvaFolder),
              plan.BackupFolder, fs.FolderExists(plan.BackupFolder), L"", text);
    const std::wstring path = fs.BuildPath(plan.RunFolder, kAddedListName);
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file.get()))
        ThrowLastError(path);
}

namespace {

// The list's entries: 'F' or 'D' and the relative path. Empty without a list.
std::vector<std::pair<char, std::wstring>> ReadAddedList(const std::wstring& runFolder) {
    const FileSystem fs;
    std::vector<std::pair<char, std::wstring>> entries;
    const std::wstring path = fs.BuildPath(runFolder, kAddedListName);
    if (!fs.FileExists(path)) return entries;
    for (const std::string& line : SplitLines(ReadWholeFile(path)))
        if (line.size() >= 3) entries.emplace_back(line[0], Widen(line.substr(2)));
    return entries;
}

}  // namespace

std::vector<std::wstring> ReadAddedFiles(const std::wstring& runFolder) {
    std::vector<std::wstring> files;
    for (const auto& [kind, relative] : ReadAddedList(runFolder))
        if (kind == 'F') files.push_back(relative);
    return files;
}

void RemoveAddedFiles(const std::wstring& runFolder, const std::wstring& morvaFolder) {
    const FileSystem fs;
    std::vector<std::wstring> folders;
    for (const auto& [kind, relative] : ReadAddedList(runFolder)) {
        const std::wstring target = fs.BuildPath(morvaFolder, relative);
        if (kind == 'F') {
            if (fs.FileExists(target)) fs.DeleteFile(target, /*force*/ true);
        } else if (kind == 'D') {
            folders.push_back(target);
        }
    }
    // Deepest first, so a folder is empty once its added subfolders are gone.
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const auto& folder : folders) {
        if (!fs.FolderExists(folder)) continue;
        const Folder f = fs.GetFolder(folder);
        if (f.Files().empty() && f.SubFolders().empty()) fs.DeleteFolder(folder, /*force*/ true);
    }
}

}  // namespace sorvane
