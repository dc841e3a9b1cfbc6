// The room a run needs, estimated from a list of what moves aside: the
// product files it names count for the archive and its check copy, the
// list's own sizes for what is copied into the backup folder.
#include "FreeSpace.h"
#include "tree/TreeFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using FreeSpace = TreeFixture;

TEST_F(FreeSpace, AListCountsTheProductFilesItNamesAndItsOwnSizes) {
    MakeTree(plan.MorvaFolder, {{L"a.dll", std::string(10000, 'a')},
                                {L"Sub\\b.dll", std::string(20000, 'b')},
                                {L"Archivi\\dati.dbf", std::string(5000, 'd')}});
    MakeTree(plan.UpdatingUnzippedFolder, {{L"a.dll", std::string(3000, 'A')},
                                           {L"Sub\\b.dll", std::string(1000, 'B')},
                                           {L"Sub\\nuovo.dll", std::string(500, 'n')}});
    // Every volume's figure together: the folders of the test may or may not
    // share one.
    auto needed = [&](const std::vector<RelativeEntry>& aside) {
        std::uint64_t total = 0;
        for (const VolumeNeed& volume : EstimateSpace(plan, aside)) total += volume.needed;
        return total;
    };
    const std::uint64_t nothing = needed({});

    EXPECT_EQ(needed(ListTree(plan.UpdatingUnzippedFolder)), [&] {
        std::uint64_t total = 0;
        for (const VolumeNeed& volume : EstimateSpace(plan)) total += volume.needed;
        return total;
    }());
    EXPECT_EQ(needed({{L"Archivi", true}, {L"manca.dll"}, {L"Manca\\x.dll"}}), nothing);
    // Archived and checked: twice its size, with its headers and the margin.
    const std::uint64_t withA = needed({{L"a.dll"}});
    EXPECT_GE(withA, nothing + 2 * 10000);
    EXPECT_LT(withA, nothing + 2 * 10000 + 1024);
    const std::uint64_t withSize = needed({{L"a.dll", false, 5000}});
    EXPECT_GE(withSize, withA + 5000);
    EXPECT_LT(withSize, withA + 5000 + 200);
    EXPECT_GE(needed({{L"Archivi\\dati.dbf"}, {L"Sub\\b.dll"}}), nothing + 2 * 25000);
}

}  // namespace
