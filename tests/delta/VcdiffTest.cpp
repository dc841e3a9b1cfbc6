// The VCDIFF decoder and encoder, each checked against Debian's xdelta3
// (`-S none -n -A` writes plain RFC 3284) as well as against each other, and
// the decoder against damaged and hand-made patches.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "Error.h"
#include "Vcdiff.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// About 60 KB of lines such as a product's text files hold.
std::string SampleText() {
    std::string text;
    for (int line = 0; line < 1500; ++line)
        text += "Riga " + std::to_string(line) + ": importo " + std::to_string(line * 37 % 1000) +
                " euro, cliente " + std::to_string(line * 7919 % 100000) + "\r\n";
    return text;
}

// `text` with `edit` written over it at `at`.
std::string Overwritten(std::string text, std::size_t at, const std::string& edit) {
    text.replace(at, edit.size(), edit);
    return text;
}

std::string ExecutableBytes() { return ReadFileBytes(TestBinFolder() + L"\\WinRAR.exe"); }

struct FilePair {
    std::string source, target;
    bool littleChanged;  // the patch should be much smaller than the target
};

struct PairCase {
    const char* name;
    std::function<FilePair()> make;
};

const PairCase kPairs[] = {
    {"TextWithSmallEdits",
     [] {
         std::string source = SampleText(), target = source;
         target = Overwritten(target, 1000, "EDIT");
         target.insert(20000, "Riga aggiunta: importo 12 euro\r\n");
         target.erase(40000, 150);
         target = Overwritten(target, target.size() - 10, "X");
         return FilePair{source, target, true};
     }},
    {"Executable",
     [] {
         std::string source = ExecutableBytes(), target = source;
         target = Overwritten(target, target.size() / 2, Varied(300, 11));
         target.insert(target.size() / 3, Varied(4096, 12));
         return FilePair{source, target, true};
     }},
    {"Random", [] { return FilePair{Varied(100000, 1), Varied(120000, 2), false}; }},
    {"EmptySource", [] { return FilePair{"", SampleText(), false}; }},
    {"EmptyTarget", [] { return FilePair{SampleText(), "", false}; }},
    {"BothEmpty", [] { return FilePair{"", "", false}; }},
    {"Shrinks",
     [] {
         std::string source = SampleText();
         return FilePair{source, source.substr(0, 10000) + source.substr(45000), true};
     }},
    {"Grows",
     [] {
         std::string source = SampleText();
         std::string target = source.substr(0, 30000) + std::string(5000, 'x') + source.substr(30000) +
                              source.substr(0, 20000) + Varied(1000, 3);
         return FilePair{source, target, true};
     }},
    {"Identical", [] { std::string bytes = ExecutableBytes(); return FilePair{bytes, bytes, true}; }},
    {"LargerThanOneWindow",
     [] {
         std::string source = Varied((9 << 20) + 12345, 4), target = source;
         target = Overwritten(target, 100, "changed near the start");
         // Not Varied's: its bytes repeat with a period of 16 MB, so any
         // stretch of it is likely somewhere in the source.
         target.insert(5 << 20, SampleText().substr(0, 2000));
         target.erase(8 << 20, 3000);
         target = Overwritten(target, target.size() - 50, "and near the end");
         return FilePair{source, target, true};
     }},
};

void PrintTo(const PairCase& pair, std::ostream* out) { *out << pair.name; }

class VcdiffInterop : public testing::TestWithParam<PairCase> {};

// (a) xdelta3's patch through our decoder, (b) ours through xdelta3's, (c)
// ours through our decoder, each giving the target byte for byte.
TEST_P(VcdiffInterop, XdeltaAndOursApplyEachOthersPatches) {
    const FilePair pair = GetParam().make();
    TempDir dir(L"vcdiff");
    const std::wstring source = dir / L"source", target = dir / L"target";
    const std::wstring theirs = dir / L"theirs.vcdiff", ours = dir / L"ours.vcdiff", out = dir / L"out";
    WriteFileBytes(source, pair.source);
    WriteFileBytes(target, pair.target);

    ASSERT_EQ(RunLinuxCommand("xdelta3 -e -f -S none -n -A -s '" + UnixPath(source) + "' '" + UnixPath(target) +
                              "' '" + UnixPath(theirs) + "'", 120000),
              0);
    const std::string theirPatch = ReadFileBytes(theirs);
    EXPECT_TRUE(ApplyVcdiff(pair.source, theirPatch, pair.target.size()) == pair.target) << "(a)";

    const std::string ourPatch = MakeVcdiff(pair.source, pair.target);
    WriteFileBytes(ours, ourPatch);
    ASSERT_EQ(RunLinuxCommand("xdelta3 -d -f -s '" + UnixPath(source) + "' '" + UnixPath(ours) + "' '" +
                              UnixPath(out) + "'", 120000),
              0) << "(b)";
    EXPECT_TRUE(ReadFileBytes(out) == pair.target) << "(b)";
    EXPECT_TRUE(ApplyVcdiff(pair.source, ourPatch, pair.target.size()) == pair.target) << "(c)";

    std::cout << GetParam().name << ": target " << pair.target.size() << " bytes, xdelta3's patch "
              << theirPatch.size() << ", ours " << ourPatch.size() << std::endl;
    RecordProperty("target_bytes", std::to_string(pair.target.size()));
    RecordProperty("xdelta3_patch_bytes", std::to_string(theirPatch.size()));
    RecordProperty("our_patch_bytes", std::to_string(ourPatch.size()));
    if (pair.littleChanged) {
        EXPECT_LT(ourPatch.size(), pair.target.size() / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, VcdiffInterop, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// xdelta3's own additions when asked for less: its application header (the
// file names) and each window's Adler-32, which is checked.
TEST(Vcdiff, XdeltaApplicationHeaderAndChecksumAreAccepted) {
    const std::string sourceBytes = SampleText();
    const std::string targetBytes = Overwritten(sourceBytes, 3000, "CHECKED");
    TempDir dir(L"vcdiff");
    const std::wstring source = dir / L"source", target = dir / L"target", patchFile = dir / L"patch";
    WriteFileBytes(source, sourceBytes);
    WriteFileBytes(target, targetBytes);
    ASSERT_EQ(RunLinuxCommand("xdelta3 -e -f -S none -s '" + UnixPath(source) + "' '" + UnixPath(target) + "' '" +
                              UnixPath(patchFile) + "'"),
              0);
    std::string patch = ReadFileBytes(patchFile);
    ASSERT_GT(patch.size(), 6u);
    ASSERT_EQ(patch[4] & 0x04, 0x04) << "no application header";
    EXPECT_TRUE(ApplyVcdiff(sourceBytes, patch, targetBytes.size()) == targetBytes);

    // The same patch applied to a source changed where the patch copies from
    // makes another target, which its checksum refuses.
    std::string otherSource = Overwritten(sourceBytes, 100, "#");
    EXPECT_THROW(ApplyVcdiff(otherSource, patch, targetBytes.size()), RuntimeError);
}

// A window by hand: Win_Indicator with its segment, then the delta encoding.
// Every value here is below 128, one byte as an RFC 3284 integer.
std::string Window(const std::string& indicatorAndSegment, int targetLength, const std::string& data,
                   const std::string& instructions, const std::string& addresses, int deltaIndicator = 0) {
    std::string delta = Bytes({targetLength, deltaIndicator, static_cast<int>(data.size()),
                               static_cast<int>(instructions.size()), static_cast<int>(addresses.size())}) +
                        data + instructions + addresses;
    return indicatorAndSegment + Bytes({static_cast<int>(delta.size())}) + delta;
}

const std::string kHeader = Bytes({0xD6, 0xC3, 0xC4, 0x00, 0x00});
const std::string kTenBytes = "0123456789";
// VCD_SOURCE, the whole ten bytes.
const std::string kWholeSource = Bytes({0x01, 10, 0});
// COPY of 4 in VCD_SELF mode (default code table).
const std::string kCopy4 = Bytes({20});

// The hand-made windows the damaged cases start from are themselves right.
TEST(Vcdiff, HandMadePatchesApply) {
    EXPECT_EQ(ApplyVcdiff(kTenBytes, kHeader + Window(kWholeSource, 4, "", kCopy4, Bytes({6})), 100), "6789");
    // ADD "ab", then a COPY from two bytes back that overlaps what it makes
    // (COPY of 6, VCD_HERE: code 19 + 16 + 3).
    EXPECT_EQ(ApplyVcdiff("", kHeader + Window(Bytes({0}), 8, "ab", Bytes({3, 38}), Bytes({2})), 100),
              "abababab");
    // A second window copying from the first one's target (VCD_TARGET).
    EXPECT_EQ(ApplyVcdiff(kTenBytes,
                          kHeader + Window(kWholeSource, 4, "", kCopy4, Bytes({2})) +
                              Window(Bytes({0x02, 4, 0}), 4, "", kCopy4, Bytes({0})),
                          100),
              "23452345");
}

struct DamagedCase {
    std::string name;
    std::string source;
    std::string patch;
    std::size_t maxTarget;
};

std::vector<DamagedCase> DamagedCases() {
    const std::string text = SampleText();
    const std::string edited = Overwritten(text, 30000, "EDITED");
    const std::string good = MakeVcdiff(text, edited);
    std::vector<DamagedCase> cases;
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{6},
                               std::size_t{9}, good.size() / 2, good.size() - 1})
        cases.push_back({"TruncatedAt" + std::to_string(length), text, good.substr(0, length), edited.size()});
    cases.push_back({"MagicFlipped", text, Overwritten(good, 1, "\x3C"), edited.size()});
    cases.push_back({"VersionNotZero", text, Overwritten(good, 3, "\x01"), edited.size()});
    cases.push_back({"TrailingBytes", text, good + "garbage", edited.size()});
    cases.push_back({"TargetLongerThanMax", text, good, edited.size() - 1});

    const auto window = [](const std::string& head, int length, const std::string& data,
                           const std::string& instructions, const std::string& addresses) {
        return kHeader + Window(head, length, data, instructions, addresses);
    };
    const std::string copy4 = window(kWholeSource, 4, "", kCopy4, Bytes({6}));
    cases.push_back({"SecondaryCompressor", kTenBytes, Overwritten(copy4, 4, "\x01"), 100});
    cases.push_back({"CodeTableOfItsOwn", kTenBytes, Overwritten(copy4, 4, "\x02"), 100});
    cases.push_back({"UnknownHeaderBit", kTenBytes, Overwritten(copy4, 4, "\x40"), 100});
    cases.push_back({"UnknownWindowBit", kTenBytes, window(Bytes({0x09, 10, 0}), 4, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"SourceAndTargetSegment", kTenBytes, window(Bytes({0x03, 10, 0}), 4, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"CompressedSections", kTenBytes, kHeader + Window(kWholeSource, 4, "", kCopy4, Bytes({6}), 1), 100});
    cases.push_back({"CopyAtTheEnd", kTenBytes, window(kWholeSource, 4, "", kCopy4, Bytes({10})), 100});
    cases.push_back({"CopyPastTheEnd", kTenBytes, window(kWholeSource, 4, "", kCopy4, Bytes({0x7F})), 100});
    cases.push_back({"CopyBeforeTheStart", kTenBytes, window(kWholeSource, 4, "", Bytes({36}), Bytes({11})), 100});
    cases.push_back({"SegmentPastTheSource", kTenBytes, window(Bytes({0x01, 10, 1}), 4, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"SegmentLongerThanTheSource", kTenBytes, window(Bytes({0x01, 11, 0}), 4, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"TargetSegmentBeforeAnyTarget", kTenBytes, window(Bytes({0x02, 1, 0}), 4, "", kCopy4, Bytes({0})), 100});
    cases.push_back({"InstructionsPastTheWindow", kTenBytes, window(kWholeSource, 3, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"WindowShorterThanStated", kTenBytes, window(kWholeSource, 5, "", kCopy4, Bytes({6})), 100});
    cases.push_back({"DataLeftOver", kTenBytes, window(kWholeSource, 4, "z", kCopy4, Bytes({6})), 100});
    cases.push_back({"AddressLeftOver", kTenBytes, window(kWholeSource, 4, "", kCopy4, Bytes({6, 6})), 100});
    cases.push_back({"AddPastTheData", kTenBytes, window(Bytes({0}), 4, "ab", Bytes({5}), ""), 100});
    cases.push_back({"WrongChecksum", kTenBytes,
                     kHeader + Bytes({0x05, 10, 0, 11, 4, 0, 0, 1, 1, 0x12, 0x34, 0x56, 0x78}) + kCopy4 + Bytes({6}),
                     100});
    // Lengths that would ask for far more than the bound or than the patch
    // holds: refused before anything is allocated for them.
    cases.push_back({"HugeTargetWindow", kTenBytes,
                     kHeader + Bytes({0x01, 10, 0, 12, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 1, 1}) + kCopy4 +
                         Bytes({6}),
                     1 << 20});
    cases.push_back({"HugeDeltaLength", kTenBytes,
                     kHeader + Bytes({0x01, 10, 0, 0xFF, 0xFF, 0xFF, 0x7F, 4, 0, 0, 1, 1}) + kCopy4 + Bytes({6}),
                     100});
    cases.push_back({"SectionLongerThanThePatch", kTenBytes,
                     kHeader + Bytes({0x01, 10, 0, 7, 4, 0, 0x7F, 1, 1}) + kCopy4 + Bytes({6}), 100});
    cases.push_back({"IntegerTooLarge", kTenBytes,
                     kHeader + Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}),
                     100});
    cases.push_back({"HugeCopySize", kTenBytes,
                     kHeader + Window(kWholeSource, 4, "", Bytes({19, 0xFF, 0xFF, 0xFF, 0x7F}), Bytes({6})), 100});
    cases.push_back({"NoWindowAfterTheHeader", "", kHeader, 100});
    return cases;
}

TEST(Vcdiff, DamagedPatchesAreRefused) {
    for (const DamagedCase& damaged : DamagedCases()) {
        SCOPED_TRACE(damaged.name);
        try {
            std::string made = ApplyVcdiff(damaged.source, damaged.patch, damaged.maxTarget);
            ADD_FAILURE() << "applied, " << made.size() << " bytes";
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.Number(), static_cast<DWORD>(ERROR_INVALID_DATA));
            std::cout << damaged.name << ": " << Narrow(error.Description()) << std::endl;
        }
    }
}

// Bytes changed at random in a right patch: each one is refused or makes a
// target within the bound; nothing else escapes (no bad_alloc, no crash).
TEST(Vcdiff, RandomlyDamagedPatchesStayWithinTheBound) {
    const std::string text = SampleText();
    const std::string edited = Overwritten(text, 2000, "EDITED") + std::string(300, 'z') + text.substr(0, 5000);
    const std::string good = MakeVcdiff(text, edited);
    const std::size_t bound = edited.size() + 1000;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string patch = good;
        for (std::uint32_t changes = 1 + next() % 3; changes > 0; --changes)
            patch[next() % patch.size()] = static_cast<char>(next());
        try {
            EXPECT_LE(ApplyVcdiff(text, patch, bound).size(), bound);
        } catch (const RuntimeError&) {
            ++refused;
        }
    }
    std::cout << refused << " of 3000 damaged patches refused, the others made a target within the bound"
              << std::endl;
}

}  // namespace
