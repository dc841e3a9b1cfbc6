// The closing move of the backup folder into the product folder, on the
// finalization path (new files) and on the restore path (old files).
#include "FileSystem.h"
#include "tree/TreeFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

class Finalization : public TreeFixture {
protected:
    Finalization() { SetProductFolder(EmptyQDrive()); }

    // The product as the run found it, with the archive the run wrote.
    void MakeProduct(const Tree& files) {
        MakeTree(plan.MorvaFolder, files);
        WriteFileBytes(plan.ArchiveZipPath, "archive of the run");
    }
    void MakeScratch() {
        MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", "package"}});
        File(plan.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe").SetAttributes(attr::kReadOnly);
    }
    // What the wait phase does: product files moved to the same relative
    // paths under the backup folder.
    void MoveToBackup(const std::vector<std::wstring>& relativePaths) {
        for (const auto& relative : relativePaths) {
            const std::wstring to = plan.BackupFolder + L"\\" + relative;
            MakeTree(to.substr(0, to.rfind(L'\\')), {});
            FileSystem().MoveFile(plan.MorvaFolder + relative, to);
        }
    }
    Tree ProductWithoutArchive() {
        Tree tree = ReadTree(plan.MorvaFolder);
        tree.erase(plan.RunStamp + L".zip");
        return tree;
    }
};

TEST_F(Finalization, WithoutBackupFolderOnlyTheScratchFoldersGo) {
    struct Case {
        const char* name;
        bool runFolder;
    } cases[] = {{"run folder without Backup", true}, {"no run folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetProductFolder(EmptyQDrive());
        MakeProduct({{L"Morva2000\\prog.exe", "product"}, {L"Archivi\\", ""}});
        const Tree before = ReadTree(plan.MorvaFolder);
        if (c.runFolder) MakeTree(plan.RunFolder, {{L"note.txt", "x"}});
        MakeScratch();

        EXPECT_TRUE(CloseUpdate());

        EXPECT_EQ(ReadTree(plan.MorvaFolder), before);
        EXPECT_FALSE(IsFolder(plan.RunFolder));
        EXPECT_FALSE(IsFolder(plan.TempFolder));
        EXPECT_FALSE(op.progressVisible);  // nothing walked
    }
}

TEST_F(Finalization, CompleteMoveInstallsTheBackupTreeAndRemovesTheRunFolder) {
    MakeProduct({{L"Morva2000\\altro.exe", "untouched"},
                 {L"Morva2000\\sola.dll", "old read-only"},
                 {L"Archivi\\dati.dbf", "data"}});
    File(plan.MorvaFolder + L"Morva2000\\sola.dll").SetAttributes(attr::kReadOnly);
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe", "new prog"},
                                 {L"Morva2000\\sola.dll", "new sola"},
                                 {L"Morva2000\\Vuota\\", ""},
                                 {L"Archivi\\Report\\r.rpt", "report"}});
    MakeScratch();

    EXPECT_TRUE(CloseUpdate());

    EXPECT_EQ(ReadTree(plan.MorvaFolder), (Tree{{L"Morva2000\\", "<dir>"},
                                                {L"Morva2000\\altro.exe", "untouched"},
                                                {L"Morva2000\\prog.exe", "new prog"},
                                                {L"Morva2000\\sola.dll", "new sola"},
                                                {L"Morva2000\\Vuota\\", "<dir>"},
                                                {L"Archivi\\", "<dir>"},
                                                {L"Archivi\\dati.dbf", "data"},
                                                {L"Archivi\\Report\\", "<dir>"},
                                                {L"Archivi\\Report\\r.rpt", "report"},
                                                {plan.RunStamp + L".zip", "archive of the run"}}));
    EXPECT_FALSE(IsFolder(plan.TempFolder));
    EXPECT_TRUE(op.progressVisible);  // left as the walk finished it
    EXPECT_EQ(op.progressMax, 3);
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

// The product's program runs again and holds its file: the new version
// cannot take its place, so the walk stops there and keeps everything after
// it in the backup folder, where the operator can still reach it.
TEST_F(Finalization, FileThatCannotReplaceAHeldDestinationEndsTheWalk) {
    MakeProduct({{L"Morva2000\\prog.exe", "running"}});
    const Tree backupAfterStop = {{L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\prog.exe", "new prog"},
                                  {L"Morva2000\\z.dll", "new z"},
                                  {L"Morva2000\\sub\\", "<dir>"},
                                  {L"Morva2000\\sub\\x.dll", "new x"},
                                  {L"Zeta\\", "<dir>"},
                                  {L"Zeta\\y.dll", "new y"}};
    Tree backup = backupAfterStop;
    backup[L"Morva2000\\a.dll"] = "new a";
    MakeTree(plan.BackupFolder, backup);
    MakeScratch();
    HeldFile held(plan.MorvaFolder + L"Morva2000\\prog.exe");

    EXPECT_FALSE(CloseUpdate());

    EXPECT_EQ(ReadTree(plan.BackupFolder), backupAfterStop);
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\a.dll"), "new a");
    EXPECT_FALSE(IsFolder(plan.MorvaFolder + L"Zeta"));
    EXPECT_TRUE(IsFolder(plan.TempFolder));
    EXPECT_TRUE(IsFile(plan.ArchiveZipPath));
    EXPECT_EQ(op.progressMax, 5);
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{0, 1, 2}));  // a.dll, prog.exe
    held.Release();
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe"), "running");
}

// A later phase failed after the wait phase had moved the replaced files out:
// the closing move puts the product back exactly as it was.
TEST_F(Finalization, RestorePutsTheProductBackByteForByte) {
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 256);
    MakeProduct({{L"Morva2000\\prog.exe", binary},
                 {L"Morva2000\\sola.dll", "read-only"},
                 {L"Morva2000\\Moduli\\Contabilita\\cont.dll", "cont"},
                 {L"Morva2000\\Moduli\\Vuota\\", ""},
                 {L"Morva2000\\altro.exe", "not replaced"},
                 {L"Archivi\\dati.dbf", "data"}});
    File(plan.MorvaFolder + L"Morva2000\\sola.dll").SetAttributes(attr::kReadOnly);
    const Tree before = ProductWithoutArchive();
    MoveToBackup({L"Morva2000\\prog.exe", L"Morva2000\\sola.dll",
                  L"Morva2000\\Moduli\\Contabilita\\cont.dll"});
    MakeScratch();
    ASSERT_NE(ProductWithoutArchive(), before);

    EXPECT_TRUE(CloseUpdate());

    EXPECT_EQ(ProductWithoutArchive(), before);
    EXPECT_TRUE(File(plan.MorvaFolder + L"Morva2000\\sola.dll").Attributes() & attr::kReadOnly);
    EXPECT_EQ(ReadFileBytes(plan.ArchiveZipPath), "archive of the run");
    EXPECT_FALSE(IsFolder(plan.RunFolder));
    EXPECT_FALSE(IsFolder(plan.TempFolder));
}

}  // namespace
