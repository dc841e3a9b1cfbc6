// Copying the extracted package over the backup folder.
#include <set>

#include "Error.h"
#include "Handles.h"
#include "Integration.h"
#include "Sha256.h"

#include "tree/TreeFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class Integration : public TreeFixture {
protected:
    Integration() { SetProductFolder(product.Path() + L"\\"); }

    using Tree = std::map<std::wstring, std::string>;
    void MakePackage(const Tree& files) { MakeTree(plan.UpdatingUnzippedFolder, files); }
    void MakeBackup(const Tree& files) { MakeTree(plan.BackupFolder, files); }

    TempDir product{L"product"};
};

TEST_F(Integration, PackageIsCopiedOverTheBackupFolder) {
    MakeBackup({{L"Morva2000\\prog.exe", "old prog"}, {L"Morva2000\\keep.dat", "not in the package"}});
    MakePackage({{L"Morva2000\\prog.exe", "new prog"},
                 {L"Morva2000\\nuovo.dll", "new to the product"},
                 {L"Morva2000\\Report\\r.rpt", "report"},
                 {L"Vuota\\", ""}});

    const IntegrationResult result = IntegrateUpdate(plan, op);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.started);

    EXPECT_EQ(ReadTree(plan.BackupFolder), (Tree{{L"Morva2000\\", "<dir>"},
                                                 {L"Morva2000\\prog.exe", "new prog"},
                                                 {L"Morva2000\\keep.dat", "not in the package"},
                                                 {L"Morva2000\\nuovo.dll", "new to the product"},
                                                 {L"Morva2000\\Report\\", "<dir>"},
                                                 {L"Morva2000\\Report\\r.rpt", "report"},
                                                 {L"Vuota\\", "<dir>"}}));
    EXPECT_TRUE(IsFile(plan.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe"));  // source untouched
    EXPECT_EQ(op.statusHistory, std::vector<std::wstring>{L"Integrazione Aggiornamento"});
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(op.progressMax, 3);
    EXPECT_FALSE(op.progressVisible);
}

// Each step comes before its file's copy, and a folder's own files are
// copied before any of its subfolders is entered, whatever the names' order.
TEST_F(Integration, StepPrecedesEachCopyAndFilesPrecedeSubfolders) {
    MakeBackup({});
    MakePackage({{L"z.txt", "1"}, {L"a\\b.txt", "2"}, {L"a\\c\\d.txt", "3"}});
    std::vector<std::set<std::wstring>> copiedAtStep;
    op.onProgress = [&] {
        std::set<std::wstring> files;
        for (const auto& [path, content] : ReadTree(plan.BackupFolder))
            if (content != "<dir>") files.insert(path);
        copiedAtStep.push_back(files);
    };

    EXPECT_TRUE(IntegrateUpdate(plan, op).ok);

    const std::vector<std::set<std::wstring>> expected = {
        {},                       // phase start
        {},                       // the bar prepared
        {},                       // step for z.txt
        {L"z.txt"},               // step for a\b.txt
        {L"z.txt", L"a\\b.txt"},  // step for a\c\d.txt
    };
    EXPECT_EQ(copiedAtStep, expected);
}

TEST_F(Integration, ReadOnlySystemOldVersionIsOverwrittenHiddenLeftAlone) {
    MakeBackup({{L"prog.exe", "old"}});
    MakePackage({{L"prog.exe", "new"}});
    const std::wstring old = plan.BackupFolder + L"\\prog.exe";
    File(old).SetAttributes(attr::kReadOnly | attr::kSystem | attr::kHidden);

    EXPECT_TRUE(IntegrateUpdate(plan, op).ok);

    EXPECT_EQ(ReadFileBytes(old), "new");
    EXPECT_EQ(File(old).Attributes() & (attr::kReadOnly | attr::kSystem | attr::kHidden), attr::kHidden);
}

FILETIME TimeOf(const std::wstring& path, bool creation) {
    UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    FILETIME created{}, written{};
    EXPECT_TRUE(file && GetFileTime(file.get(), &created, nullptr, &written)) << Narrow(path);
    return creation ? created : written;
}

void SetTimes(const std::wstring& path, std::uint64_t ticks) {
    UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(file && SetFileTime(file.get(), &time, nullptr, &time)) << Narrow(path);
}

std::uint64_t Ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Each copy keeps the source's times and attributes (an existing file its
// own Hidden bit too), and what it hashed on the way is what it wrote: the
// installed list is made of these digests.
TEST_F(Integration, CopyKeepsTimesAndAttributesAndHashesWhatItWrote) {
    const std::string big = Varied(kCopyChunkBytes * 2 + 5, 3);  // more than one piece
    MakeBackup({{L"prog.exe", "old"}});
    MakePackage({{L"prog.exe", "abc"}, {L"vuoto.txt", ""}, {L"Dati\\archivio.dat", big}});
    const std::wstring old = plan.BackupFolder + L"\\prog.exe";
    File(old).SetAttributes(attr::kHidden);
    const struct {
        const wchar_t* relative;
        DWORD attributes;  // the source's
        std::uint64_t time;
        DWORD expected;  // the copy's
        std::uint64_t size;
    } cases[] = {
        // A read-only new version over a hidden old one.
        {L"prog.exe", attr::kReadOnly, 125000000000000000ull, attr::kReadOnly | attr::kHidden, 3},
        {L"vuoto.txt", 0, 126000000000000000ull, 0, 0},
        // Where nothing was: the source's bits alone.
        {L"Dati\\archivio.dat", attr::kHidden | attr::kSystem, 127000000000000000ull, attr::kHidden | attr::kSystem,
         big.size()},
    };
    for (const auto& c : cases) {
        const std::wstring source = plan.UpdatingUnzippedFolder + L"\\" + c.relative;
        SetTimes(source, c.time);
        File(source).SetAttributes(c.attributes);
    }

    const IntegrationResult result = IntegrateUpdate(plan, op);
    ASSERT_TRUE(result.ok);

    // The copy's order: a folder's files, then its subfolders.
    ASSERT_EQ(result.copied.size(), 3u);
    EXPECT_EQ(result.copied[0].relative, L"prog.exe");
    EXPECT_EQ(result.copied[1].relative, L"vuoto.txt");
    EXPECT_EQ(result.copied[2].relative, L"Dati\\archivio.dat");
    const DWORD bits = attr::kReadOnly | attr::kHidden | attr::kSystem;
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(Narrow(c.relative));
        const std::wstring source = plan.UpdatingUnzippedFolder + L"\\" + c.relative;
        const std::wstring copy = plan.BackupFolder + L"\\" + c.relative;
        EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(source));
        EXPECT_EQ(File(copy).Attributes() & bits, c.expected);
        EXPECT_EQ(Ticks(TimeOf(copy, false)), c.time);
        EXPECT_EQ(Ticks(TimeOf(copy, true)), Ticks(TimeOf(source, true)));
        EXPECT_EQ(result.copied[i].digest.size, c.size);
        EXPECT_EQ(result.copied[i].digest.sha256, HashFile(copy));
        File(copy).SetAttributes(0);
        File(source).SetAttributes(0);
    }
    EXPECT_EQ(HexOf(result.copied[0].digest.sha256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // SHA-256 of "abc"
}

// Durability rule 7: every file integration writes is flushed to the disk
// after its copy and before integration reports success; more files than
// the flush pool holds, a read-only copy and one of several pieces among them.
TEST_F(Integration, EveryCopyIsFlushedBeforeIntegrationSucceeds) {
    Tree package = {{L"prog.exe", "new"}, {L"Dati\\archivio.dat", Varied(kCopyChunkBytes * 2 + 5, 4)}};
    for (int i = 0; i < 100; ++i) package[L"Moduli\\m" + std::to_wstring(i) + L".dll"] = std::to_string(i);
    MakeBackup({{L"prog.exe", "old"}});
    MakePackage(package);
    File(plan.UpdatingUnzippedFolder + L"\\prog.exe").SetAttributes(attr::kReadOnly);

    DiskChangeRecorder changes;
    const IntegrationResult result = IntegrateUpdate(plan, op);
    const std::vector<std::pair<DiskChange, std::wstring>> order = changes.Changes();
    ASSERT_TRUE(result.ok);

    ASSERT_EQ(result.copied.size(), package.size());
    std::map<std::wstring, int> copiedThenFlushed;  // 2: the copy, then its flush, once each
    for (const auto& [kind, path] : order) {
        int& seen = copiedThenFlushed[path];
        if (kind == DiskChange::Copy) seen = seen == 0 ? 1 : -1;
        if (kind == DiskChange::Flush) seen = seen == 1 ? 2 : -1;
    }
    for (const auto& [relative, content] : package) {
        const std::wstring copy = plan.BackupFolder + L"\\" + relative;
        EXPECT_EQ(copiedThenFlushed[copy], 2) << Narrow(relative);
        EXPECT_EQ(ReadFileBytes(copy), content) << Narrow(relative);
    }
    EXPECT_EQ(File(plan.BackupFolder + L"\\prog.exe").Attributes() & attr::kReadOnly, attr::kReadOnly);
    File(plan.BackupFolder + L"\\prog.exe").SetAttributes(0);
}

// The destination folder's listing is out of date by the time of the copy
// (another workstation changed the file meanwhile). Windows refuses the
// copy once, and the bits are then read again and cleared; Wine lets an
// administrator write the file at once. Either way the copy goes through.
TEST_F(Integration, OldVersionMadeReadOnlySystemAfterTheListingIsOverwrittenAllTheSame) {
    MakeBackup({{L"prog.exe", "old"}});
    MakePackage({{L"prog.exe", "new"}});
    const std::wstring old = plan.BackupFolder + L"\\prog.exe";
    op.onProgress = [&] {
        if (op.progressValue == 1) File(old).SetAttributes(attr::kReadOnly | attr::kSystem);
    };

    EXPECT_TRUE(IntegrateUpdate(plan, op).ok);

    EXPECT_EQ(ReadFileBytes(old), "new");
    File(old).SetAttributes(0);
}

TEST_F(Integration, TreeWithoutFilesCreatesItsFoldersWithoutASingleStep) {
    MakeBackup({{L"old.exe", "old"}});
    MakePackage({{L"a\\b\\", ""}, {L"c\\", ""}});

    EXPECT_TRUE(IntegrateUpdate(plan, op).ok);

    EXPECT_EQ(ReadTree(plan.BackupFolder),
              (Tree{{L"old.exe", "old"}, {L"a\\", "<dir>"}, {L"a\\b\\", "<dir>"}, {L"c\\", "<dir>"}}));
    EXPECT_EQ(op.progressValues, (std::vector<std::int32_t>{0, 0}));
    EXPECT_FALSE(op.progressVisible);
}

TEST_F(Integration, MissingFolderCopiesNothingAndFails) {
    struct Case {
        const char* name;
        bool package, backup;
    } cases[] = {{"no package", false, true}, {"no backup folder", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTreeIfAny(plan.TempFolder);
        DeleteTreeIfAny(plan.RunFolder);
        if (c.package) MakePackage({{L"prog.exe", "new"}});
        if (c.backup) MakeBackup({{L"prog.exe", "old"}});
        op.statusHistory.clear();
        op.progressValues.clear();
        op.progressVisible = true;  // shown by an earlier phase
        const IntegrationResult result = IntegrateUpdate(plan, op);
        EXPECT_FALSE(result.ok);

        EXPECT_EQ(op.statusHistory, (std::vector<std::wstring>{L"Integrazione Aggiornamento",
                                                                  L"Errore in Integrazione Aggiornamento"}));
        EXPECT_EQ(op.progressValues, std::vector<std::int32_t>{0});
        EXPECT_TRUE(op.progressVisible);  // neither prepared nor hidden
        EXPECT_FALSE(result.started);
        if (c.backup) {
            EXPECT_EQ(ReadFileBytes(plan.BackupFolder + L"\\prog.exe"), "old");
        } else {
            EXPECT_FALSE(IsFolder(plan.BackupFolder));
        }
    }
}

}  // namespace
