// Progress accounting of the tree walks: count the files of a tree, prepare
// the bar for that many steps, and move it one step per file handled.
//
// The counters are 32-bit. A tree with more files than that can hold is not
// an error: the sums stop at the largest value, and steps taken beyond it
// count as steps past the bar's end (no bar update, no yield).
#include <cstddef>
#include <cstdint>
#include <limits>

#include "app/frmMain.h"

namespace sorvane {

namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

std::int32_t SaturatingAdd(std::int32_t total, std::size_t more) {
    // total is never negative here.
    const std::size_t room = static_cast<std::size_t>(kMaxCount - total);
    return more >= room ? kMaxCount : total + static_cast<std::int32_t>(more);
}

}  // namespace

std::int32_t frmMain::CountFiles(const Folder& folder) {
    std::int32_t total = 0;
    for (const Folder& subfolder : folder.SubFolders())
        total = SaturatingAdd(total, static_cast<std::size_t>(CountFiles(subfolder)));
    return SaturatingAdd(total, folder.Files().size());
}

void frmMain::StartProgress(const Folder& folder) {
    ProgressMax = CountFiles(folder);
    View().SetProgressValue(0);
    View().SetProgressVisible(true);
    ProgressValue = 0;
    // An empty tree leaves the range of the previous use of the bar alone.
    if (ProgressMax > 0) View().SetProgressRange(0, ProgressMax);
}

void frmMain::AdvanceProgress() {
    // Already saturated: this step lies beyond any count the bar can show.
    if (ProgressValue == kMaxCount) return;
    ++ProgressValue;
    if (ProgressValue <= ProgressMax) {
        View().SetProgressValue(ProgressValue);
        DoEvents();
    }
}

}  // namespace sorvane
