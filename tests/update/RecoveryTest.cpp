// Recovery of run folders left by runs that were cut short, on real files:
// which folders are looked at at all, a live run left alone, and a held file
// met during recovery.
#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Journal.h"
#include "Process.h"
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
        {"another version", "sorvane journal 5\r\n", false, false},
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
    // An archive that was never verified stays, as every run's archive does.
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
    const std::string log = after[std::wstring(kStamp) + L".log"];
    EXPECT_NE(log.find("archivio di salvataggio non verificato"), std::string::npos) << log;
    EXPECT_EQ(after.erase(std::wstring(kStamp) + L".log"), 1u);
    EXPECT_EQ(after.erase(std::wstring(kStamp) + L".zip"), 1u);
    EXPECT_EQ(after, (Tree{{L"Archivi\\", "<dir>"},
                                              {L"Archivi\\dati.dbf", "data"},
                                              {L"Morva2000\\", "<dir>"},
                                              {L"Morva2000\\altro.exe", "not replaced"},
                                              {L"Morva2000\\prog.exe", "old prog"}}));
    EXPECT_EQ(op.messages.back().text.rfind(L"Ripristino terminato: i Programmi Morva sono come prima", 0), 0u);
}

namespace {

// A run folder planted by someone who can write the product folder, as a
// table: none of them is acted on.
class PlantedRunFolder : public RecoveryTest {
protected:
    void TearDown() override {
        if (!link.empty()) RunLinuxCommand("rm -f '" + link + "'", 10000);
    }
    std::string Journal(const std::string& archive, const std::string& extra, const std::string& stamp) {
        return "sorvane journal 2\r\nstamp " + stamp + "\r\nproduct " + Narrow(Product()) +
               "\r\npackage AGGIORNA.zip\r\narchive " + archive + "\r\n" + extra +
               "step moving-aside 2024-01-02 03:04:06\r\nstep archive-written 2024-01-02 03:04:07\r\n";
    }

    // `path` reached from the product folder through "..".
    std::wstring RelativeToProduct(const std::wstring& path) const {
        std::wstring up, from = product.Path();
        while (path.rfind(from + L"\\", 0) != 0) {
            from.resize(from.rfind(L'\\'));
            up += L"..\\";
        }
        return up + path.substr(from.size() + 1);
    }

    TempDir outside{L"fuori"};
    std::string link;  // a Linux link to remove after the case
};

}  // namespace

TEST_F(PlantedRunFolder, NothingIsActedOnAndTheOperatorIsSentToSupport) {
    const std::string ownArchive = Narrow(Product() + kStamp) + ".zip";
    struct Case {
        const char* what;
        std::string journal;
        std::string added;        // added.txt, if any
        bool linkInBackup = false;
    } cases[] = {
        {"an archive outside the product", Journal(Narrow(outside / L"altrui.zip"), "", Narrow(kStamp)), ""},
        {"an added file outside the product", Journal(ownArchive, "", Narrow(kStamp)) +
                                                  "step archive-verified 2024-01-02 03:04:08\r\n"
                                                  "step integration-begun 2024-01-02 03:04:09\r\n",
         "F " + Narrow(RelativeToProduct(outside / L"vittima.txt")) + "\r\n"},
        {"an added file by its full path", Journal(ownArchive, "", Narrow(kStamp)),
         "F " + Narrow(outside / L"vittima.txt") + "\r\n"},
        {"a publication time that is no number", Journal(ownArchive, "published 17x\r\n", Narrow(kStamp)), ""},
        {"a publication time far ahead", Journal(ownArchive, "published 32503680000\r\n", Narrow(kStamp)), ""},
        {"a stamp that is not the folder's", Journal(ownArchive, "", "Morva_2020-01-01_00-00-00"), ""},
        {"a link in the backup folder", Journal(ownArchive, "", Narrow(kStamp)), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTreeIfAny(RunFolder());
        MakeTree(outside.Path(), {{L"altrui.zip", "someone's archive"}, {L"vittima.txt", "someone's file"},
                                  {L"dati\\cliente.dbf", "someone's data"}});
        MakeTree(RunFolder(), {{L"Backup\\Morva2000\\prog.exe", "old prog"}});
        WriteFileBytes(RunFolder() + L"\\journal.txt", c.journal);
        if (!c.added.empty()) WriteFileBytes(RunFolder() + L"\\added.txt", c.added);
        const Tree product = ReadTree(Product()), elsewhere = ReadTree(outside.Path());
        if (c.linkInBackup) {
            link = UnixPath(RunFolder() + L"\\Backup\\Archivi");
            ASSERT_EQ(RunLinuxCommand("ln -s '" + UnixPath(outside / L"dati") + "' '" + link + "'", 10000), 0);
        }
        op.messages.clear();

        EXPECT_FALSE(RecoverPendingRuns(Product(), app / L"WinRAR.exe", op));

        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_NE(op.messages[0].text.find(L"rivolgersi all'assistenza Karvel"), std::wstring::npos);
        EXPECT_EQ(ReadTree(outside.Path()), elsewhere);
        if (c.linkInBackup) {
            RunLinuxCommand("rm -f '" + link + "'", 10000);
            link.clear();
        }
        EXPECT_EQ(ReadTree(Product()), product);
    }
}

namespace {

// A run cut short at a given point, made on real files: the product, its run
// folder with a journal whose steps and markers a case gives, the verified
// archive of the old files, and an added-files list.
class CutRun : public RecoveryTest {
protected:
    // The product before the run, and what the run installs.
    const Tree oldFiles = {{L"Morva2000\\prog.exe", "old prog"}, {L"Morva2000\\lib\\util.dll", "old util"}};
    const Tree newFiles = {{L"Morva2000\\prog.exe", "new prog"}, {L"Morva2000\\lib\\util.dll", "new util"},
                           {L"Morva2000\\nuovo\\extra.dll", "added"}};

    std::string JournalText(const std::string& steps) const {
        return "sorvane journal 2\r\nstamp " + Narrow(kStamp) + "\r\nproduct " + Narrow(Product()) +
               "\r\npackage AGGIORNA.zip\r\narchive " + Narrow(Product() + kStamp) + ".zip\r\n" + steps;
    }

    // The verified archive of the old files, made as a run makes it.
    void MakeArchive() {
        TempDir old(L"vecchi");
        MakeTree(old.Path(), oldFiles);
        ASSERT_EQ(RunProcessAndWait(L"\"" + (app / L"WinRAR.exe") + L"\" a -r \"" + Product() + kStamp +
                                        L".zip\" \"" + old.Path().substr(0, 2) + L"\"",
                                    SW_HIDE, old.Path()),
                  0u);
    }
};

std::string StepLines(std::initializer_list<const char*> words) {
    std::string text;
    for (const char* w : words) text += std::string("step ") + w + " 2024-01-02 03:04:06\r\n";
    return text;
}

}  // namespace

// The journal decides how far the run got; the markers after its last step
// (the end of a session, a recovery begun) never do. What cannot be read
// with certainty is left as it is.
TEST_F(CutRun, EachJournalTakesItsPathOrChangesNothing) {
    enum class Expect { AsBefore, AsAfter, Untouched, Cleared };
    struct Case {
        const char* what;
        std::string steps;
        bool productHasNew;  // the closing move had begun: part of the new files are in
        Expect expect;
    } cases[] = {
        {"integration begun, then the session ended",
         StepLines({"moving-aside", "archive-written", "archive-verified", "integration-begun", "session-ended"}),
         false, Expect::AsBefore},
        {"closing move begun, then the session ended",
         StepLines({"moving-aside", "archive-written", "archive-verified", "integration-begun", "finalize-move",
                    "session-ended"}),
         true, Expect::AsAfter},
        {"a torn last line",
         StepLines({"moving-aside", "archive-written", "archive-verified", "integration-begun"}) + "step final",
         false, Expect::AsBefore},
        {"an unknown step", StepLines({"moving-aside", "archive-written", "teleport"}), false, Expect::Untouched},
        {"a newer version", "", false, Expect::Untouched},
        {"a finished journal, its added list still there",
         StepLines({"moving-aside", "archive-written", "archive-verified", "integration-begun", "finalize-move",
                    "finished updated"}),
         true, Expect::Cleared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTreeIfAny(product.Path());
        MakeTree(product.Path(), {{L"Archivi\\dati.dbf", "data"}});
        MakeArchive();
        if (c.productHasNew) {
            // Part of the new files moved in; the rest still in Backup.
            MakeTree(Product(), {{L"Morva2000\\prog.exe", "new prog"}});
            MakeTree(RunFolder() + L"\\Backup", {{L"Morva2000\\lib\\util.dll", "new util"},
                                                  {L"Morva2000\\nuovo\\extra.dll", "added"}});
        } else {
            // The old files aside, the new ones over them in part.
            MakeTree(Product(), {{L"Morva2000\\leggimi.txt", "untouched"}});
            MakeTree(RunFolder() + L"\\Backup", {{L"Morva2000\\prog.exe", "new prog"},
                                                  {L"Morva2000\\lib\\util.dll", "old util"},
                                                  {L"Morva2000\\nuovo\\extra.dll", "added"}});
        }
        std::string journal = JournalText(c.steps);
        if (std::string(c.what) == "a newer version") journal.replace(0, 17, "sorvane journal 5");
        WriteFileBytes(RunFolder() + L"\\journal.txt", journal);
        WriteFileBytes(RunFolder() + L"\\added.txt", "D Morva2000\\nuovo\r\nF Morva2000\\nuovo\\extra.dll\r\n");
        const Tree before = ReadTree(product.Path());
        op.messages.clear();

        const bool clear = RecoverPendingRuns(Product(), app / L"WinRAR.exe", op);

        Tree after = ReadTree(product.Path());
        after.erase(std::wstring(kStamp) + L".log");
        after.erase(std::wstring(kStamp) + L".zip");
        auto withProduct = [&](const Tree& files) {
            Tree tree = {{L"Archivi\\", "<dir>"}, {L"Archivi\\dati.dbf", "data"}, {L"Morva2000\\", "<dir>"},
                         {L"Morva2000\\lib\\", "<dir>"}};
            if (!c.productHasNew) tree[L"Morva2000\\leggimi.txt"] = "untouched";
            for (const auto& [path, content] : files) tree[path] = content;
            if (files.count(L"Morva2000\\nuovo\\extra.dll")) tree[L"Morva2000\\nuovo\\"] = "<dir>";
            return tree;
        };
        switch (c.expect) {
        case Expect::AsBefore:
            EXPECT_TRUE(clear);
            EXPECT_EQ(after, withProduct(oldFiles));
            EXPECT_EQ(op.messages.back().text.rfind(L"Ripristino terminato: i Programmi Morva sono come prima", 0), 0u);
            break;
        case Expect::AsAfter:
            EXPECT_TRUE(clear);
            EXPECT_EQ(after, withProduct(newFiles));
            EXPECT_NE(op.messages.back().text.find(L"è stato completato"), std::wstring::npos);
            break;
        case Expect::Untouched:
            EXPECT_FALSE(clear);
            EXPECT_EQ(ReadTree(product.Path()), before);
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_NE(op.messages[0].text.find(L"rivolgersi all'assistenza Karvel"), std::wstring::npos);
            break;
        case Expect::Cleared: {
            EXPECT_TRUE(clear);
            EXPECT_TRUE(op.messages.empty());
            // Only the leftover run folder went.
            Tree expected = before;
            for (auto it = expected.begin(); it != expected.end();)
                it = it->first.rfind(kStamp + std::wstring(L"\\"), 0) == 0 ? expected.erase(it) : std::next(it);
            EXPECT_EQ(ReadTree(product.Path()), expected);
            break;
        }
        }
    }
}
