// A restore after a partial integration: the backup folder holds new files
// beside old ones and is rebuilt from the verified archive before the closing
// move. The procedure runs for real with the archive phase and the rebuild;
// the phases around them are stand-ins that leave the state a real run would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "UpdateProcedure.h"
#include "FileSystem.h"
#include "archiver/ArchiverFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::map<std::wstring, std::string> kOldFiles = {
    {L"Morva2000\\prog.exe", "programma vecchio"},
    {L"Morva2000\\Moduli\\stampe.dll", "stampe vecchie"},
    {L"Archivi\\tabelle.dbf", "tabelle vecchie"},
    {L"Archivi\\Vuota\\", ""},
};

class StagedRun : public UpdatePhases {
public:
    StagedRun() : UpdatePhases(ftp_, false) {}

    bool AccessFtpServer(const RunPlan&, Operator&) override { return true; }
    bool DownloadPackage(const RunPlan&, Operator&) override { return true; }
    bool ExtractPackage(const RunPlan&, Operator&) override { return true; }
    // The old files go into the backup folder, which the run has just made.
    bool AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>&, Operator&) override {
        MakeTree(plan.BackupFolder, kOldFiles);
        for (const auto& [relative, bits] : oldAttributes) File(plan.BackupFolder + L"\\" + relative).SetAttributes(bits);
        return true;
    }
    // Overwrites some old files and adds new ones, then fails.
    IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator&,
                                      const std::function<void()>& begins) override {
        begins();
        MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe", "programma nuovo"},
                                     {L"Morva2000\\nuovo.exe", "nuovo"}});
        File(plan.BackupFolder + L"\\Morva2000\\prog.exe").SetAttributes(attr::kReadOnly);
        if (afterIntegration) afterIntegration();
        mix = ReadTree(plan.BackupFolder);
        IntegrationResult result;
        result.started = true;
        return result;
    }
    // Records what the closing move would put into the product.
    bool MoveBackupIntoProduct(const std::wstring&, const std::wstring& backupFolder, Operator&,
                               std::wstring*) override {
        closed = true;
        moved = ReadTree(backupFolder);
        if (atClosingMove) atClosingMove(backupFolder);
        return true;
    }

    std::map<std::wstring, DWORD> oldAttributes;  // set on the old files as they go into Backup
    std::function<void()> afterIntegration;
    std::function<void(const std::wstring& backupFolder)> atClosingMove;
    std::map<std::wstring, std::string> mix, moved;
    bool closed = false;

private:
    FtpComponent ftp_;
};

// A run whose backup folder gets the old files, with the archiver beside the
// program and the product on Q:, its package unpacked in the scratch folder.
struct Staged {
    Staged() {
        plan = Prepare(app.Path(), EmptyQDrive());
        MakeTree(plan.MorvaFolder, {{L"Morva2000\\", ""}, {L"Archivi\\", ""}});
        MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", "programma nuovo"}});
        PlaceArchiver(app.Path());
    }
    ~Staged() { EmptyQDrive(); }

    // The archive phase and the rebuild are the real ones.
    UpdateOutcome Run() { return RunPackageUpdate(plan, run, op); }

    RecordingOperator op;
    TempDir app{L"app"};
    RunPlan plan;
    StagedRun run;
};

std::map<std::wstring, std::string> OldFiles() {
    TempDir tree(L"old");
    MakeTree(tree.Path(), kOldFiles);
    return ReadTree(tree.Path());
}

}  // namespace

TEST(RebuildBackup, ClosingMoveGetsExactlyTheArchivedOldFiles) {
    Staged s;
    EXPECT_EQ(s.Run(), UpdateOutcome::Restored);

    ASSERT_TRUE(s.run.closed);
    EXPECT_NE(s.run.mix, OldFiles());
    EXPECT_EQ(s.run.moved, OldFiles());
    EXPECT_TRUE(s.op.StatusWasShown(L"Ripristino Aggiornamento Terminato"));
}

// Durability rule 7: every file the archiver extracted into the rebuilt
// backup folder is on the disk before the closing move puts it back, and the
// flush leaves the files as the archive gave them: exactly the old ones, a
// read-only one and a hidden read-only one with their bits. (No phase of
// this staged run but the rebuild flushes a file of the backup folder.)
TEST(RebuildBackup, RebuiltFilesAreFlushedBeforeTheClosingMoveAndKeepTheirAttributes) {
    Staged s;
    s.run.oldAttributes = {{L"Morva2000\\Moduli\\stampe.dll", attr::kReadOnly},
                           {L"Archivi\\tabelle.dbf", attr::kReadOnly | attr::kHidden}};
    DiskChangeRecorder changes;
    std::vector<std::wstring> notFlushed;
    std::map<std::wstring, DWORD> attributes;
    s.run.atClosingMove = [&](const std::wstring& backupFolder) {
        const std::vector<std::wstring> flushed = changes.Paths(DiskChange::Flush);
        for (const auto& [relative, content] : ReadTree(backupFolder)) {
            if (content == "<dir>") continue;
            const std::wstring path = backupFolder + L"\\" + relative;
            if (std::find(flushed.begin(), flushed.end(), path) == flushed.end()) notFlushed.push_back(relative);
            attributes[relative] = File(path).Attributes() & (attr::kReadOnly | attr::kHidden | attr::kSystem);
        }
    };

    EXPECT_EQ(s.Run(), UpdateOutcome::Restored);

    ASSERT_TRUE(s.run.closed);
    EXPECT_EQ(s.run.moved, OldFiles());
    EXPECT_EQ(notFlushed, std::vector<std::wstring>{});
    const std::map<std::wstring, DWORD> expected = {{L"Morva2000\\prog.exe", 0},
                                                    {L"Morva2000\\Moduli\\stampe.dll", attr::kReadOnly},
                                                    {L"Archivi\\tabelle.dbf", attr::kReadOnly | attr::kHidden}};
    EXPECT_EQ(attributes, expected);
}

// Without a sound archive nothing is moved into the product, and the run
// folder and the journal stay for the next start to try again.
TEST(RebuildBackup, ArchiveThatCannotBeExtractedMovesNothing) {
    struct Case {
        const char* name;
        void (*damage)(const std::wstring& zip);
        bool mixStays;  // a missing archive leaves the backup folder alone
    };
    const Case cases[] = {
        {"missing", [](const std::wstring& zip) { FileSystem().DeleteFile(zip); }, true},
        {"truncated", [](const std::wstring& zip) {
             WriteFileBytes(zip, ReadFileBytes(zip).substr(0, 40));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Staged s;
        std::string archiveLeft;
        s.run.afterIntegration = [&] {
            c.damage(s.plan.ArchiveZipPath);
            if (IsFile(s.plan.ArchiveZipPath)) archiveLeft = ReadFileBytes(s.plan.ArchiveZipPath);
        };

        EXPECT_EQ(s.Run(), UpdateOutcome::NeedsAttention);

        EXPECT_FALSE(s.run.closed);
        if (c.mixStays) {
            EXPECT_EQ(ReadTree(s.plan.BackupFolder), s.run.mix);
        }
        EXPECT_TRUE(IsFile(s.plan.RunFolder + L"\\journal.txt"));
        EXPECT_EQ(IsFile(s.plan.ArchiveZipPath) ? ReadFileBytes(s.plan.ArchiveZipPath) : "",
                  archiveLeft);
        EXPECT_EQ(s.op.status, L"Errore in Ripristino Aggiornamento");
    }
}
