// What the decoder and the encoder share of RFC 3284: the header's bytes and
// bits, the default code table and the address cache. Internal to delta/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::vcdiff {

constexpr std::uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

// Hdr_Indicator.
constexpr std::uint8_t kDecompress = 0x01;  // a secondary compressor's id follows
constexpr std::uint8_t kCodeTable = 0x02;   // a code table of its own follows
constexpr std::uint8_t kAppHeader = 0x04;   // xdelta3's: an application header follows

// Win_Indicator.
constexpr std::uint8_t kSource = 0x01;   // the segment is in the source
constexpr std::uint8_t kTarget = 0x02;   // the segment is in the target made so far
constexpr std::uint8_t kAdler32 = 0x04;  // xdelta3's: the window's Adler-32 follows the lengths

enum Instruction : std::uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };

// One half of a code table entry; size 0 means the size follows in the
// instructions section.
struct Half {
    Instruction type = kNoop;
    std::uint8_t size = 0;
    std::uint8_t mode = 0;
};

struct CodeEntry {
    Half first;
    Half second;
};

using CodeTable = std::array<CodeEntry, 256>;

// The RFC's default table (its section 5.6), built from its rules.
const CodeTable& DefaultCodeTable();

constexpr int kNearSlots = 4;  // s_near
constexpr int kSameSlots = 3;  // s_same
constexpr int kSelfMode = 0;
constexpr int kHereMode = 1;
constexpr int kFirstNearMode = 2;
constexpr int kFirstSameMode = kFirstNearMode + kNearSlots;
constexpr int kModes = kFirstSameMode + kSameSlots;
constexpr std::size_t kSameSize = kSameSlots * 256;

// The recent addresses of COPYs, which both sides update after every COPY,
// so a mode and a small number can name an address. Fresh for each window.
struct AddressCache {
    std::array<std::uint64_t, kNearSlots> recent{};  // "near": a macro of windows.h
    std::array<std::uint64_t, kSameSize> same{};
    int nextNear = 0;

    void Update(std::uint64_t address) {
        recent[nextNear] = address;
        nextNear = (nextNear + 1) % kNearSlots;
        same[address % kSameSize] = address;
    }
};

// RFC 3284 integers: base 128, most significant digit first, the high bit
// set on every byte but the last.
void AppendInteger(std::string& out, std::uint64_t value);
std::size_t IntegerLength(std::uint64_t value);

// Adler-32 (RFC 1950), which xdelta3 writes for each window.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

}  // namespace sorvane::vcdiff
