// Recovery of run folders left by runs that were cut short, on real files:
// which folders are looked at at all, a live run left alone, and a held file
// met during recovery.
#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Journal.h"
#include "Recovery.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

const wchar_t kStamp[] = L"Morva_2024-01-02_03-04-05";

// A journal as a run cut short after `lastStep` leaves it.
void WriteJournal(const std::wstring& runFolder, const std::wstring& product,
                  const std::vector<std::string>& steps) {
    std::string text = "sorvane journal 2\r\nstamp " + Narrow(kStamp) + "\r\nproduct " +
                       Narrow(product) + "\r\npackage AGGIORNA.zip\r\narchive " +
                       Narrow(product + kStamp) + ".zip\r\n";
    for (const auto& step : steps) text += "step " + step + " 2024-01-02 03:04:06\r\n";
    WriteFileBytes(runFolder + L"\\journal.txt", text);
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlaceArchiver(app.Path());
        MakeTree(product.Path(), {{L"Morva2000\\altro.exe", "not replaced"}, {L"Archivi\\dati.dbf", "data"}});
    }
    std::wstring Product() const { return product.Path() + L"\\"; }
    std::wstring RunFolder() const { return Product() + kStamp; }

    TempDir app{L"app"};
    TempDir product{L"prodotto"};
    RecordingOperator op;
};

}  // namespace

TEST_F(RecoveryTest, OnlyStampedFoldersWithABackupAreRunFolders) {
    MakeTree(product.Path(), {{L"Morva_vecchio\\Backup\\x.exe", "someone's own"},
                              {L"Morva_2024-01-02_03-04-06\\nota.txt", "no Backup folder"},
                              {L"Morva_2024-01-02_03-04-07\\Backup\\x.exe", "no journal"}});
    const ProductRuns runs = FindProductRuns(Product());
    ASSERT_EQ(runs.pending.size(), 1u);
    EXPECT_EQ(runs.pending[0].stamp, L"Morva_2024-01-02_03-04-07");
    EXPECT_EQ(runs.pending[0].state, RunFolderState::NeedsSupport);
    EXPECT_FALSE(runs.liveRun);

    // Files without a journal: reported, never touched, and no run starts
    // until support has dealt with the folder.
    const Tree before = ReadTree(product.Path());
    EXPECT_FALSE(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find(L"rivolgersi all'assistenza Karvel"), std::wstring::npos);
    EXPECT_NE(op.messages[0].text.find(L"Morva_2024-01-02_03-04-07"), std::wstring::npos);
    EXPECT_EQ(ReadTree(product.Path()), before);
}

// A run stopped after it made its folders but before its journal, or whose
// folder's deletion was cut short, leaves folders without a file: they go,
// and nothing stops the program.
TEST_F(RecoveryTest, AFolderWithoutAFileOrAJournalGoes) {
    MakeTree(product.Path(), {{L"Morva_2024-01-02_03-04-07\\Backup\\", "<dir>"},
                              {L"Morva_2024-01-02_03-04-08\\", "<dir>"}});
    EXPECT_TRUE(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op));
    EXPECT_TRUE(op.messages.empty());
    EXPECT_FALSE(FileSystem().FolderExists(Product() + L"Morva_2024-01-02_03-04-07"));
    EXPECT_FALSE(FileSystem().FolderExists(Product() + L"Morva_2024-01-02_03-04-08"));
}

// A run stopped between creating its journal and writing its first step
// moved nothing: a journal cut short there, beside no file, goes with its
// folder. Beside a file, or of another version, it is left to support.
TEST_F(RecoveryTest, AJournalCutShortBeforeItsFirstStep) {
    const std::string header = "sorvane journal 2\r\nstamp " + Narrow(kStamp) + "\r\nproduct " +
                               Narrow(Product()) + "\r\n";
    struct Case {
        const char* name;
        std::string journal;
        bool fileInBackup;
        bool goes;
    } cases[] = {
        {"empty", "", false, true},
        {"first line cut", "sorvane jour", false, true},
        {"inputs cut", header + "package AGGI", false, true},
        {"inputs cut, a file in Backup", header + "package AGGI", true, false},
        {"another version", "sorvane journal 3\r\n", false, false},
        {"whole inputs of another run", "sorvane journal 2\r\nstamp Morva_2024-01-02_03-04-09\r\nproduct " +
                                            Narrow(Product()) + "\r\npackage A.zip\r\narchive " +
                                            Narrow(Product()) + "Morva_2024-01-02_03-04-09.zip\r\n",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTree(RunFolder(), {{L"Backup\\", "<dir>"}});
        if (c.fileInBackup) WriteFileBytes(RunFolder() + L"\\Backup\\Morva2000\\prog.exe", "old prog");
        WriteFileBytes(RunFolder() + L"\\journal.txt", c.journal);
        const Tree before = ReadTree(product.Path());
        op.messages.clear();

        EXPECT_EQ(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op), c.goes);

        EXPECT_EQ(FileSystem().FolderExists(RunFolder()), !c.goes);
        if (!c.goes) {
            EXPECT_EQ(ReadTree(product.Path()), before);
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_NE(op.messages[0].text.find(L"rivolgersi all'assistenza Karvel"), std::wstring::npos);
            FileSystem().DeleteFolderTree(RunFolder());
        } else {
            EXPECT_TRUE(op.messages.empty());
        }
    }
}

TEST_F(RecoveryTest, ALiveRunIsLeftAlone) {
    MakeTree(RunFolder(), {{L"Backup\\Morva2000\\prog.exe", "old"}});
    WriteJournal(RunFolder(), Product(), {"moving-aside"});
    // The running program holds its journal open for writing.
    UniqueFile held(CreateFileW((RunFolder() + L"\\journal.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const Tree before = ReadTree(product.Path());

    EXPECT_TRUE(FindProductRuns(Product()).liveRun);
    EXPECT_FALSE(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op));
    EXPECT_EQ(op.MessageTexts(), std::vector<std::wstring>{kLiveRunText});
    EXPECT_EQ(ReadTree(product.Path()), before);
}

// The old files go back; one of their places is held by a program meanwhile:
// the operator is shown that file until it is let go.
TEST_F(RecoveryTest, AHeldFileMeetsTheLockedFileWait) {
    MakeTree(RunFolder(), {{L"Backup\\Morva2000\\prog.exe", "old prog"}});
    WriteJournal(RunFolder(), Product(), {"moving-aside", "archive-written"});
    WriteFileBytes(Product() + L"Morva2000\\prog.exe", "a copy someone put back");
    auto program = std::make_unique<HeldFile>(Product() + L"Morva2000\\prog.exe");
    // An archive that was never verified goes with the run.
    WriteFileBytes(Product() + kStamp + L".zip", "never verified");
    op.onLockedFile = [&](const std::wstring&, int) {
        program.reset();
        return WaitAnswer::None;
    };

    EXPECT_TRUE(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op));

    EXPECT_EQ(op.lockedFilesShown, std::vector<std::wstring>{Product() + L"Morva2000\\prog.exe"});
    EXPECT_EQ(op.lockedWindowClosed, 1);
    Tree after = ReadTree(product.Path());
    // The recovery's steps went onto the interrupted run's own log.
    EXPECT_EQ(after.erase(std::wstring(kStamp) + L".log"), 1u);
    EXPECT_EQ(after, (Tree{{L"Archivi\\", "<dir>"},
                                              {L"Archivi\\dati.dbf", "data"},
                                              {L"Morva2000\\", "<dir>"},
                                              {L"Morva2000\\altro.exe", "not replaced"},
                                              {L"Morva2000\\prog.exe", "old prog"}}));
    EXPECT_EQ(op.messages.back().text.rfind(L"Ripristino terminato: i Programmi Morva sono come prima", 0), 0u);
}
