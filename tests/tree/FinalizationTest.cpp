// The closing move of the backup folder into the product folder, on the
// finalization path (new files) and on the restore path (old files).
#include "platform/FileSystem.h"
#include "tests/tree/FormFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

class Finalization : public FormFixture {
protected:
    Finalization() { SetProductFolder(EmptyQDrive()); }

    // The product as the run found it, with the archive the run wrote.
    void MakeProduct(const Tree& files) {
        MakeTree(form.MorvaFolder, files);
        WriteFileBytes(form.ArchiveZipPath, "archive of the run");
    }
    void MakeScratch() {
        MakeTree(form.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", "package"}});
        File(form.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe").SetAttributes(attr::ReadOnly);
    }
    // What the wait phase does: product files moved to the same relative
    // paths under the backup folder.
    void MoveToBackup(const std::vector<std::wstring>& relativePaths) {
        for (const auto& relative : relativePaths) {
            const std::wstring to = form.BackupFolder + L"\\" + relative;
            MakeTree(to.substr(0, to.rfind(L'\\')), {});
            form.Fso->MoveFile(form.MorvaFolder + relative, to);
        }
    }
    Tree ProductWithoutArchive() {
        Tree tree = ReadTree(form.MorvaFolder);
        tree.erase(form.RunStamp + L".zip");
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
        const Tree before = ReadTree(form.MorvaFolder);
        if (c.runFolder) MakeTree(form.RunFolder, {{L"note.txt", "x"}});
        MakeScratch();
        view.doEventsCount = 0;

        EXPECT_TRUE(form.CloseUpdate());

        EXPECT_EQ(ReadTree(form.MorvaFolder), before);
        EXPECT_FALSE(IsFolder(form.RunFolder));
        EXPECT_FALSE(IsFolder(form.TempFolder));
        EXPECT_FALSE(view.progressVisible);  // nothing walked
        EXPECT_EQ(view.doEventsCount, 1);
    }
}

TEST_F(Finalization, CompleteMoveInstallsTheBackupTreeAndRemovesTheRunFolder) {
    MakeProduct({{L"Morva2000\\altro.exe", "untouched"},
                 {L"Morva2000\\sola.dll", "old read-only"},
                 {L"Archivi\\dati.dbf", "data"}});
    File(form.MorvaFolder + L"Morva2000\\sola.dll").SetAttributes(attr::ReadOnly);
    MakeTree(form.BackupFolder, {{L"Morva2000\\prog.exe", "new prog"},
                                 {L"Morva2000\\sola.dll", "new sola"},
                                 {L"Morva2000\\Vuota\\", ""},
                                 {L"Archivi\\Report\\r.rpt", "report"}});
    MakeScratch();

    EXPECT_TRUE(form.CloseUpdate());

    EXPECT_EQ(ReadTree(form.MorvaFolder), (Tree{{L"Morva2000\\", "<dir>"},
                                                {L"Morva2000\\altro.exe", "untouched"},
                                                {L"Morva2000\\prog.exe", "new prog"},
                                                {L"Morva2000\\sola.dll", "new sola"},
                                                {L"Morva2000\\Vuota\\", "<dir>"},
                                                {L"Archivi\\", "<dir>"},
                                                {L"Archivi\\dati.dbf", "data"},
                                                {L"Archivi\\Report\\", "<dir>"},
                                                {L"Archivi\\Report\\r.rpt", "report"},
                                                {form.RunStamp + L".zip", "archive of the run"}}));
    EXPECT_FALSE(IsFolder(form.TempFolder));
    EXPECT_TRUE(view.progressVisible);  // left as the walk finished it
    EXPECT_EQ(view.progressMax, 3);
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(view.doEventsCount, 4);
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
    MakeTree(form.BackupFolder, backup);
    MakeScratch();
    HeldFile held(form.MorvaFolder + L"Morva2000\\prog.exe");

    EXPECT_FALSE(form.CloseUpdate());

    EXPECT_EQ(ReadTree(form.BackupFolder), backupAfterStop);
    EXPECT_EQ(ReadFileBytes(form.MorvaFolder + L"Morva2000\\a.dll"), "new a");
    EXPECT_FALSE(IsFolder(form.MorvaFolder + L"Zeta"));
    EXPECT_TRUE(IsFolder(form.TempFolder));
    EXPECT_TRUE(IsFile(form.ArchiveZipPath));
    EXPECT_EQ(form.ProgressMax, 5);
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{0, 1, 2}));  // a.dll, prog.exe
    held.Release();
    EXPECT_EQ(ReadFileBytes(form.MorvaFolder + L"Morva2000\\prog.exe"), "running");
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
    File(form.MorvaFolder + L"Morva2000\\sola.dll").SetAttributes(attr::ReadOnly);
    const Tree before = ProductWithoutArchive();
    MoveToBackup({L"Morva2000\\prog.exe", L"Morva2000\\sola.dll",
                  L"Morva2000\\Moduli\\Contabilita\\cont.dll"});
    MakeScratch();
    ASSERT_NE(ProductWithoutArchive(), before);

    EXPECT_TRUE(form.CloseUpdate());

    EXPECT_EQ(ProductWithoutArchive(), before);
    EXPECT_TRUE(File(form.MorvaFolder + L"Morva2000\\sola.dll").Attributes() & attr::ReadOnly);
    EXPECT_EQ(ReadFileBytes(form.ArchiveZipPath), "archive of the run");
    EXPECT_FALSE(IsFolder(form.RunFolder));
    EXPECT_FALSE(IsFolder(form.TempFolder));
}

}  // namespace
