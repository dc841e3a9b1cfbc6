// The decoder trusts nothing in a patch: every length is checked against
// what is left of the patch (sections) or of `maxTarget` (windows) before it
// is used, and every COPY address against the source segment and the target
// made so far, so a damaged or hostile patch ends in ERROR_INVALID_DATA and
// never in a large allocation or a read outside a buffer.
#include "Vcdiff.h"

#include <windows.h>

#include <cstring>
#include <limits>

#include "Error.h"
#include "VcdiffFormat.h"

namespace sorvane {

namespace {

using namespace vcdiff;

[[noreturn]] void Malformed(const std::wstring& what, std::size_t offset) {
    ThrowError(ERROR_INVALID_DATA, L"VCDIFF, " + what + L" (byte " + std::to_wstring(offset) + L")");
}

// A stretch of the patch read front to back; `base` is where it starts in
// the patch, for the messages.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, std::size_t base)
        : data_(data), size_(size), base_(base) {}

    bool AtEnd() const { return position_ == size_; }
    std::size_t Left() const { return size_ - position_; }
    std::size_t Offset() const { return base_ + position_; }

    std::uint8_t Byte(const wchar_t* what) {
        if (AtEnd()) Malformed(std::wstring(what) + L" past its end", Offset());
        return data_[position_++];
    }

    std::uint64_t Integer(const wchar_t* what) {
        std::size_t start = Offset();
        std::uint64_t value = 0;
        for (;;) {
            std::uint8_t digit = Byte(what);
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 7))
                Malformed(std::wstring(what) + L" too large", start);
            value = (value << 7) | (digit & 0x7F);
            if (!(digit & 0x80)) return value;
        }
    }

    // `size` bytes as a reader of their own, checked against what is left.
    Reader Take(std::uint64_t size, const wchar_t* what) {
        if (size > Left()) Malformed(std::wstring(what) + L" longer than the patch", Offset());
        Reader part(data_ + position_, static_cast<std::size_t>(size), Offset());
        position_ += static_cast<std::size_t>(size);
        return part;
    }

    const std::uint8_t* Bytes(std::size_t size, const wchar_t* what) {
        if (size > Left()) Malformed(std::wstring(what) + L" past its end", Offset());
        const std::uint8_t* bytes = data_ + position_;
        position_ += size;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t base_;
    std::size_t position_ = 0;
};

// The address of a COPY at `here` (source segment's length plus the target
// window made so far) in `mode`; it must lie below `here`.
std::uint64_t DecodeAddress(AddressCache& cache, Reader& addresses, std::uint64_t here, int mode) {
    std::size_t offset = addresses.Offset();
    std::uint64_t address;
    if (mode == kSelfMode) {
        address = addresses.Integer(L"address");
    } else if (mode == kHereMode) {
        std::uint64_t back = addresses.Integer(L"address");
        if (back > here) Malformed(L"COPY before the start", offset);
        address = here - back;
    } else if (mode < kFirstSameMode) {
        std::uint64_t base = cache.recent[mode - kFirstNearMode];
        std::uint64_t step = addresses.Integer(L"address");
        if (step > std::numeric_limits<std::uint64_t>::max() - base) Malformed(L"address too large", offset);
        address = base + step;
    } else {
        std::uint8_t low = addresses.Byte(L"address");
        address = cache.same[static_cast<std::size_t>(mode - kFirstSameMode) * 256 + low];
    }
    if (address >= here) Malformed(L"COPY address " + std::to_wstring(address) + L" past the data made so far", offset);
    cache.Update(address);
    return address;
}

// One window, appended to `target`.
void DecodeWindow(Reader& patch, const std::string& source, std::string& target, std::size_t maxTarget) {
    std::size_t windowOffset = patch.Offset();
    std::uint8_t indicator = patch.Byte(L"Win_Indicator");
    if ((indicator & ~(kSource | kTarget | kAdler32)) || ((indicator & kSource) && (indicator & kTarget)))
        Malformed(L"Win_Indicator " + std::to_wstring(indicator), windowOffset);

    std::size_t segmentSize = 0, segmentPosition = 0;
    if (indicator & (kSource | kTarget)) {
        std::size_t offset = patch.Offset();
        std::uint64_t size = patch.Integer(L"segment size");
        std::uint64_t position = patch.Integer(L"segment position");
        std::size_t available = indicator & kSource ? source.size() : target.size();
        if (size > available || position > available - size)
            Malformed(L"segment outside the " + std::wstring(indicator & kSource ? L"source" : L"target"), offset);
        segmentSize = static_cast<std::size_t>(size);
        segmentPosition = static_cast<std::size_t>(position);
    }

    Reader delta = patch.Take(patch.Integer(L"delta encoding length"), L"delta encoding");
    std::size_t lengthOffset = delta.Offset();
    std::uint64_t windowLength = delta.Integer(L"target window length");
    if (windowLength > maxTarget - target.size())
        Malformed(L"target longer than " + std::to_wstring(maxTarget) + L" bytes", lengthOffset);
    std::size_t indicatorOffset = delta.Offset();
    if (delta.Byte(L"Delta_Indicator") != 0) Malformed(L"compressed sections", indicatorOffset);
    std::uint64_t dataLength = delta.Integer(L"data section length");
    std::uint64_t instructionsLength = delta.Integer(L"instructions section length");
    std::uint64_t addressesLength = delta.Integer(L"addresses section length");
    std::uint32_t checksum = 0;
    if (indicator & kAdler32) {
        const std::uint8_t* bytes = delta.Bytes(4, L"Adler-32");
        checksum = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                   std::uint32_t{bytes[2]} << 8 | bytes[3];
    }
    Reader data = delta.Take(dataLength, L"data section");
    Reader instructions = delta.Take(instructionsLength, L"instructions section");
    Reader addresses = delta.Take(addressesLength, L"addresses section");
    if (!delta.AtEnd()) Malformed(L"delta encoding longer than its sections", delta.Offset());

    // Only now, with the length checked against maxTarget, is room made.
    std::size_t start = target.size();
    std::size_t length = static_cast<std::size_t>(windowLength);
    target.resize(start + length);
    const std::uint8_t* segment = reinterpret_cast<const std::uint8_t*>(
        indicator & kTarget ? target.data() : source.data()) + segmentPosition;
    std::uint8_t* window = reinterpret_cast<std::uint8_t*>(&target[0]) + start;

    const CodeTable& table = DefaultCodeTable();
    AddressCache cache;
    std::size_t made = 0;
    while (!instructions.AtEnd()) {
        std::size_t offset = instructions.Offset();
        const CodeEntry& entry = table[instructions.Byte(L"instruction")];
        for (const Half& half : {entry.first, entry.second}) {
            if (half.type == kNoop) continue;
            std::uint64_t size = half.size ? half.size : instructions.Integer(L"instruction size");
            if (size > length - made) Malformed(L"instructions longer than the target window", offset);
            std::size_t count = static_cast<std::size_t>(size);
            if (half.type == kAdd) {
                std::memcpy(window + made, data.Bytes(count, L"data section"), count);
            } else if (half.type == kRun) {
                std::memset(window + made, data.Byte(L"data section"), count);
            } else {
                std::uint64_t here = segmentSize + made;
                std::uint64_t from = DecodeAddress(cache, addresses, here, half.mode);
                // Below `here`, so within the segment and the window.
                std::size_t at = static_cast<std::size_t>(from);
                if (at + count <= segmentSize) {
                    std::memcpy(window + made, segment + at, count);
                } else if (at >= segmentSize && at - segmentSize + count <= made) {
                    std::memcpy(window + made, window + (at - segmentSize), count);
                } else {
                    // From the target (or across into it): it may overlap the
                    // bytes it makes, which repeats them, so byte by byte.
                    for (std::size_t i = 0; i < count; ++i) {
                        std::size_t next = at + i;
                        window[made + i] = next < segmentSize ? segment[next] : window[next - segmentSize];
                    }
                }
            }
            made += count;
        }
    }
    if (made != length) Malformed(L"target window shorter than stated", windowOffset);
    if (!data.AtEnd()) Malformed(L"data section longer than its instructions", data.Offset());
    if (!addresses.AtEnd()) Malformed(L"addresses section longer than its instructions", addresses.Offset());
    if ((indicator & kAdler32) && Adler32(window, length) != checksum)
        Malformed(L"Adler-32 of the target window", windowOffset);
}

}  // namespace

std::string ApplyVcdiff(const std::string& source, const std::string& patch, std::size_t maxTarget) {
    Reader in(reinterpret_cast<const std::uint8_t*>(patch.data()), patch.size(), 0);
    for (std::uint8_t magic : kMagic)
        if (in.Byte(L"header") != magic) Malformed(L"not a VCDIFF patch", 0);
    std::uint8_t header = in.Byte(L"Hdr_Indicator");
    if (header & kDecompress) Malformed(L"secondary compressor", 4);
    if (header & kCodeTable) Malformed(L"code table of its own", 4);
    if (header & ~kAppHeader) Malformed(L"Hdr_Indicator " + std::to_wstring(header), 4);
    // xdelta3's application header (the file names) means nothing here.
    if (header & kAppHeader) in.Take(in.Integer(L"application header length"), L"application header");

    // Every encoder writes at least one window, an empty target's too, so a
    // patch cut right after its header is not taken for an empty target.
    if (in.AtEnd()) Malformed(L"no window", in.Offset());
    std::string target;
    while (!in.AtEnd()) DecodeWindow(in, source, target, maxTarget);
    return target;
}

}  // namespace sorvane
