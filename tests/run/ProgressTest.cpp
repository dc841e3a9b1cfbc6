// Counting a tree's files and stepping the bar through a walk.
#include <cstdint>
#include <limits>

#include "Progress.h"
#include "tree/TreeFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class ProgressTest : public TreeFixture {
protected:
    // A tree under the test's folder.
    Folder Tree(const std::wstring& name, const std::map<std::wstring, std::string>& files) {
        MakeTree(appDir / name, files);
        return Folder(appDir / name);
    }
};

TEST_F(ProgressTest, FilesAreCountedAtEveryDepthFoldersAddNothing) {
    struct Case {
        const wchar_t* name;
        std::map<std::wstring, std::string> files;
        std::int32_t count;
    } cases[] = {
        {L"only-deep", {{L"a\\b\\c\\d\\e\\deep.txt", "x"}}, 1},
        {L"mixed",
         {{L"root.txt", "r"}, {L"a\\b\\c\\d\\e\\deep.txt", "x"}, {L"a\\mid.txt", "m"},
          {L"a\\b\\empty\\", ""}, {L"z\\", ""}},
         3},
        {L"no-files", {{L"a\\b\\", ""}, {L"c\\", ""}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountFiles(Tree(c.name, c.files)), c.count) << c.name;
}

TEST_F(ProgressTest, TreeWithoutFilesShowsTheBarAndKeepsItsRange) {
    op.SetProgressRange(500);  // left by an earlier use of the bar
    op.SetProgressValue(123);
    Progress progress(op, 9, 7);

    progress.Start(Tree(L"empty", {{L"a\\b\\", ""}}));
    EXPECT_EQ(progress.Max(), 0);
    EXPECT_EQ(progress.Value(), 0);
    EXPECT_TRUE(op.progressVisible);
    EXPECT_EQ(op.progressValue, 0);
    EXPECT_EQ(op.progressMax, 500);

    progress.Advance();
    EXPECT_EQ(progress.Value(), 1);
    EXPECT_EQ(op.progressValue, 0);
}

TEST_F(ProgressTest, StepsBeyondTheCountDoNotMoveTheBar) {
    Progress progress(op);
    progress.Start(Tree(L"two", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}}));
    EXPECT_EQ(op.progressMax, 2);
    for (int i = 0; i < 4; ++i) progress.Advance();

    EXPECT_EQ(progress.Value(), 4);
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(op.progressValue, op.progressMax);  // stays full
}

TEST_F(ProgressTest, FreshStartAfterAWalkThatStoppedEarly) {
    Progress progress(op);
    progress.Start(Tree(L"first", {{L"1", ""}, {L"2", ""}, {L"3", ""}, {L"4", ""}, {L"5", ""}}));
    progress.Advance();
    progress.Advance();

    progress.Start(Tree(L"second", {{L"x\\1", ""}, {L"y\\2", ""}, {L"3", ""}}));
    EXPECT_EQ(progress.Value(), 0);
    EXPECT_EQ(op.progressMax, 3);
    EXPECT_EQ(op.progressValue, 0);
    EXPECT_EQ(op.progressMax, 3);

    op.progressValues.clear();
    for (int i = 0; i < 3; ++i) progress.Advance();
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(ProgressTest, StepsStopAtTheLargestCountWithoutWrapping) {
    const std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    Progress progress(op, largest, largest - 1);

    progress.Advance();  // the step that fills the bar
    EXPECT_EQ(progress.Value(), largest);
    EXPECT_EQ(op.progressValue, largest);

    progress.Advance();  // beyond what a count can hold
    EXPECT_EQ(progress.Value(), largest);
    EXPECT_EQ(op.progressValues.size(), 1u);
}

}  // namespace
