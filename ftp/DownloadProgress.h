// How the main window follows one progress event of the package download.
// The FTP component is the transfer in the program; anything with the same
// two counters can stand in for it.
#pragma once

#include <cstdint>

#include "app/OperatorView.h"

namespace sorvane {

// `downloadSize` is 0 until the transfer reports a size; from then on it is
// not asked again in this download, and the bar moves only while it is
// greater than 0 (a negative size leaves the bar where it is). Once the size
// is known, no error of reading the position or of moving the bar stops the
// event: the bar keeps its place and the window still yields.
template <typename Transfer>
void FollowDownloadProgress(Transfer& transfer, std::int32_t& downloadSize, OperatorView& view) {
    if (downloadSize == 0) {
        downloadSize = transfer.TransferSize();
        if (downloadSize > 0) view.SetProgressRange(0, downloadSize);
    }
    if (downloadSize > 0) {
        try {
            view.SetProgressValue(transfer.BytesTransferred());
        } catch (...) {
        }
        try {
            view.DoEvents();
        } catch (...) {
        }
    }
}

}  // namespace sorvane
