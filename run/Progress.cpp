/*
 * Counts the files of a tree with WalkTree and drives the operator's bar with that count, both
 * counters stopping at the largest 32-bit value.
 */
#include "Progress.h"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "TreeWalk.h"

namespace sorvane {

namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

std::int32_t SaturatingAdd(std::int32_t total, std::size_t more) {
    // total is never negative here.
    const std::size_t room = static_cast<std::size_t>(kMaxCount - total);
    // When `more` is at least the room left, the sum is pinned: a total of max−1 plus 1 gives max
    // either way.
    return more >= room ? kMaxCount : total + static_cast<std::int32_t>(more);
}

}  // namespace

std::int32_t CountFiles(const Folder& folder) {
    std::int32_t total = 0;
    WalkTree(folder.Path(), WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        // Folders are walked but not counted.
        if (!entry.folder) total = SaturatingAdd(total, 1);
        return WalkNext::Continue;
    });
    return total;
}

void Progress::Start(const Folder& folder) {
    max_ = CountFiles(folder);
    // The bar is reset to 0 before it is shown, so it never appears at an old value.
    op_.SetProgressValue(0);
    op_.ShowProgress(true);
    value_ = 0;
    if (max_ > 0) op_.SetProgressRange(max_);
}

void Progress::Advance() {
    // Already saturated: this step lies beyond any count the bar can show.
    if (value_ == kMaxCount) return;
    ++value_;
    // Steps past max_ still raise value_ but leave the bar where it stopped, so Value() can exceed
    // Max().
    if (value_ <= max_) op_.SetProgressValue(value_);
}

}  // namespace sorvane
