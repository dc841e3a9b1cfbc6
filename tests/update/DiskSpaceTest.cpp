// A product on a small volume of its own (a real tmpfs mapped to a drive
// letter): the run is refused before anything moves when the room is short,
// and a volume that fills up during the integration still gets every old
// file back.
#include <gtest/gtest.h>

#include "BackupArchive.h"
#include "Error.h"
#include "FileSystem.h"
#include "FreeSpace.h"
#include "UpdateProcedure.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

// A tmpfs of `megabytes` mounted on a folder of the test and reached as T:.
class SmallVolume {
public:
    explicit SmallVolume(int megabytes) {
        mountPoint_ = UnixPath(folder_.Path());
        link_ = DriveLetterLink(L'T');
        ok_ = RunLinuxCommand("mount -t tmpfs -o size=" + std::to_string(megabytes) + "m tmpfs '" +
                              mountPoint_ + "' && ln -sfn '" + mountPoint_ + "' '" + link_ + "'") == 0;
    }
    ~SmallVolume() {
        RunLinuxCommand("rm -f '" + link_ + "'; umount '" + mountPoint_ + "'");
    }
    bool Ok() const { return ok_ && IsFolder(L"T:\\"); }

private:
    TempDir folder_{L"volume"};
    std::string mountPoint_, link_;
    bool ok_ = false;
};

// The phases that reach the server and the archiver for the package stand
// in (the package lies unpacked already); everything else is real.
class PackageReady : public UpdatePhases {
public:
    PackageReady() : UpdatePhases(ftp_, false) {}
    bool AccessFtpServer(const RunPlan&, Operator&) override { return true; }
    bool DownloadPackage(const RunPlan&, Operator&) override { return true; }
    bool ExtractPackage(const RunPlan&, Operator&) override { return true; }
    bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op, const std::function<void()>& written,
                                 std::vector<ArchivedFile>& archived) override {
        const bool ok = UpdatePhases::ArchiveReplacedPrograms(plan, op, written, archived);
        if (ok && afterArchive) afterArchive();
        return ok;
    }
    std::function<void()> afterArchive;

private:
    FtpComponent ftp_;
};

class DiskSpace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(volume.Ok()) << "cannot mount a tmpfs as T: (the tests run as root)";
        PlaceArchiver(app.Path());
        plan = MakeRunPlan(app.Path(), L"T:\\Prodotto", L"AGGIORNA", RunStampNow());
        MakeTree(plan.MorvaFolder, {{L"Morva2000\\prog.exe", Varied(900 * 1024, 1)},
                                    {L"Morva2000\\util.dll", Varied(300 * 1024, 2)},
                                    {L"Archivi\\dati.dbf", "customer data"}});
        before = ReadTree(plan.MorvaFolder);
    }

    SmallVolume volume{6};
    TempDir app{L"app"};
    RecordingOperator op;
    RunPlan plan;
    Tree before;
};

}  // namespace

TEST_F(DiskSpace, AShortVolumeIsNamedAndNothingMoves) {
    // Two new versions and a large new file: more than the volume holds.
    MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", Varied(1000 * 1024, 3)},
                                           {L"Morva2000\\util.dll", Varied(300 * 1024, 4)},
                                           {L"Morva2000\\grande.dll", Varied(4000 * 1024, 5)}});
    PackageReady phases;

    EXPECT_EQ(RunPackageUpdate(plan, phases, op), UpdateOutcome::Restored);

    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text.rfind(L"Spazio insufficiente sull'unità T:\\ ", 0), 0u)
        << Narrow(op.messages[0].text);
    EXPECT_EQ(ReadTree(plan.MorvaFolder), before);
    EXPECT_FALSE(IsFile(plan.ArchiveZipPath));
}

TEST_F(DiskSpace, RoomEnoughLetsTheUpdateThrough) {
    MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", Varied(100 * 1024, 3)},
                                           {L"Morva2000\\nuovo.dll", "new"}});
    const std::vector<VolumeNeed> needs = EstimateSpace(plan);
    ASSERT_FALSE(needs.empty());
    EXPECT_EQ(needs[0].root, L"T:\\");
    PackageReady phases;

    EXPECT_EQ(RunPackageUpdate(plan, phases, op), UpdateOutcome::Updated);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\nuovo.dll"), "new");
}

// The room is there when it is checked, and gone once the archive is
// verified (another program fills the disk): the integration meets a full
// disk, and putting the old files back needs no more room than they took.
TEST_F(DiskSpace, AVolumeThatFillsDuringIntegrationGetsEveryOldFileBack) {
    MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", Varied(1000 * 1024, 3)},
                                           {L"Morva2000\\util.dll", Varied(300 * 1024, 4)}});
    PackageReady phases;
    phases.afterArchive = [&] {
        ULARGE_INTEGER free = {};
        GetDiskFreeSpaceExW(L"T:\\", &free, nullptr, nullptr);
        WriteFileBytes(L"T:\\riempitivo.bin", std::string(free.QuadPart - 64 * 1024, 'x'));
    };

    EXPECT_EQ(RunPackageUpdate(plan, phases, op), UpdateOutcome::Restored);

    ASSERT_FALSE(op.messages.empty());
    EXPECT_EQ(op.messages[0].text.rfind(std::to_wstring(ERROR_DISK_FULL) + L" ", 0), 0u)
        << Narrow(op.messages[0].text);
    EXPECT_EQ(op.status, L"Ripristino Aggiornamento Terminato");
    Tree after = ReadTree(plan.MorvaFolder);
    EXPECT_EQ(after.erase(plan.RunStamp + L".zip"), 1u);  // the verified archive stays
    EXPECT_EQ(after, before);
}
