#include <gtest/gtest.h>

#include "app/frmMain.h"
#include "archiver/FileContent.h"
#include "platform/Error.h"
#include "tests/archiver/ArchiverFixture.h"
#include "tests/support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kTitle[] = L"Archiviazione Programmi Sostituendi";
const wchar_t kVerifyTitle[] = L"Verifica Programmi Morva Archiviati";
const wchar_t kError[] = L"Errore in Archiviazione Programmi Sostituendi";


// Compared in this order: subfolders before their parent's own files.
const std::map<std::wstring, std::string> kBackupTree = {
    {L"Archivi\\tabelle.dbf", "tabelle"},                      // 1
    {L"Archivi\\Vuota\\", ""},
    // Longer than a chunk of the comparison: its last byte lies in the second.
    {L"Morva2000\\Moduli\\Stampe\\report.dll", Varied(kCompareChunkBytes + 70000, 7)},  // 2
    {L"Morva2000\\prog.exe", "programma"},                     // 3
    {L"Morva2000\\vuoto.dat", ""},                             // 4
    {L"leggimi.txt", ""},                                      // 5
};

// The backup folder of a run in the product folder on Q:, the program in a
// folder of its own on another drive.
class BackupArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prepare(form, app.Path(), EmptyQDrive());
        MakeTree(form.BackupFolder, kBackupTree);
        startDirectory = FileSystem::CurrentDirectory();
    }
    void TearDown() override { EmptyQDrive(); }

    RecordingView view;
    TempDir app{L"app"};
    frmMain form{view, L"127.0.0.1:1", app.Path()};
    std::wstring startDirectory;
};

}  // namespace

TEST_F(BackupArchiveTest, ArchiveOfEveryDepthIsVerified) {
    PlaceArchiver(app.Path());

    EXPECT_TRUE(form.ArchiveReplacedPrograms());

    EXPECT_EQ(view.statusHistory, (std::vector<std::wstring>{kTitle, kVerifyTitle}));
    EXPECT_EQ(BarSteps(view.progressValues), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(IsFile(form.ArchiveZipPath));
    EXPECT_FALSE(IsFolder(form.CheckSavingUnzippedFolder));
    EXPECT_EQ(FileSystem::CurrentDirectory(), startDirectory);
    TempDir expected(L"expected");
    MakeTree(expected.Path(), kBackupTree);
    EXPECT_EQ(ReadTree(form.BackupFolder), ReadTree(expected.Path()));
}

TEST_F(BackupArchiveTest, ArchiverGetsTheTwoCommandLines) {
    PlaceWrapper(app.Path());

    EXPECT_TRUE(form.ArchiveReplacedPrograms());

    const std::string archiver = "\"" + Narrow(app.Path()) + "\\WinRAR.exe\"";
    const std::string archive = "\"Q:\\" + Narrow(kRunStamp) + ".zip\"";
    EXPECT_EQ(WrapperCommandLines(app.Path()),
              (std::vector<std::string>{
                  archiver + " a -r " + archive + " \"Q:\"",
                  archiver + " x " + archive + " *.* \"" + Narrow(form.CheckSavingUnzippedFolder) +
                      "\\\""}));
}

// The extracted copy is altered after the archiver made it, as a damaged
// archive would leave it.
TEST_F(BackupArchiveTest, CopyThatDiffersFailsAtThatFile) {
    struct Case {
        const char* alteration;
        std::vector<std::int32_t> steps;  // files compared up to the difference
    };
    const Case cases[] = {
        {"delete Morva2000\\prog.exe", {1, 2}},  // missing: not compared, nothing after it
        {"flip Morva2000\\Moduli\\Stampe\\report.dll", {1, 2}},
        {"shrink Archivi\\tabelle.dbf", {1}},
        {"grow Morva2000\\vuoto.dat", {1, 2, 3, 4}},  // an empty file against one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alteration);
        PlaceWrapper(app.Path(), {c.alteration});
        view.statusHistory.clear();
        view.progressValues.clear();

        EXPECT_FALSE(form.ArchiveReplacedPrograms());

        EXPECT_EQ(view.statusHistory, (std::vector<std::wstring>{kTitle, kVerifyTitle, kError}));
        EXPECT_EQ(BarSteps(view.progressValues), c.steps);
        EXPECT_TRUE(IsFile(form.ArchiveZipPath));
        EXPECT_FALSE(IsFolder(form.CheckSavingUnzippedFolder));
        EXPECT_EQ(FileSystem::CurrentDirectory(), startDirectory);
        EXPECT_TRUE(view.messages.empty());
    }
}

// What an interrupted run left in the check folder never stands in for a
// file that this archive lacks.
TEST_F(BackupArchiveTest, LeftoverCheckCopyDoesNotHideAMissingFile) {
    PlaceArchiver(app.Path());
    // An archive of the backup tree without one of its files...
    TempDir partial(L"partial");
    MakeTree(partial.Path(), kBackupTree);
    DeleteFileW((partial / L"Morva2000\\prog.exe").c_str());
    MakeZip(partial.Path(), form.ArchiveZipPath);
    // ...and that file, from an earlier run, in the check folder.
    MakeTree(form.CheckSavingUnzippedFolder, {{L"Morva2000\\prog.exe", "programma"}});

    EXPECT_FALSE(form.VerifyArchivedPrograms());
    EXPECT_FALSE(IsFolder(form.CheckSavingUnzippedFolder));
}

// A file that cannot be read is never taken for a verified copy, not even of
// an empty file.
TEST_F(BackupArchiveTest, UnreadableSourceIsNotEqualToItsCopy) {
    for (const std::string content : {"", "programma"}) {
        SCOPED_TRACE(content);
        TempDir source(L"source"), copy(L"copy");
        MakeTree(source.Path(), {{L"Morva2000\\prog.exe", content}});
        MakeTree(copy.Path(), {{L"Morva2000\\prog.exe", content}});
        EXPECT_TRUE(form.CompareTrees(Folder(source.Path()), copy.Path()));

        HeldFile held(source / L"Morva2000\\prog.exe");
        EXPECT_FALSE(form.CompareTrees(Folder(source.Path()), copy.Path()));
    }
}

TEST_F(BackupArchiveTest, SourceThatVanishesBeforeItsReadIsReportedAndFails) {
    TempDir source(L"source"), copy(L"copy");
    MakeTree(source.Path(), {{L"prog.exe", "programma"}});
    MakeTree(copy.Path(), {{L"prog.exe", "programma"}});
    // The walk yields once before each comparison, after finding the copy.
    view.onDoEvents = [&] { DeleteFileW((source / L"prog.exe").c_str()); };
    form.StartProgress(Folder(source.Path()));

    EXPECT_FALSE(form.CompareTrees(Folder(source.Path()), copy.Path()));

    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text.rfind(std::to_wstring(ERROR_FILE_NOT_FOUND) + L" ", 0), 0u)
        << Narrow(view.messages[0].text);
    EXPECT_EQ(view.messages[0].buttons, static_cast<UINT>(MB_OK));
}

// An archive of an earlier run at the same path, read-only: what is verified
// and kept is a new file holding exactly this run's backup folder.
TEST_F(BackupArchiveTest, OlderReadOnlyArchiveIsReplaced) {
    PlaceArchiver(app.Path());
    TempDir olderTree(L"older");
    MakeTree(olderTree.Path(), {{L"Vecchio\\vecchio.exe", "di un'esecuzione precedente"}});
    MakeZip(olderTree.Path(), form.ArchiveZipPath);
    File(form.ArchiveZipPath).SetAttributes(attr::ReadOnly);

    EXPECT_TRUE(form.ArchiveReplacedPrograms());

    EXPECT_EQ(File(form.ArchiveZipPath).Attributes() & attr::ReadOnly, 0u);
    TempDir extracted(L"extracted");
    ExtractZip(form.ArchiveZipPath, extracted.Path());
    EXPECT_EQ(ReadTree(extracted.Path()), ReadTree(form.BackupFolder));
}

TEST_F(BackupArchiveTest, NoArchiveWrittenFailsWithoutVerification) {
    PlaceArchiver(app.Path());
    form.ArchiveZipPath = L"Q:\\Manca\\" + std::wstring(kRunStamp) + L".zip";

    EXPECT_FALSE(form.ArchiveReplacedPrograms());
    EXPECT_EQ(view.statusHistory, (std::vector<std::wstring>{kTitle, kError}));
    EXPECT_EQ(FileSystem::CurrentDirectory(), startDirectory);
}

TEST_F(BackupArchiveTest, CurrentDirectoryComesBackWhenTheArchiverCannotStart) {
    // No WinRAR.exe beside the program.
    EXPECT_THROW(form.ArchiveReplacedPrograms(), RuntimeError);
    EXPECT_EQ(FileSystem::CurrentDirectory(), startDirectory);
}
