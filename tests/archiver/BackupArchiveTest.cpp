#include <gtest/gtest.h>

#include "BackupArchive.h"
#include "FileContent.h"
#include "Error.h"
#include "archiver/ArchiverFixture.h"
#include "support/TestSupport.h"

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
        plan = Prepare(app.Path(), EmptyQDrive());
        MakeTree(plan.BackupFolder, kBackupTree);
        startDirectory = CurrentDirectory();
    }
    void TearDown() override { EmptyQDrive(); }

    RecordingOperator op;
    TempDir app{L"app"};
    RunPlan plan;
    std::wstring startDirectory;
};

}  // namespace

TEST_F(BackupArchiveTest, ArchiveOfEveryDepthIsVerified) {
    PlaceArchiver(app.Path());

    EXPECT_TRUE(ArchiveReplacedPrograms(plan, op));

    EXPECT_EQ(op.statusHistory, (std::vector<std::wstring>{kTitle, kVerifyTitle}));
    EXPECT_EQ(BarSteps(op.progressValues), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(IsFile(plan.ArchiveZipPath));
    EXPECT_FALSE(IsFolder(plan.CheckSavingUnzippedFolder));
    EXPECT_EQ(CurrentDirectory(), startDirectory);
    TempDir expected(L"expected");
    MakeTree(expected.Path(), kBackupTree);
    EXPECT_EQ(ReadTree(plan.BackupFolder), ReadTree(expected.Path()));
}

TEST_F(BackupArchiveTest, ArchiverGetsTheTwoCommandLines) {
    PlaceWrapper(app.Path());

    EXPECT_TRUE(ArchiveReplacedPrograms(plan, op));

    const std::string archiver = "\"" + Narrow(app.Path()) + "\\WinRAR.exe\"";
    const std::string archive = "\"Q:\\" + Narrow(kRunStamp) + ".zip\"";
    EXPECT_EQ(WrapperCommandLines(app.Path()),
              (std::vector<std::string>{
                  archiver + " a -r " + archive + " \"Q:\"",
                  archiver + " x " + archive + " *.* \"" + Narrow(plan.CheckSavingUnzippedFolder) +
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
        DeleteFileW(plan.ArchiveZipPath.c_str());  // each run writes an archive of its own
        op.statusHistory.clear();
        op.progressValues.clear();

        EXPECT_FALSE(ArchiveReplacedPrograms(plan, op));

        EXPECT_EQ(op.statusHistory, (std::vector<std::wstring>{kTitle, kVerifyTitle, kError}));
        EXPECT_EQ(BarSteps(op.progressValues), c.steps);
        EXPECT_TRUE(IsFile(plan.ArchiveZipPath));
        EXPECT_FALSE(IsFolder(plan.CheckSavingUnzippedFolder));
        EXPECT_EQ(CurrentDirectory(), startDirectory);
        EXPECT_TRUE(op.messages.empty());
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
    MakeZip(partial.Path(), plan.ArchiveZipPath);
    // ...and that file, from an earlier run, in the check folder.
    MakeTree(plan.CheckSavingUnzippedFolder, {{L"Morva2000\\prog.exe", "programma"}});

    EXPECT_FALSE(VerifyArchivedPrograms(plan, op));
    EXPECT_FALSE(IsFolder(plan.CheckSavingUnzippedFolder));
}

// A file that cannot be read is never taken for a verified copy, not even of
// an empty file.
TEST_F(BackupArchiveTest, UnreadableSourceIsNotEqualToItsCopy) {
    for (const std::string content : {"", "programma"}) {
        SCOPED_TRACE(content);
        TempDir source(L"source"), copy(L"copy");
        MakeTree(source.Path(), {{L"Morva2000\\prog.exe", content}});
        MakeTree(copy.Path(), {{L"Morva2000\\prog.exe", content}});
        Progress progress(op);
        EXPECT_TRUE(CompareTrees(Folder(source.Path()), copy.Path(), progress, op));

        HeldFile held(source / L"Morva2000\\prog.exe");
        EXPECT_FALSE(CompareTrees(Folder(source.Path()), copy.Path(), progress, op));
    }
}

TEST_F(BackupArchiveTest, SourceThatVanishesBeforeItsReadIsReportedAndFails) {
    TempDir source(L"source"), copy(L"copy");
    MakeTree(source.Path(), {{L"prog.exe", "programma"}});
    MakeTree(copy.Path(), {{L"prog.exe", "programma"}});
    Progress progress(op);
    progress.Start(Folder(source.Path()));
    // The walk steps the bar once before each comparison, after finding the copy.
    op.onProgress = [&] { DeleteFileW((source / L"prog.exe").c_str()); };

    EXPECT_FALSE(CompareTrees(Folder(source.Path()), copy.Path(), progress, op));

    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text.rfind(std::to_wstring(ERROR_FILE_NOT_FOUND) + L" ", 0), 0u)
        << Narrow(op.messages[0].text);
    EXPECT_EQ(op.messages[0].buttons, static_cast<UINT>(MB_OK));
}

// The listings' lengths decide a pair of different lengths before either
// file is opened: a source gone by its turn goes unreported there, unlike
// one whose copy has its length (above).
TEST_F(BackupArchiveTest, PairOfDifferentLengthsIsDecidedWithoutOpeningEither) {
    for (const std::string copyContent : {"programma!", ""}) {
        SCOPED_TRACE(copyContent);
        TempDir source(L"source"), copy(L"copy");
        MakeTree(source.Path(), {{L"prog.exe", "programma"}});
        MakeTree(copy.Path(), {{L"prog.exe", copyContent}});
        Progress progress(op);
        progress.Start(Folder(source.Path()));
        op.onProgress = [&] { DeleteFileW((source / L"prog.exe").c_str()); };

        EXPECT_FALSE(CompareTrees(Folder(source.Path()), copy.Path(), progress, op));
        EXPECT_FALSE(IsFile(source / L"prog.exe"));  // the step came, and the file went
        EXPECT_TRUE(op.messages.empty());
        op.onProgress = nullptr;
    }
}

// Files read to their ends in chunks: equal at every length around the
// chunk's size, and a difference in the very last byte is found.
TEST_F(BackupArchiveTest, PairsAroundTheChunkSizeAreComparedToTheirLastByte) {
    const size_t chunk = kCompareChunkBytes;
    for (const size_t size : {size_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk, 3 * chunk + 5}) {
        SCOPED_TRACE(size);
        const std::string content = Varied(size, 3);
        std::string altered = content;
        altered.back() = static_cast<char>(altered.back() ^ 0x40);
        for (const bool same : {true, false}) {
            TempDir source(L"source"), copy(L"copy");
            MakeTree(source.Path(), {{L"a\\prog.exe", content}});
            MakeTree(copy.Path(), {{L"a\\prog.exe", same ? content : altered}});
            Progress progress(op);
            EXPECT_EQ(CompareTrees(Folder(source.Path()), copy.Path(), progress, op), same);
        }
    }
    EXPECT_TRUE(op.messages.empty());
}

// An archive of an earlier run at the same path (a clock set back) may be
// the only copy of that run's old files: it is never deleted or written over.
TEST_F(BackupArchiveTest, AnArchiveAlreadyAtThePathIsNeverTouched) {
    PlaceArchiver(app.Path());
    TempDir olderTree(L"older");
    MakeTree(olderTree.Path(), {{L"Vecchio\\vecchio.exe", "di un'esecuzione precedente"}});
    MakeZip(olderTree.Path(), plan.ArchiveZipPath);
    const std::string older = ReadFileBytes(plan.ArchiveZipPath);

    EXPECT_FALSE(ArchiveReplacedPrograms(plan, op));

    EXPECT_EQ(ReadFileBytes(plan.ArchiveZipPath), older);
    EXPECT_EQ(op.status, kError);
}

TEST_F(BackupArchiveTest, NoArchiveWrittenFailsWithoutVerification) {
    PlaceArchiver(app.Path());
    plan.ArchiveZipPath = L"Q:\\Manca\\" + std::wstring(kRunStamp) + L".zip";

    EXPECT_FALSE(ArchiveReplacedPrograms(plan, op));
    EXPECT_EQ(op.statusHistory, (std::vector<std::wstring>{kTitle, kError}));
    EXPECT_EQ(CurrentDirectory(), startDirectory);
}

TEST_F(BackupArchiveTest, CurrentDirectoryComesBackWhenTheArchiverCannotStart) {
    // No WinRAR.exe beside the program.
    EXPECT_THROW(ArchiveReplacedPrograms(plan, op), RuntimeError);
    EXPECT_EQ(CurrentDirectory(), startDirectory);
}
