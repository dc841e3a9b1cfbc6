#include "Progress.h"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace sorvane {

namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

std::int32_t SaturatingAdd(std::int32_t total, std::size_t more) {
    // total is never negative here.
    const std::size_t room = static_cast<std::size_t>(kMaxCount - total);
    return more >= room ? kMaxCount : total + static_cast<std::int32_t>(more);
}

}  // namespace

std::int32_t CountFiles(const Folder& folder) {
    // One listing per folder gives both its files and its subfolders; only
    // the subfolders' names are kept while the count goes down the tree.
    std::vector<ListedEntry> subfolders;
    std::int32_t total = 0;
    {
        FolderListing listing = folder.List();
        total = SaturatingAdd(total, listing.files.size());
        subfolders = std::move(listing.folders);
    }
    const FileSystem fs;
    for (const ListedEntry& subfolder : subfolders)
        total = SaturatingAdd(total, static_cast<std::size_t>(
                                         CountFiles(Folder(fs.BuildPath(folder.Path(), subfolder.name)))));
    return total;
}

void Progress::Start(const Folder& folder) {
    max_ = CountFiles(folder);
    op_.SetProgressValue(0);
    op_.ShowProgress(true);
    value_ = 0;
    if (max_ > 0) op_.SetProgressRange(max_);
}

void Progress::Advance() {
    // Already saturated: this step lies beyond any count the bar can show.
    if (value_ == kMaxCount) return;
    ++value_;
    if (value_ <= max_) op_.SetProgressValue(value_);
}

}  // namespace sorvane
