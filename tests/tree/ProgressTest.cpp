// Counting a tree's files and stepping the bar through a walk.
#include <cstdint>
#include <limits>

#include "tests/tree/FormFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// A helper that builds a tree under the test's app folder and passes it to the form as a Folder;
// each tree in a test needs its own name, because they all share that folder.
class Progress : public FormFixture {
protected:
    // A tree under the test's folder.
    Folder Tree(const std::wstring& name, const std::map<std::wstring, std::string>& files) {
        // Keys ending in a backslash make empty folders, which the cases use to show that folders
        // add nothing to a count.
        MakeTree(appDir / name, files);
        return Folder(appDir / name);
    }
};

TEST_F(Progress, FilesAreCountedAtEveryDepthFoldersAddNothing) {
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
    // Each case builds its own tree, so no case's files reach another's count.
    for (const auto& c : cases) EXPECT_EQ(form.CountFiles(Tree(c.name, c.files)), c.count) << c.name;
}

TEST_F(Progress, TreeWithoutFilesShowsTheBarAndKeepsItsRange) {
    // These leftover values show what StartProgress resets and what it keeps: the form's counters
    // and the bar's value go to zero, while the view's 0 to 500 range stays.
    view.SetProgressRange(0, 500);  // left by an earlier use of the bar
    view.SetProgressValue(123);
    form.ProgressValue = 7;
    form.ProgressMax = 9;

    form.StartProgress(Tree(L"empty", {{L"a\\b\\", ""}}));
    EXPECT_EQ(form.ProgressMax, 0);
    EXPECT_EQ(form.ProgressValue, 0);
    EXPECT_TRUE(view.progressVisible);
    EXPECT_EQ(view.progressValue, 0);
    EXPECT_EQ(view.progressMin, 0);
    EXPECT_EQ(view.progressMax, 500);
    EXPECT_EQ(view.doEventsCount, 0);  // the bar repaints at the walk's first yield

    // With a count of zero the step still raises ProgressValue, but the step lies beyond the
    // count, so the bar stays at 0 and nothing yields.
    form.AdvanceProgress();
    EXPECT_EQ(form.ProgressValue, 1);
    EXPECT_EQ(view.progressValue, 0);
    EXPECT_EQ(view.doEventsCount, 0);
}

TEST_F(Progress, StepsBeyondTheCountNeitherMoveTheBarNorYield) {
    form.StartProgress(Tree(L"two", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}}));
    EXPECT_EQ(view.progressMax, 2);
    // With two files, steps one and two each set the bar and yield; steps three and four only
    // raise the counter.
    for (int i = 0; i < 4; ++i) form.AdvanceProgress();

    EXPECT_EQ(form.ProgressValue, 4);
    // The leading 0 is the value StartProgress set.
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(view.progressValue, view.progressMax);  // stays full
    EXPECT_EQ(view.doEventsCount, 2);
}

TEST_F(Progress, FreshStartAfterAWalkThatStoppedEarly) {
    form.StartProgress(Tree(L"first", {{L"1", ""}, {L"2", ""}, {L"3", ""}, {L"4", ""}, {L"5", ""}}));
    form.AdvanceProgress();
    form.AdvanceProgress();

    // This recounts the files: the second tree holds three at mixed depths, and the first walk's
    // leftover value of 2 is gone.
    form.StartProgress(Tree(L"second", {{L"x\\1", ""}, {L"y\\2", ""}, {L"3", ""}}));
    EXPECT_EQ(form.ProgressValue, 0);
    EXPECT_EQ(form.ProgressMax, 3);
    EXPECT_EQ(view.progressValue, 0);
    EXPECT_EQ(view.progressMax, 3);

    // This clears the first walk's records, so only the second walk's three steps are checked.
    view.progressValues.clear();
    view.doEventsCount = 0;
    for (int i = 0; i < 3; ++i) form.AdvanceProgress();
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(view.doEventsCount, 3);
}

TEST_F(Progress, StepsStopAtTheLargestCountWithoutWrapping) {
    const std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    // These are set directly, without StartProgress, to put the counter one step below the largest
    // int32 value.
    form.ProgressMax = largest;
    form.ProgressValue = largest - 1;

    form.AdvanceProgress();  // the step that fills the bar
    EXPECT_EQ(form.ProgressValue, largest);
    EXPECT_EQ(view.progressValue, largest);
    EXPECT_EQ(view.doEventsCount, 1);

    form.AdvanceProgress();  // beyond what a count can hold
    EXPECT_EQ(form.ProgressValue, largest);
    // Only the one value from the filling step is recorded; the second step set nothing.
    EXPECT_EQ(view.progressValues.size(), 1u);
    EXPECT_EQ(view.doEventsCount, 1);
}

}  // namespace
