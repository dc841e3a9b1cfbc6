// The one tree walk: its orders over a small real tree that holds a link to a
// folder elsewhere, and what a visitor can do to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Error.h"
#include "TreeWalk.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The tree below `Root()`: files and folders in both letter cases, an empty
// folder, one two levels down, and "zlink", a link to a folder with files of
// its own made on the Linux side (Wine shows it as a reparse point). The link
// is taken away on the Linux side too: no Win32 call removes it under Wine.
class TreeWalk : public ::testing::Test {
protected:
    TreeWalk() {
        MakeTree(elsewhere.Path(), {{L"secret.txt", "s"}, {L"inner\\deeper.txt", "d"}});
        MakeTree(Root(), {{L"b.txt", "bb"}, {L"A.txt", "a"}, {L"Sub\\x.txt", "xxx"},
                          {L"Sub\\Deep\\y.txt", "y"}, {L"empty\\", ""}});
        linked = RunLinuxCommand("ln -s '" + UnixPath(elsewhere.Path()) + "' '" + UnixPath(Root()) + "/zlink'") == 0;
    }
    ~TreeWalk() override { RunLinuxCommand("rm -f '" + UnixPath(Root()) + "/zlink'"); }

    std::wstring Root() const { return dir / L"tree"; }

    // Each entry as "relative" for a file and "relative\" for a folder.
    std::vector<std::wstring> Walked(WalkOrder order, const TreeVisitor& answer = {}) const {
        std::vector<std::wstring> seen;
        WalkTree(Root(), order, [&](const WalkEntry& entry) {
            seen.push_back(entry.relative + (entry.folder ? L"\\" : L""));
            return answer ? answer(entry) : WalkNext::Continue;
        });
        return seen;
    }

    TempDir dir, elsewhere{L"elsewhere"};
    bool linked = false;
};

TEST_F(TreeWalk, EachOrderReportsEveryEntryOnceAndNeverEntersALink) {
    ASSERT_TRUE(linked);
    const struct {
        const char* name;
        WalkOrder order;
        std::vector<std::wstring> sequence;
    } cases[] = {
        {"files first", WalkOrder::FilesFirst,
         {L"A.txt", L"b.txt", L"empty\\", L"Sub\\", L"Sub\\x.txt", L"Sub\\Deep\\", L"Sub\\Deep\\y.txt",
          L"zlink\\"}},
        {"subfolders first", WalkOrder::SubfoldersFirst,
         {L"empty\\", L"Sub\\", L"Sub\\Deep\\", L"Sub\\Deep\\y.txt", L"Sub\\x.txt", L"zlink\\", L"A.txt",
          L"b.txt"}},
        {"deepest first", WalkOrder::DeepestFirst,
         {L"A.txt", L"b.txt", L"empty\\", L"Sub\\x.txt", L"Sub\\Deep\\y.txt", L"Sub\\Deep\\", L"Sub\\",
          L"zlink\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walked(c.order), c.sequence);
    }
}

TEST_F(TreeWalk, AnEntryCarriesItsPathAndWhatTheListingSaid) {
    ASSERT_TRUE(linked);
    // A root written with its closing backslash joins as BuildPath joins.
    WalkTree(Root() + L"\\", WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        EXPECT_EQ(entry.path, FileSystem().BuildPath(Root(), entry.relative));
        EXPECT_EQ(entry.listed.name, entry.relative.substr(entry.relative.find_last_of(L'\\') + 1));
        EXPECT_EQ(IsLink(entry.listed.attributes), entry.relative == L"zlink") << entry.relative;
        if (entry.relative == L"Sub\\x.txt") {
            EXPECT_EQ(entry.listed.size, 3u);
        }
        return WalkNext::Continue;
    });
}

TEST_F(TreeWalk, AVisitorSkipsAFolderOrStopsTheWalk) {
    const auto skipSub = [](const WalkEntry& e) {
        return e.relative == L"Sub" ? WalkNext::SkipFolder : WalkNext::Continue;
    };
    const auto stopAtDeep = [](const WalkEntry& e) {
        return e.relative == L"Sub\\Deep" ? WalkNext::Stop : WalkNext::Continue;
    };
    EXPECT_EQ(Walked(WalkOrder::FilesFirst, skipSub),
              (std::vector<std::wstring>{L"A.txt", L"b.txt", L"empty\\", L"Sub\\", L"zlink\\"}));
    EXPECT_EQ(Walked(WalkOrder::SubfoldersFirst, skipSub),
              (std::vector<std::wstring>{L"empty\\", L"Sub\\", L"zlink\\", L"A.txt", L"b.txt"}));
    EXPECT_EQ(Walked(WalkOrder::DeepestFirst, stopAtDeep),
              (std::vector<std::wstring>{L"A.txt", L"b.txt", L"empty\\", L"Sub\\x.txt", L"Sub\\Deep\\y.txt",
                                         L"Sub\\Deep\\"}));
    EXPECT_FALSE(WalkTree(Root(), WalkOrder::FilesFirst, stopAtDeep));
    EXPECT_TRUE(WalkTree(Root(), WalkOrder::FilesFirst, skipSub));
}

TEST_F(TreeWalk, TheListOfATreeHasItsFilesAndFoldersWithSizes) {
    RunLinuxCommand("rm -f '" + UnixPath(Root()) + "/zlink'");
    const std::vector<RelativeEntry> list = ListTree(Root());
    std::vector<std::wstring> names;
    std::uint64_t bytes = 0;
    for (const RelativeEntry& entry : list) {
        names.push_back(entry.relative + (entry.folder ? L"\\" : L""));
        bytes += entry.size;
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A.txt", L"b.txt", L"empty\\", L"Sub\\", L"Sub\\x.txt",
                                                L"Sub\\Deep\\", L"Sub\\Deep\\y.txt"}));
    EXPECT_EQ(bytes, 1u + 2 + 3 + 1);
    EXPECT_THROW(ListTree(dir / L"missing"), RuntimeError);
}

// Another tree asked at a walk's paths, down, back up and down again, letter
// case aside; through the link only when links are followed.
TEST_F(TreeWalk, ACounterpartTreeFindsWhatTheOtherTreeHasAtAPath) {
    ASSERT_TRUE(linked);
    const struct {
        const wchar_t* relative;
        bool file, folder, parentListed;
    } cases[] = {
        {L"a.TXT", true, false, true},
        {L"Sub\\Deep\\y.txt", true, false, true},
        {L"Sub\\x.txt", true, false, true},
        {L"sub\\DEEP", false, true, true},
        {L"Sub", false, true, true},
        {L"Sub\\missing.txt", false, false, true},
        {L"Missing\\y.txt", false, false, false},
        {L"Sub\\Missing\\deeper\\z.txt", false, false, false},
        {L"empty\\z.txt", false, false, true},
        {L"zlink\\secret.txt", true, false, true},
        {L"zlink\\inner", false, true, true},
    };
    CounterpartTree other(Root(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.relative));
        EXPECT_EQ(other.FindFile(c.relative) != nullptr, c.file);
        EXPECT_EQ(other.FindFolder(c.relative) != nullptr, c.folder);
        EXPECT_EQ(other.ParentListing(c.relative) != nullptr, c.parentListed);
    }

    CounterpartTree refusing(Root(), true, /*refuseLinks*/ true);
    EXPECT_NE(refusing.FindFolder(L"zlink"), nullptr);  // the link itself, from its parent's listing
    EXPECT_THROW(refusing.FindFile(L"zlink\\secret.txt"), RuntimeError);
    EXPECT_NE(refusing.FindFile(L"Sub\\x.txt"), nullptr);

    CounterpartTree missing(dir / L"missing", false);
    EXPECT_EQ(missing.FindFile(L"A.txt"), nullptr);
    EXPECT_EQ(missing.ParentListing(L"Sub\\x.txt"), nullptr);
}

}  // namespace
