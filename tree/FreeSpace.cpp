#include "FreeSpace.h"

#include <cstdio>

#include "Error.h"
#include "FileSystem.h"
#include "TreeWalk.h"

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

// Sizes from the list and the product's listings: each product folder that
// holds a file of the list is listed once.
PackageSizes Measure(const std::vector<RelativeEntry>& aside, const std::wstring& product) {
    const FileSystem fs;
    PackageSizes sizes;
    CounterpartTree inProduct(product, fs.FolderExists(product));
    for (const RelativeEntry& file : aside) {
        if (file.folder) continue;
        sizes.package += file.size;
        const ListedEntry* replaced = inProduct.FindFile(file.relative);
        if (!replaced) continue;
        sizes.replaced += replaced->size;
        sizes.replacedHeaders +=
            kArchiveBytesPerEntry + 2 * Narrow(fs.BuildPath(product, file.relative)).size();
    }
    return sizes;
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
    return EstimateSpace(plan, ListTree(FileSystem().GetFolder(plan.UpdatingUnzippedFolder).Path()));
}

std::vector<VolumeNeed> EstimateSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside) {
    const PackageSizes sizes = Measure(aside, plan.MorvaFolder);
    std::vector<VolumeNeed> needs;
    Add(needs, plan.MorvaFolder,
        WithMargin(sizes.replaced + sizes.replacedHeaders + sizes.package));
    Add(needs, plan.TempFolder, WithMargin(sizes.replaced));
    return needs;
}

bool CheckFreeSpace(const RunPlan& plan, Operator& op) {
    return CheckFreeSpace(plan, ListTree(FileSystem().GetFolder(plan.UpdatingUnzippedFolder).Path()), op);
}

bool CheckFreeSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) {
    for (const VolumeNeed& volume : EstimateSpace(plan, aside)) {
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
