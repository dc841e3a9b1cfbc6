// The run button and the update procedure's paths, with phases whose results
// the test sets, over a real product folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Error.h"
#include "FileSystem.h"
#include "ProductRecords.h"
#include "RunLock.h"
#include "Recovery.h"
#include "RunKinds.h"
#include "RunStart.h"
#include "UpdateProcedure.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class StubbedPhases : public UpdatePhases {
public:
    StubbedPhases() : UpdatePhases(ftp_, false) {}

    std::map<std::string, bool> results;  // missing: true
    std::string throwIn;                   // phase that raises an error
    std::vector<std::string> calls;
    std::function<void()> duringPhase;
    bool integrationStarts = true;

    bool DownloadedPackageIsCurrent(const RunPlan&) override {
        return Run("DownloadedPackageIsCurrent");
    }
    bool AccessFtpServer(const RunPlan&, Operator&) override { return Run("AccessFtpServer"); }
    bool DownloadPackage(const RunPlan&, Operator&) override { return Run("DownloadPackage"); }
    bool ExtractPackage(const RunPlan& plan, Operator&) override {
        MakeTree(plan.UpdatingUnzippedFolder, {});
        return Run("ExtractPackage");
    }
    bool ExtractArchiveToRestore(const RunPlan& plan, Operator&) override {
        // The moving-aside tree is made from what was unpacked.
        MakeTree(plan.UpdatingUnzippedFolder, {});
        return Run("ExtractArchiveToRestore");
    }
    bool CheckFreeSpace(const RunPlan&, const std::vector<RelativeEntry>&, Operator&) override {
        return Run("CheckFreeSpace");
    }
    bool CheckUndoSpace(const RunPlan&, const std::vector<RelativeEntry>&, Operator&) override {
        return Run("CheckUndoSpace");
    }
    bool AcquireProgramsControl(const RunPlan&, const std::vector<RelativeEntry>&, Operator&) override {
        return Run("AcquireProgramsControl");
    }
    bool ArchiveReplacedPrograms(const RunPlan&, Operator&, const std::function<void()>& written,
                                 std::vector<ArchivedFile>&) override {
        written();
        return Run("ArchiveReplacedPrograms");
    }
    IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator&,
                                      const std::function<void()>& begins) override {
        // The journal notes integration as the real phase has it noted,
        // before the first file would be written.
        if (integrationStarts) {
            MakeTree(plan.UpdatingUnzippedFolder, {});
            begins();
        }
        IntegrationResult r;
        r.ok = Run("IntegrateUpdate");
        r.started = integrationStarts;
        return r;
    }
    bool MoveBackupIntoProduct(const std::wstring&, const std::wstring&, Operator&, std::wstring*) override {
        return Run("MoveBackupIntoProduct");
    }
    bool RebuildBackupFromArchive(const std::wstring&, const std::wstring&, const std::wstring&) override {
        return Run("RebuildBackupFromArchive");
    }

private:
    bool Run(const std::string& name) {
        calls.push_back(name);
        if (duringPhase) duringPhase();
        if (throwIn == name) ThrowError(ERROR_ACCESS_DENIED, L"Q:\\Morva2000\\prog.exe");
        auto it = results.find(name);
        return it == results.end() || it->second;
    }
    FtpComponent ftp_;
};

const std::vector<std::string> kAllPhases = {
    "AccessFtpServer",        "DownloadPackage",         "ExtractPackage",
    "CheckFreeSpace",         "AcquireProgramsControl",  "ArchiveReplacedPrograms",
    "IntegrateUpdate",        "MoveBackupIntoProduct"};

// The run folder and its journal are made between these two phases.
const size_t kFirstPhaseWithRunFolder = 4;  // AcquireProgramsControl

class Procedure : public ::testing::Test {
protected:
    void SetUp() override {
        PlaceArchiver(appDir.Path());
        MakeTree(product.Path(), {{L"Morva2000\\", ""}, {L"Archivi\\", ""}});
    }

    // The run button: the plan of the boxes, its checks, the start.
    std::optional<UpdateOutcome> Press(StubbedPhases& phases, RecordingOperator& op) {
        return PressWith(product.Path(), phases, op);
    }
    std::optional<UpdateOutcome> PressWith(const std::wstring& folder, StubbedPhases& phases, RecordingOperator& op) {
        const RunPlan pressed = MakeRunPlan(appDir.Path(), folder, L"AGGIORNA.zip", RunStampNow());
        if (const std::optional<std::wstring> problem = SettingsProblem(pressed)) {
            op.Ask(*problem, MB_OK);
            return std::nullopt;
        }
        UpdateKind kind(L"");
        return StartRun({folder}, pressed, kind, phases, op, [&](const RunPlan& p) { plan = p; });
    }

    // The product folder's own entries, without the archive a run may keep.
    std::vector<std::wstring> ProductEntries() const {
        std::vector<std::wstring> names;
        for (const auto& f : Folder(product.Path()).SubFolders()) names.push_back(f.Name());
        for (const auto& f : Folder(product.Path()).Files()) names.push_back(f.Name());
        return names;
    }

    TempDir appDir{L"app"};
    TempDir product{L"prodotto"};
    RecordingOperator op;
    StubbedPhases phases;
    RunPlan plan;
};

}  // namespace

TEST_F(Procedure, EveryPhaseSucceeds) {
    const auto outcome = Press(phases, op);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, UpdateOutcome::Updated);
    EXPECT_EQ(phases.calls, kAllPhases);
    EXPECT_TRUE(op.StatusWasShown(L"Finalizzazione Aggiornamento"));
    EXPECT_TRUE(op.StatusWasShown(L"Finalizzazione Aggiornamento Terminata"));
    EXPECT_EQ(op.status, L"");
    EXPECT_EQ(op.MessageTexts(), (std::vector<std::wstring>{
                                     L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?"}));
    EXPECT_EQ(op.messages[0].buttons, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(ClosingMessage(*outcome), L"Procedura terminata");
    // The run folder (with its journal) and the scratch folder are gone;
    // the run's log and its list stay beside where its archive would be.
    // The product now has its identity, and the run its number.
    EXPECT_EQ(ProductEntries(), (std::vector<std::wstring>{L"Archivi", L"Morva2000", plan.RunStamp + L".log",
                                                            plan.RunStamp + L".txt", kProductIdentityFileName,
                                                            kSequenceFileName}));
    EXPECT_EQ(ReadSequence(plan.MorvaFolder), 1u);
    EXPECT_FALSE(IsFolder(plan.TempFolder));
}

TEST_F(Procedure, AFailedPhaseStopsTheRunAndRestores) {
    for (size_t failing = 0; failing + 1 < kAllPhases.size(); ++failing) {
        RecordingOperator fresh;
        StubbedPhases f;
        f.results[kAllPhases[failing]] = false;
        const auto outcome = Press(f, fresh);

        std::vector<std::string> expected(kAllPhases.begin(), kAllPhases.begin() + failing + 1);
        // A failed integration may have written part of the backup folder.
        if (kAllPhases[failing] == "IntegrateUpdate") expected.push_back("RebuildBackupFromArchive");
        // Before the run folder (made just before the files are taken) nothing
        // was moved aside, so nothing moves back.
        if (failing >= kFirstPhaseWithRunFolder) expected.push_back("MoveBackupIntoProduct");
        EXPECT_EQ(f.calls, expected) << kAllPhases[failing];
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, UpdateOutcome::Restored);
        EXPECT_EQ(fresh.status, L"Ripristino Aggiornamento Terminato");
        EXPECT_EQ(ClosingMessage(*outcome), L"Procedura terminata non correttamente");
    }
}

TEST_F(Procedure, AFailedClosingMoveOfASuccessfulRunRollsBack) {
    // The first closing move (the new files going in) fails; the one that
    // puts the old files back succeeds.
    int moves = 0;
    phases.duringPhase = [&] {
        if (phases.calls.back() == "MoveBackupIntoProduct") ++moves;
        phases.results["MoveBackupIntoProduct"] = moves != 1;
    };
    const auto outcome = Press(phases, op);
    EXPECT_TRUE(op.StatusWasShown(L"Errore in Finalizzazione Aggiornamento"));
    std::vector<std::string> expected = kAllPhases;
    expected.push_back("RebuildBackupFromArchive");
    expected.push_back("MoveBackupIntoProduct");
    EXPECT_EQ(phases.calls, expected);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, UpdateOutcome::Restored);
    EXPECT_EQ(op.status, L"Ripristino Aggiornamento Terminato");
    EXPECT_EQ(ClosingMessage(*outcome), L"Procedura terminata non correttamente");
}

TEST_F(Procedure, ARestoreThatCannotCompleteNeedsAttentionAndKeepsTheJournal) {
    phases.results["ExtractPackage"] = true;
    phases.results["ArchiveReplacedPrograms"] = false;
    phases.results["MoveBackupIntoProduct"] = false;
    const auto outcome = Press(phases, op);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, UpdateOutcome::NeedsAttention);
    EXPECT_EQ(op.status, L"Errore in Ripristino Aggiornamento");
    // The run folder stays, its journal unfinished: the next start offers recovery.
    EXPECT_TRUE(IsFile(plan.RunFolder + L"\\journal.txt"));
}

TEST_F(Procedure, ARunTimeErrorIsShownAndTheRunRestores) {
    phases.throwIn = "ArchiveReplacedPrograms";
    const auto outcome = Press(phases, op);
    ASSERT_EQ(op.messages.size(), 2u);
    EXPECT_EQ(op.messages[1].text.rfind(L"5 ", 0), 0u) << op.messages[1].text;
    EXPECT_NE(op.messages[1].text.find(L"prog.exe"), std::wstring::npos);
    EXPECT_EQ(phases.calls.back(), "MoveBackupIntoProduct");
    EXPECT_EQ(op.status, L"Ripristino Aggiornamento Terminato");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, UpdateOutcome::Restored);
}

// A package left in the scratch folder is used again only while the server
// still holds that very package; otherwise it is downloaded again.
TEST_F(Procedure, DownloadedPackageIsUsedAgainOnlyWhileCurrent) {
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "zip");
    Press(phases, op);
    EXPECT_EQ(phases.calls, (std::vector<std::string>{"DownloadedPackageIsCurrent", "ExtractPackage",
                                                      "CheckFreeSpace", "AcquireProgramsControl",
                                                      "ArchiveReplacedPrograms", "IntegrateUpdate",
                                                      "MoveBackupIntoProduct"}));

    StubbedPhases stale;
    stale.results["DownloadedPackageIsCurrent"] = false;
    RecordingOperator fresh;
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "zip");
    Press(stale, fresh);
    std::vector<std::string> expected = {"DownloadedPackageIsCurrent"};
    expected.insert(expected.end(), kAllPhases.begin(), kAllPhases.end());
    EXPECT_EQ(stale.calls, expected);
}

TEST_F(Procedure, VanishedProductFolderRestoresAtOnce) {
    RunPlan vanished = MakeRunPlan(appDir.Path(), product.Path() + L"\\sparita", L"AGGIORNA.zip",
                                   RunStampNow());
    const UpdateOutcome outcome = RunPackageUpdate(vanished, phases, op);
    EXPECT_TRUE(phases.calls.empty());
    EXPECT_EQ(op.status, L"Ripristino Aggiornamento Terminato");
    EXPECT_EQ(outcome, UpdateOutcome::Restored);
}

TEST_F(Procedure, MissingArchiverOrAnswerNoStartsNothing) {
    DeleteFileW((appDir / L"WinRAR.exe").c_str());
    EXPECT_FALSE(Press(phases, op));
    EXPECT_EQ(op.MessageTexts(), (std::vector<std::wstring>{L"Nella cartella " + appDir.Path() +
                                                            L"\r\nmanca il programma WinRAR"}));
    PlaceArchiver(appDir.Path());
    op.answers = {IDNO};
    EXPECT_FALSE(Press(phases, op));
    EXPECT_TRUE(phases.calls.empty());
}

TEST_F(Procedure, EachRunTakesItsOwnStampAndNeverTouchesAnEarlierArchive) {
    // Two failed runs in one program start: both archives survive.
    phases.results["IntegrateUpdate"] = false;
    phases.integrationStarts = false;
    Press(phases, op);
    const RunPlan first = plan;
    WriteFileBytes(first.ArchiveZipPath, "first run's archive");
    Press(phases, op);
    const RunPlan second = plan;
    EXPECT_NE(first.RunStamp, second.RunStamp);
    EXPECT_NE(first.ArchiveZipPath, second.ArchiveZipPath);
    EXPECT_EQ(ReadFileBytes(first.ArchiveZipPath), "first run's archive");
}

// The archiver's command line names a drive: for a share reached without a
// drive letter that would be the whole share, so no run starts there.
TEST_F(Procedure, ANetworkPathWithoutADriveLetterIsRefusedBeforeAnything) {
    EXPECT_FALSE(PressWith(L"\\\\server\\condivisione\\Morva", phases, op));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text.rfind(L"La cartella \\\\server\\condivisione\\Morva\\", 0), 0u)
        << Narrow(op.messages[0].text);
    EXPECT_NE(op.messages[0].text.find(L"lettera di unità"), std::wstring::npos);
    EXPECT_TRUE(phases.calls.empty());
}

// Another program's run goes on (it holds the product's lock): the run
// button tells the operator so and starts nothing, not even a question.
TEST_F(Procedure, AProductHeldByAnotherProgramStartsNothing) {
    std::optional<RunLock> other = RunLock::Take(ProductLockPath(product.Path()), {});
    ASSERT_TRUE(other);
    const auto before = ReadTree(product.Path());
    EXPECT_FALSE(Press(phases, op));
    EXPECT_EQ(op.MessageTexts(), std::vector<std::wstring>{kLiveRunText});
    EXPECT_TRUE(phases.calls.empty());
    EXPECT_EQ(ReadTree(product.Path()), before);
}

// The product is held from the press to the run's end, and let go after it.
TEST_F(Procedure, TheProductIsHeldThroughTheWholeRun) {
    std::vector<bool> heldDuring;
    phases.duringPhase = [&] {
        heldDuring.push_back(!RunLock::Take(ProductLockPath(product.Path()), {}));
    };
    ASSERT_TRUE(Press(phases, op));
    EXPECT_EQ(heldDuring, std::vector<bool>(kAllPhases.size(), true));
    EXPECT_TRUE(RunLock::Take(ProductLockPath(product.Path()), {}));
}

// Two programs given the same stamp: the second finds a run folder of that
// stamp (the first's, its files moved aside) and fails before its journal.
// It never touches that folder, moves nothing and removes nothing of it.
TEST_F(Procedure, ARunFolderOfTheSameStampIsAnotherRunsAndIsLeftAlone) {
    const RunPlan second = MakeRunPlan(appDir.Path(), product.Path(), L"AGGIORNA.zip",
                                       L"Morva_2024-05-06_07-08-09");
    MakeTree(second.RunFolder, {{L"Backup\\Morva2000\\prog.exe", "the first run's old prog"},
                                {L"journal.txt", "sorvane journal 1\r\n"}});
    const auto before = ReadTree(product.Path());

    EXPECT_EQ(RunPackageUpdate(second, phases, op), UpdateOutcome::Restored);

    EXPECT_EQ(phases.calls, std::vector<std::string>(kAllPhases.begin(),
                                                     kAllPhases.begin() + kFirstPhaseWithRunFolder));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text.rfind(std::to_wstring(ERROR_ALREADY_EXISTS) + L" ", 0), 0u)
        << Narrow(op.messages[0].text);
    EXPECT_EQ(ReadTree(product.Path()), before);
    EXPECT_EQ(op.status, L"Ripristino Aggiornamento Terminato");
}
