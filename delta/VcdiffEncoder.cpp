// How the encoder finds what to copy: the source is cut into 16-byte blocks
// indexed by a hash; a hash rolled over the target looks up every position,
// and a block found is extended forwards and backwards byte by byte. Two more
// candidates at each position: the source at the offset where the last COPY
// from the source would continue (after a changed byte the old text usually
// goes on there), and the 16-byte blocks of the target window already passed
// (repeats within the new file). What no COPY covers is an ADD, or a RUN
// where one byte repeats.
#include "Vcdiff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "VcdiffFormat.h"

namespace sorvane {

namespace {

using namespace vcdiff;

constexpr std::size_t kBlock = 16;
// A window's target is decoded whole in memory, so it is kept moderate.
constexpr std::size_t kWindowSize = std::size_t{8} << 20;
// A stretch of one byte at least this long is a RUN, not part of an ADD.
constexpr std::size_t kShortestRun = 8;

constexpr std::uint32_t kHashFactor = 0x01000193;

constexpr std::uint32_t HashFactorPower(int power) {
    std::uint32_t value = 1;
    for (int i = 0; i < power; ++i) value *= kHashFactor;
    return value;
}
constexpr std::uint32_t kOutgoingFactor = HashFactorPower(static_cast<int>(kBlock) - 1);

std::uint32_t BlockHash(const std::uint8_t* bytes) {
    std::uint32_t hash = 0;
    for (std::size_t i = 0; i < kBlock; ++i) hash = hash * kHashFactor + bytes[i];
    return hash;
}

// Numbers (a block's, a position's) by the hash of the 16 bytes there, one
// per slot, the last one in wins.
class BlockIndex {
public:
    explicit BlockIndex(std::size_t entries) {
        while (bits_ < 28 && (std::size_t{1} << bits_) < entries) ++bits_;
        slots_.assign(std::size_t{1} << bits_, 0);
    }
    void Insert(std::uint32_t hash, std::size_t number) {
        if (number < UINT32_MAX - 1) slots_[Slot(hash)] = static_cast<std::uint32_t>(number + 1);
    }
    // The number plus one, 0 when the slot is empty.
    std::uint32_t Find(std::uint32_t hash) const { return slots_[Slot(hash)]; }

private:
    std::size_t Slot(std::uint32_t hash) const { return (hash * 0x9E3779B1u) >> (32 - bits_); }

    int bits_ = 8;
    std::vector<std::uint32_t> slots_;
};

struct Op {
    Instruction type;
    std::size_t size;
    // ADD: where its bytes are in the target; RUN: the byte; COPY: where
    // from, in the source or in the target.
    std::size_t where;
    bool fromSource = false;
};

struct Match {
    std::size_t forward = 0;  // bytes matched from the position on
    std::size_t back = 0;     // bytes matched before it
    std::size_t from = 0;     // where the position's byte comes from
    bool fromSource = false;
};

class WindowMatcher {
public:
    WindowMatcher(const std::string& source, const BlockIndex& sourceIndex, const std::string& target,
                  std::size_t start, std::size_t end, std::size_t& sourceShift)
        : source_(reinterpret_cast<const std::uint8_t*>(source.data())),
          sourceSize_(source.size()),
          sourceIndex_(sourceIndex),
          target_(reinterpret_cast<const std::uint8_t*>(target.data())),
          start_(start),
          end_(end),
          ownIndex_((end - start) / 4),
          sourceShift_(sourceShift) {}

    std::vector<Op> Run() {
        std::size_t position = start_, literal = start_;
        std::uint32_t hash = 0;
        bool hashed = false;
        while (position + kBlock <= end_) {
            if (!hashed) hash = BlockHash(target_ + position);
            hashed = true;
            Match best;
            std::size_t guess = position - sourceShift_;  // wraps round when before the source
            if (guess < sourceSize_) Consider(best, position, literal, guess, true);
            if (std::uint32_t found = sourceIndex_.Find(hash))
                Consider(best, position, literal, std::size_t{found - 1} * kBlock, true);
            if (std::uint32_t found = ownIndex_.Find(hash))
                Consider(best, position, literal, start_ + std::size_t{found - 1}, false);

            if (best.forward >= kBlock) {
                Literals(literal, position - best.back);
                ops_.push_back({kCopy, best.back + best.forward, best.from - best.back, best.fromSource});
                if (best.fromSource) sourceShift_ = position - best.from;
                for (std::size_t at = position; at < position + best.forward && at + kBlock <= end_; at += kBlock)
                    ownIndex_.Insert(BlockHash(target_ + at), at - start_);
                position += best.forward;
                literal = position;
                hashed = false;
            } else {
                // What starts before a position may be copied to it, even
                // when it reaches past it: a COPY may overlap the bytes it
                // makes. Every position of the literals goes in (its hash is
                // at hand), of a COPY's stretch one in 16 (above).
                ownIndex_.Insert(hash, position - start_);
                if (position + kBlock < end_)
                    hash = (hash - target_[position] * kOutgoingFactor) * kHashFactor + target_[position + kBlock];
                ++position;
            }
        }
        Literals(literal, end_);
        return std::move(ops_);
    }

private:
    void Consider(Match& best, std::size_t position, std::size_t literal, std::size_t from, bool fromSource) {
        const std::uint8_t* base = fromSource ? source_ : target_;
        std::size_t baseEnd = fromSource ? sourceSize_ : end_;
        std::size_t lowest = fromSource ? 0 : start_;
        std::size_t limit = std::min(baseEnd - from, end_ - position);
        std::size_t forward = 0;
        while (forward < limit && base[from + forward] == target_[position + forward]) ++forward;
        if (forward < kBlock) return;
        std::size_t back = 0;
        while (back < position - literal && from - back > lowest &&
               base[from - back - 1] == target_[position - back - 1])
            ++back;
        if (forward + back > best.forward + best.back) best = {forward, back, from, fromSource};
    }

    void Literals(std::size_t from, std::size_t to) {
        std::size_t added = from;
        for (std::size_t i = from; i < to;) {
            std::size_t j = i + 1;
            while (j < to && target_[j] == target_[i]) ++j;
            if (j - i >= kShortestRun) {
                if (i > added) ops_.push_back({kAdd, i - added, added});
                ops_.push_back({kRun, j - i, target_[i]});
                added = j;
            }
            i = j;
        }
        if (to > added) ops_.push_back({kAdd, to - added, added});
    }

    const std::uint8_t* source_;
    std::size_t sourceSize_;
    const BlockIndex& sourceIndex_;
    const std::uint8_t* target_;
    std::size_t start_, end_;
    BlockIndex ownIndex_;
    // The target's position minus the source's in the last COPY from the
    // source, carried from window to window.
    std::size_t& sourceShift_;
    std::vector<Op> ops_;
};

// The code of each instruction, and of each pair, of the default code table.
struct CodeLookup {
    // [type][mode][size], size 0: the size follows the code.
    int single[4][kModes][19];
    int addCopy[5][kModes][19];   // [ADD's size][COPY's mode][COPY's size]
    int copyAdd[kModes][19][2];   // [COPY's mode][COPY's size][ADD's size]

    CodeLookup() {
        std::fill_n(&single[0][0][0], sizeof single / sizeof(int), -1);
        std::fill_n(&addCopy[0][0][0], sizeof addCopy / sizeof(int), -1);
        std::fill_n(&copyAdd[0][0][0], sizeof copyAdd / sizeof(int), -1);
        const CodeTable& table = DefaultCodeTable();
        for (int code = 0; code < 256; ++code) {
            const Half& first = table[code].first;
            const Half& second = table[code].second;
            if (second.type == kNoop)
                single[first.type][first.mode][first.size] = code;
            else if (first.type == kAdd)
                addCopy[first.size][second.mode][second.size] = code;
            else
                copyAdd[first.mode][first.size][second.size] = code;
        }
    }
};

const CodeLookup& Codes() {
    static const CodeLookup codes;
    return codes;
}

// The three sections of a window. An instruction waits until the next one
// shows whether the two share a code.
class Sections {
public:
    std::string data, instructions, addresses;

    void Add(const std::uint8_t* bytes, std::size_t size) {
        data.append(reinterpret_cast<const char*>(bytes), size);
        Push(kAdd, size, 0);
    }

    void Run(std::uint8_t byte, std::size_t size) {
        data.push_back(static_cast<char>(byte));
        Push(kRun, size, 0);
    }

    void Copy(std::uint64_t address, std::uint64_t here, std::size_t size) {
        Push(kCopy, size, WriteAddress(address, here));
    }

    void Finish() {
        if (pending_) WriteSingle(pendingType_, pendingSize_, pendingMode_);
        pending_ = false;
    }

private:
    // The mode that names `address` in the fewest bytes.
    int WriteAddress(std::uint64_t address, std::uint64_t here) {
        int mode = kSelfMode;
        std::uint64_t value = address;
        std::size_t cost = IntegerLength(address);
        auto consider = [&](int candidate, std::uint64_t candidateValue) {
            std::size_t candidateCost = IntegerLength(candidateValue);
            if (candidateCost < cost) {
                mode = candidate;
                value = candidateValue;
                cost = candidateCost;
            }
        };
        consider(kHereMode, here - address);
        for (int slot = 0; slot < kNearSlots; ++slot)
            if (address >= cache_.recent[slot]) consider(kFirstNearMode + slot, address - cache_.recent[slot]);
        std::size_t sameSlot = static_cast<std::size_t>(address % kSameSize);
        if (cache_.same[sameSlot] == address) {
            addresses.push_back(static_cast<char>(sameSlot % 256));
            mode = kFirstSameMode + static_cast<int>(sameSlot / 256);
        } else {
            AppendInteger(addresses, value);
        }
        cache_.Update(address);
        return mode;
    }

    void Push(Instruction type, std::size_t size, int mode) {
        const CodeLookup& codes = Codes();
        if (pending_) {
            int pair = -1;
            if (pendingType_ == kAdd && type == kCopy && pendingSize_ <= 4 && size <= 18)
                pair = codes.addCopy[pendingSize_][mode][size];
            else if (pendingType_ == kCopy && type == kAdd && pendingSize_ <= 18 && size <= 1)
                pair = codes.copyAdd[pendingMode_][pendingSize_][size];
            pending_ = false;
            if (pair >= 0) {
                instructions.push_back(static_cast<char>(pair));
                return;
            }
            WriteSingle(pendingType_, pendingSize_, pendingMode_);
        }
        pending_ = true;
        pendingType_ = type;
        pendingSize_ = size;
        pendingMode_ = mode;
    }

    void WriteSingle(Instruction type, std::size_t size, int mode) {
        const CodeLookup& codes = Codes();
        int code = size <= 18 ? codes.single[type][mode][size] : -1;
        if (code >= 0) {
            instructions.push_back(static_cast<char>(code));
        } else {
            instructions.push_back(static_cast<char>(codes.single[type][mode][0]));
            AppendInteger(instructions, size);
        }
    }

    AddressCache cache_;
    bool pending_ = false;
    Instruction pendingType_ = kNoop;
    std::size_t pendingSize_ = 0;
    int pendingMode_ = 0;
};

void AppendWindow(std::string& out, const std::string& target, std::size_t start, std::size_t end,
                  const std::vector<Op>& ops) {
    // The window names only the stretch of the source it copies from, which
    // keeps its addresses small.
    std::size_t segmentStart = SIZE_MAX, segmentEnd = 0;
    for (const Op& op : ops) {
        if (op.type != kCopy || !op.fromSource) continue;
        segmentStart = std::min(segmentStart, op.where);
        segmentEnd = std::max(segmentEnd, op.where + op.size);
    }
    bool fromSource = segmentEnd > 0;
    std::size_t segmentSize = fromSource ? segmentEnd - segmentStart : 0;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(target.data());
    Sections sections;
    std::size_t made = 0;
    for (const Op& op : ops) {
        if (op.type == kAdd) {
            sections.Add(bytes + op.where, op.size);
        } else if (op.type == kRun) {
            sections.Run(static_cast<std::uint8_t>(op.where), op.size);
        } else {
            std::uint64_t address = op.fromSource ? op.where - segmentStart : segmentSize + (op.where - start);
            sections.Copy(address, segmentSize + made, op.size);
        }
        made += op.size;
    }
    sections.Finish();

    out.push_back(static_cast<char>(fromSource ? kSource : 0));
    if (fromSource) {
        AppendInteger(out, segmentSize);
        AppendInteger(out, segmentStart);
    }
    std::size_t windowLength = end - start;
    std::uint64_t deltaLength = IntegerLength(windowLength) + 1 + IntegerLength(sections.data.size()) +
                                IntegerLength(sections.instructions.size()) +
                                IntegerLength(sections.addresses.size()) + sections.data.size() +
                                sections.instructions.size() + sections.addresses.size();
    AppendInteger(out, deltaLength);
    AppendInteger(out, windowLength);
    out.push_back(0);  // Delta_Indicator: no section compressed
    AppendInteger(out, sections.data.size());
    AppendInteger(out, sections.instructions.size());
    AppendInteger(out, sections.addresses.size());
    out += sections.data;
    out += sections.instructions;
    out += sections.addresses;
}

}  // namespace

std::string MakeVcdiff(const std::string& source, const std::string& target) {
    std::string out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    out.push_back(0);  // Hdr_Indicator: the default code table, nothing compressed

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
    BlockIndex sourceIndex(source.size() / kBlock);
    for (std::size_t block = 0; (block + 1) * kBlock <= source.size(); ++block)
        sourceIndex.Insert(BlockHash(bytes + block * kBlock), block);

    // An empty target is still one (empty) window, as xdelta3 writes it.
    std::size_t sourceShift = 0;
    std::size_t start = 0;
    do {
        std::size_t end = start + std::min(kWindowSize, target.size() - start);
        std::vector<Op> ops = WindowMatcher(source, sourceIndex, target, start, end, sourceShift).Run();
        AppendWindow(out, target, start, end, ops);
        start = end;
    } while (start < target.size());
    return out;
}

}  // namespace sorvane
