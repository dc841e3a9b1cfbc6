// The disk work of one attempt, without the window: the lock test and the
// undoing of an attempt whose move failed.
#include "Error.h"
#include "wait/WaitFixture.h"
#include "ReplacedFiles.h"

using namespace sorvane;
using namespace sorvane::test;

using MoveAttempt = WaitFixture;

// The last file in walk order cannot move because a folder of its name is in
// the way in the backup tree; it passes the lock test all the same.
TEST_F(MoveAttempt, AFailedMoveBringsBackTheFilesAlreadyMoved) {
    const Tree files = {{L"a.dll", "a"}, {L"b.dll", "b"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe\\", ""}});
    const Tree product = ProductTree();
    FileSystem fso;
    std::wstring lockedFilePath = L"earlier";

    EXPECT_FALSE(ReplacedFiles(fso, lockedFilePath)
                     .TryMoveToBackup(plan.UpdatingUnzippedFolder, plan.MorvaFolder,
                                      plan.BackupFolder));

    EXPECT_EQ(lockedFilePath, Product(L"Morva2000\\prog.exe"));
    EXPECT_EQ(ProductTree(), product);
    EXPECT_EQ(BackupTree(), (Tree{{L"Morva2000\\", "<dir>"}, {L"Morva2000\\prog.exe\\", "<dir>"}}));
}

// A product file that the listing shows but that is gone by its lock test
// counts as gone: it is neither shown as held nor made again by the test. A
// name with a trailing dot, made outside Windows, stands for it: listed as
// it is, yet a Windows path to it finds nothing, which is what the walk
// meets when a file vanished after the listing.
TEST_F(MoveAttempt, AFileGoneBeforeItsLockTestIsNeitherHeldNorMadeAgain) {
    const Tree files = {{L"a.dll", "a"}, {L"z.dll", "z"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    const std::string inUpdate = UnixPath(plan.UpdatingUnzippedFolder) + "/gone.dll.";
    const std::string inProduct = UnixPath(plan.MorvaFolder) + "/gone.dll.";
    ASSERT_EQ(RunLinuxCommand("printf new > '" + inUpdate + "' && printf old > '" + inProduct + "'"), 0);
    ASSERT_NE(Folder(plan.MorvaFolder).List().FindFile(L"gone.dll."), nullptr);
    FileSystem fso;
    fso.CreateFolder(plan.RunFolder);
    std::wstring lockedFilePath = L"earlier";

    const bool moved = ReplacedFiles(fso, lockedFilePath)
                           .TryMoveToBackup(plan.UpdatingUnzippedFolder, plan.MorvaFolder,
                                            plan.BackupFolder);

    const int stillThere = RunLinuxCommand("test -f '" + inProduct + "'");
    const int removed = RunLinuxCommand("rm -f '" + inUpdate + "' '" + inProduct + "'");
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(lockedFilePath, L"earlier");
    EXPECT_EQ(stillThere, 0);
    EXPECT_FALSE(IsFile(Product(L"gone.dll")));  // no file made under the name the open saw
    EXPECT_EQ(ProductTree(), Tree{});
    EXPECT_EQ(BackupTree(), files);
}
