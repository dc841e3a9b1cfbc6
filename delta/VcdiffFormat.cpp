#include "VcdiffFormat.h"

namespace sorvane::vcdiff {

namespace {

CodeTable BuildDefaultCodeTable() {
    CodeTable table{};
    int code = 0;
    auto single = [&](Instruction type, int size, int mode) {
        table[code++].first = {type, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(mode)};
    };
    auto pair = [&](Instruction type1, int size1, int mode1, Instruction type2, int size2, int mode2) {
        table[code].first = {type1, static_cast<std::uint8_t>(size1), static_cast<std::uint8_t>(mode1)};
        table[code++].second = {type2, static_cast<std::uint8_t>(size2), static_cast<std::uint8_t>(mode2)};
    };
    single(kRun, 0, 0);
    single(kAdd, 0, 0);
    for (int size = 1; size <= 17; ++size) single(kAdd, size, 0);
    for (int mode = 0; mode < kModes; ++mode) {
        single(kCopy, 0, mode);
        for (int size = 4; size <= 18; ++size) single(kCopy, size, mode);
    }
    for (int mode = 0; mode < kModes; ++mode) {
        // The same-cache modes pair only with a COPY of 4.
        int largestCopy = mode < kFirstSameMode ? 6 : 4;
        for (int addSize = 1; addSize <= 4; ++addSize)
            for (int copySize = 4; copySize <= largestCopy; ++copySize)
                pair(kAdd, addSize, 0, kCopy, copySize, mode);
    }
    for (int mode = 0; mode < kModes; ++mode) pair(kCopy, 4, mode, kAdd, 1, 0);
    return table;
}

}  // namespace

const CodeTable& DefaultCodeTable() {
    static const CodeTable table = BuildDefaultCodeTable();
    return table;
}

void AppendInteger(std::string& out, std::uint64_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count > 1) out.push_back(static_cast<char>(digits[--count] | 0x80));
    out.push_back(digits[0]);
}

std::size_t IntegerLength(std::uint64_t value) {
    std::size_t length = 1;
    while (value >>= 7) ++length;
    return length;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t kModulus = 65521;
    // 5552 bytes is the most that can be summed before the sums may overflow.
    std::uint32_t a = 1, b = 0;
    while (size) {
        std::size_t chunk = size < 5552 ? size : 5552;
        size -= chunk;
        while (chunk--) {
            a += *data++;
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

}  // namespace sorvane::vcdiff
