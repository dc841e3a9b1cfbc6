// How the bar follows the package download. The FTP component is the
// transfer in the program; anything with the same three counters can stand
// in for it.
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

// The bar of one download phase, which may fetch more than one file one
// after the other: the package, and the package once more from its start
// when a part kept from an earlier run was not its beginning. Each file is
// followed on its own, so the bar shows the file being fetched and never
// measures one by another's size.
//
// For each file: its size is 0 until the transfer reports one; from then on
// it is not asked again for that file, and the bar moves only while it is
// greater than 0 (a negative size leaves the bar where it is until the next
// file). The bar's range is the size and its position the bytes so far, a
// resumed file starting at the bytes it resumed from. Once the size is
// known, no error of reading the position or of moving the bar stops the
// download: the bar keeps its place.
class DownloadBar {
public:
    explicit DownloadBar(Operator& op) : op_(op) {}

    // Runs at every progress event of the transfer.
    template <typename Transfer>
    void Follow(Transfer& transfer) {
        const std::uint64_t number = transfer.TransferNumber();
        if (!following_ || number != transfer_) {
            // A new file: the bar starts again from nothing, so a file
            // whose size comes late never shows the previous one full.
            if (size_ > 0) MoveTo(0);
            following_ = true;
            transfer_ = number;
            size_ = 0;
        }
        if (size_ == 0) {
            size_ = transfer.TransferSize();
            if (size_ > 0) op_.SetProgressRange(BarUnits(size_, size_));
        }
        if (size_ > 0) {
            try {
                MoveTo(BarUnits(transfer.BytesTransferred(), size_));
            } catch (...) {
            }
        }
    }

    // The size of the file followed last, as its transfer reported it.
    long long Size() const { return size_; }

private:
    void MoveTo(std::int32_t value) {
        try {
            op_.SetProgressValue(value);
        } catch (...) {
        }
    }

    Operator& op_;
    bool following_ = false;
    std::uint64_t transfer_ = 0;
    long long size_ = 0;
};

}  // namespace sorvane
