// How the bar follows the package download. The FTP component is the
// transfer in the program; anything with the same two counters can stand in
// for it.
#pragma once

#include <cstdint>

#include "Operator.h"

namespace sorvane {

// `downloadSize` is 0 until the transfer reports a size; from then on it is
// not asked again in this download, and the bar moves only while it is
// greater than 0 (a negative size leaves the bar where it is). Once the size
// is known, no error of reading the position or of moving the bar stops the
// download: the bar keeps its place.
template <typename Transfer>
void FollowDownloadProgress(Transfer& transfer, std::int32_t& downloadSize, Operator& op) {
    if (downloadSize == 0) {
        downloadSize = transfer.TransferSize();
        if (downloadSize > 0) op.SetProgressRange(downloadSize);
    }
    if (downloadSize > 0) {
        try {
            op.SetProgressValue(transfer.BytesTransferred());
        } catch (...) {
        }
    }
}

}  // namespace sorvane
