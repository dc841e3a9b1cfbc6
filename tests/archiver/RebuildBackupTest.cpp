// A restore after a partial integration: the backup folder holds new files
// beside old ones and is rebuilt from the verified archive before the closing
// move. The procedure runs for real with the archive phase; the phases around
// it are stand-ins that leave the state a real run would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/frmMain.h"
#include "platform/FileSystem.h"
#include "tests/archiver/ArchiverFixture.h"
#include "tests/support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::map<std::wstring, std::string> kOldFiles = {
    {L"Morva2000\\prog.exe", "programma vecchio"},
    {L"Morva2000\\Moduli\\stampe.dll", "stampe vecchie"},
    {L"Archivi\\tabelle.dbf", "tabelle vecchie"},
    {L"Archivi\\Vuota\\", ""},
};

class StagedRun : public frmMain {
public:
    using frmMain::frmMain;

    bool AccessFtpServer() override { return true; }
    bool DownloadPackage() override { return true; }
    bool ExtractPackage() override { return true; }
    bool AcquireProgramsControl() override { return true; }
    // Overwrites some old files and adds new ones, then fails.
    bool IntegrateUpdate() override {
        IntegrationStarted = true;
        MakeTree(BackupFolder, {{L"Morva2000\\prog.exe", "programma nuovo"},
                                {L"Morva2000\\nuovo.exe", "nuovo"}});
        File(Fso->BuildPath(BackupFolder, L"Morva2000\\prog.exe")).SetAttributes(attr::ReadOnly);
        if (afterIntegration) afterIntegration();
        mix = ReadTree(BackupFolder);
        return false;
    }
    // Records what the closing move would put into the product.
    bool CloseUpdate() override {
        closed = true;
        moved = ReadTree(BackupFolder);
        return true;
    }

    std::function<void()> afterIntegration;
    std::map<std::wstring, std::string> mix, moved;
    bool closed = false;
};

// A run whose backup folder holds the old files, with the archiver beside the
// program and the product on Q:.
struct Staged {
    Staged() {
        Prepare(run, app.Path(), EmptyQDrive());
        MakeTree(run.BackupFolder, kOldFiles);
        PlaceArchiver(app.Path());
    }
    ~Staged() { EmptyQDrive(); }

    // Nothing but the backup folder in the run folder.
    bool RunFolderHoldsOnlyBackup() const {
        for (const auto& [path, content] : ReadTree(run.RunFolder))
            if (path.rfind(L"Backup\\", 0) != 0) return false;
        return true;
    }

    RecordingView view;
    TempDir app{L"app"};
    StagedRun run{view, L"127.0.0.1:1", app.Path()};
};

std::map<std::wstring, std::string> OldFiles() {
    TempDir tree(L"old");
    MakeTree(tree.Path(), kOldFiles);
    return ReadTree(tree.Path());
}

bool Shown(const RecordingView& view, const std::wstring& text) {
    return std::find(view.statusHistory.begin(), view.statusHistory.end(), text) !=
           view.statusHistory.end();
}

}  // namespace

TEST(RebuildBackup, ClosingMoveGetsExactlyTheArchivedOldFiles) {
    Staged s;
    s.run.RunUpdate();

    ASSERT_TRUE(s.run.closed);
    EXPECT_NE(s.run.mix, OldFiles());
    EXPECT_EQ(s.run.moved, OldFiles());
    EXPECT_TRUE(s.RunFolderHoldsOnlyBackup());
    EXPECT_TRUE(Shown(s.view, L"Ripristino Aggiornamento Terminato"));
}

// Without a sound archive the mix stays where it is, untouched, and nothing
// is moved into the product.
TEST(RebuildBackup, ArchiveThatCannotBeExtractedLeavesTheMixInPlace) {
    struct Case {
        const char* name;
        void (*damage)(const std::wstring& zip);
    };
    const Case cases[] = {
        {"missing", [](const std::wstring& zip) { FileSystem().DeleteFile(zip); }},
        {"truncated", [](const std::wstring& zip) {
             WriteFileBytes(zip, ReadFileBytes(zip).substr(0, 40));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Staged s;
        std::string archiveLeft;
        s.run.afterIntegration = [&] {
            c.damage(s.run.ArchiveZipPath);
            if (IsFile(s.run.ArchiveZipPath)) archiveLeft = ReadFileBytes(s.run.ArchiveZipPath);
        };

        s.run.RunUpdate();

        EXPECT_FALSE(s.run.closed);
        EXPECT_EQ(ReadTree(s.run.BackupFolder), s.run.mix);
        EXPECT_TRUE(s.RunFolderHoldsOnlyBackup());
        EXPECT_EQ(IsFile(s.run.ArchiveZipPath) ? ReadFileBytes(s.run.ArchiveZipPath) : "",
                  archiveLeft);
        EXPECT_EQ(s.view.status, L"Errore in Ripristino Aggiornamento");
    }
}
