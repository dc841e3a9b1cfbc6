// Copying the extracted package over the backup folder.
#include <set>

#include "tests/tree/FormFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class Integration : public FormFixture {
protected:
    Integration() { SetProductFolder(product.Path() + L"\\"); }

    using Tree = std::map<std::wstring, std::string>;
    void MakePackage(const Tree& files) { MakeTree(form.UpdatingUnzippedFolder, files); }
    void MakeBackup(const Tree& files) { MakeTree(form.BackupFolder, files); }

    TempDir product{L"product"};
};

TEST_F(Integration, PackageIsCopiedOverTheBackupFolder) {
    MakeBackup({{L"Morva2000\\prog.exe", "old prog"}, {L"Morva2000\\keep.dat", "not in the package"}});
    MakePackage({{L"Morva2000\\prog.exe", "new prog"},
                 {L"Morva2000\\nuovo.dll", "new to the product"},
                 {L"Morva2000\\Report\\r.rpt", "report"},
                 {L"Vuota\\", ""}});

    EXPECT_TRUE(form.IntegrateUpdate());

    EXPECT_EQ(ReadTree(form.BackupFolder), (Tree{{L"Morva2000\\", "<dir>"},
                                                 {L"Morva2000\\prog.exe", "new prog"},
                                                 {L"Morva2000\\keep.dat", "not in the package"},
                                                 {L"Morva2000\\nuovo.dll", "new to the product"},
                                                 {L"Morva2000\\Report\\", "<dir>"},
                                                 {L"Morva2000\\Report\\r.rpt", "report"},
                                                 {L"Vuota\\", "<dir>"}}));
    EXPECT_TRUE(IsFile(form.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe"));  // source untouched
    EXPECT_EQ(view.statusHistory, std::vector<std::wstring>{L"Integrazione Aggiornamento"});
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(view.progressMax, 3);
    EXPECT_FALSE(view.progressVisible);
    EXPECT_EQ(view.doEventsCount, 5);  // start, one per file, end
    EXPECT_TRUE(form.IntegrationStarted);
}

// Each yield comes before its file's copy, and a folder's own files are
// copied before any of its subfolders is entered, whatever the names' order.
TEST_F(Integration, StepPrecedesEachCopyAndFilesPrecedeSubfolders) {
    MakeBackup({});
    MakePackage({{L"z.txt", "1"}, {L"a\\b.txt", "2"}, {L"a\\c\\d.txt", "3"}});
    std::vector<std::set<std::wstring>> copiedAtYield;
    view.onDoEvents = [&] {
        std::set<std::wstring> files;
        for (const auto& [path, content] : ReadTree(form.BackupFolder))
            if (content != "<dir>") files.insert(path);
        copiedAtYield.push_back(files);
    };

    EXPECT_TRUE(form.IntegrateUpdate());

    const std::vector<std::set<std::wstring>> expected = {
        {},                                        // phase start
        {},                                        // step for z.txt
        {L"z.txt"},                                // step for a\b.txt
        {L"z.txt", L"a\\b.txt"},                   // step for a\c\d.txt
        {L"z.txt", L"a\\b.txt", L"a\\c\\d.txt"},  // phase end
    };
    EXPECT_EQ(copiedAtYield, expected);
}

TEST_F(Integration, ReadOnlySystemOldVersionIsOverwrittenHiddenLeftAlone) {
    MakeBackup({{L"prog.exe", "old"}});
    MakePackage({{L"prog.exe", "new"}});
    const std::wstring old = form.BackupFolder + L"\\prog.exe";
    File(old).SetAttributes(attr::ReadOnly | attr::System | attr::Hidden);

    EXPECT_TRUE(form.IntegrateUpdate());

    EXPECT_EQ(ReadFileBytes(old), "new");
    EXPECT_EQ(File(old).Attributes() & (attr::ReadOnly | attr::System | attr::Hidden), attr::Hidden);
}

TEST_F(Integration, TreeWithoutFilesCreatesItsFoldersWithoutASingleStep) {
    MakeBackup({{L"old.exe", "old"}});
    MakePackage({{L"a\\b\\", ""}, {L"c\\", ""}});

    EXPECT_TRUE(form.IntegrateUpdate());

    EXPECT_EQ(ReadTree(form.BackupFolder),
              (Tree{{L"old.exe", "old"}, {L"a\\", "<dir>"}, {L"a\\b\\", "<dir>"}, {L"c\\", "<dir>"}}));
    EXPECT_EQ(view.progressValues, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(view.doEventsCount, 2);
    EXPECT_FALSE(view.progressVisible);
}

TEST_F(Integration, MissingFolderCopiesNothingAndFails) {
    struct Case {
        const char* name;
        bool package, backup;
    } cases[] = {{"no package", false, true}, {"no backup folder", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTreeIfAny(form.TempFolder);
        DeleteTreeIfAny(form.RunFolder);
        if (c.package) MakePackage({{L"prog.exe", "new"}});
        if (c.backup) MakeBackup({{L"prog.exe", "old"}});
        view.statusHistory.clear();
        view.progressValues.clear();
        view.doEventsCount = 0;
        view.progressVisible = true;  // shown by an earlier phase
        form.IntegrationStarted = false;

        EXPECT_FALSE(form.IntegrateUpdate());

        EXPECT_EQ(view.statusHistory, (std::vector<std::wstring>{L"Integrazione Aggiornamento",
                                                                  L"Errore in Integrazione Aggiornamento"}));
        EXPECT_EQ(view.progressValues, std::vector<std::int32_t>{0});
        EXPECT_TRUE(view.progressVisible);  // neither prepared nor hidden
        EXPECT_EQ(view.doEventsCount, 2);
        EXPECT_FALSE(form.IntegrationStarted);
        if (c.backup) {
            EXPECT_EQ(ReadFileBytes(form.BackupFolder + L"\\prog.exe"), "old");
        } else {
            EXPECT_FALSE(IsFolder(form.BackupFolder));
        }
    }
}

}  // namespace
