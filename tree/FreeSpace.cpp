#include "FreeSpace.h"

#include <cstdio>

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

// Per entry, twice (local header and central directory), as the archiver
// writes it: fixed fields, the name in UTF-8 and a large-file extra field.
constexpr std::uint64_t kArchiveBytesPerEntry = 30 + 46 + 2 * 20 + 2 * 24;
constexpr std::uint64_t kMarginBytes = 1u << 20;
constexpr std::uint64_t kMarginPercent = 2;

struct PackageSizes {
    std::uint64_t package = 0;        // every file of the package
    std::uint64_t replaced = 0;       // the product files it replaces
    std::uint64_t replacedHeaders = 0;
};

// Sizes from the listings: each package folder is listed once, with its
// counterpart in the product when there is one.
void Measure(const std::wstring& package, const std::wstring& product, bool productExists,
             PackageSizes& sizes) {
    const FileSystem fs;
    const FolderListing inPackage = Folder(package).List();
    const FolderListing inProduct = productExists ? Folder(product).List() : FolderListing{};
    for (const ListedEntry& file : inPackage.files) {
        sizes.package += file.size;
        const ListedEntry* replaced = inProduct.FindFile(file.name);
        if (!replaced) continue;
        sizes.replaced += replaced->size;
        sizes.replacedHeaders +=
            kArchiveBytesPerEntry + 2 * Narrow(fs.BuildPath(product, file.name)).size();
    }
    for (const ListedEntry& sub : inPackage.folders)
        Measure(fs.BuildPath(package, sub.name), fs.BuildPath(product, sub.name),
                inProduct.FindFolder(sub.name) != nullptr, sizes);
}

// The volume's root as the operator knows it, and a name that is the same
// for every path on that volume.
void IdentifyVolume(const std::wstring& path, std::wstring& root, std::wstring& identity) {
    wchar_t buffer[MAX_PATH + 1] = L"";
    if (!GetVolumePathNameW(path.c_str(), buffer, MAX_PATH + 1)) ThrowLastError(path);
    root = buffer;
    wchar_t volume[MAX_PATH + 1] = L"";
    identity = GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH + 1) ? volume : root;
}

void Add(std::vector<VolumeNeed>& needs, const std::wstring& path, std::uint64_t bytes) {
    std::wstring root, identity;
    IdentifyVolume(path, root, identity);
    for (VolumeNeed& need : needs) {
        std::wstring otherRoot, otherIdentity;
        IdentifyVolume(need.root, otherRoot, otherIdentity);
        if (NamesEqualIgnoringCase(otherIdentity, identity)) {
            need.needed += bytes;
            return;
        }
    }
    VolumeNeed need;
    need.root = root;
    need.needed = bytes;
    ULARGE_INTEGER freeToCaller = {};
    if (!GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, nullptr, nullptr)) ThrowLastError(root);
    need.available = freeToCaller.QuadPart;
    needs.push_back(need);
}

std::uint64_t WithMargin(std::uint64_t bytes) {
    return bytes + bytes * kMarginPercent / 100 + kMarginBytes;
}

std::wstring Megabytes(std::uint64_t bytes) {
    wchar_t text[32];
    swprintf(text, 32, L"%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::wstring result = text;
    for (wchar_t& c : result)
        if (c == L'.') c = L',';
    return result;
}

}  // namespace

std::vector<VolumeNeed> EstimateSpace(const RunPlan& plan) {
    const FileSystem fs;
    PackageSizes sizes;
    Measure(fs.GetFolder(plan.UpdatingUnzippedFolder).Path(), plan.MorvaFolder,
            fs.FolderExists(plan.MorvaFolder), sizes);
    std::vector<VolumeNeed> needs;
    Add(needs, plan.MorvaFolder,
        WithMargin(sizes.replaced + sizes.replacedHeaders + sizes.package));
    Add(needs, plan.TempFolder, WithMargin(sizes.replaced));
    return needs;
}

bool CheckFreeSpace(const RunPlan& plan, Operator& op) {
    for (const VolumeNeed& volume : EstimateSpace(plan)) {
        if (volume.needed <= volume.available) continue;
        op.Ask(NotEnoughSpaceText(volume), MB_OK);
        return false;
    }
    return true;
}

std::wstring NotEnoughSpaceText(const VolumeNeed& volume) {
    return L"Spazio insufficiente sull'unità " + volume.root +
           L" per l'aggiornamento dei Programmi Morva:\r\noccorrono " + Megabytes(volume.needed) +
           L", sono liberi " + Megabytes(volume.available) +
           L".\r\nLiberare spazio e ripetere l'aggiornamento.";
}

}  // namespace sorvane
