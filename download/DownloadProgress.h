// How the bar follows the package download. The FTP component is the
// transfer in the program; anything with the same two counters can stand in
// for it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Operator.h"

namespace sorvane {

// The bar counts in 32 bits; the transfer counts bytes in 64. A size past
// 32 bits is shown in KiB (MiB, ...), position and range alike.
inline std::int32_t BarUnits(long long amount, long long size) {
    unsigned shift = 0;
    while ((size >> shift) > INT32_MAX) shift += 10;
    return static_cast<std::int32_t>(std::min<long long>(amount >> shift, INT32_MAX));
}

// `downloadSize` is 0 until the transfer reports a size; from then on it is
// not asked again in this download, and the bar moves only while it is
// greater than 0 (a negative size leaves the bar where it is). Once the size
// is known, no error of reading the position or of moving the bar stops the
// download: the bar keeps its place.
template <typename Transfer>
void FollowDownloadProgress(Transfer& transfer, long long& downloadSize, Operator& op) {
    if (downloadSize == 0) {
        downloadSize = transfer.TransferSize();
        if (downloadSize > 0) op.SetProgressRange(BarUnits(downloadSize, downloadSize));
    }
    if (downloadSize > 0) {
        try {
            op.SetProgressValue(BarUnits(transfer.BytesTransferred(), downloadSize));
        } catch (...) {
        }
    }
}

}  // namespace sorvane
