// What the program keeps in the product folder to know the product and the
// order of its runs, on real files: the identity made once and recognised
// under any letter, the counter never lowered, the most recent update told by
// numbers, and a rollback that removes only the added files it installed.
#include <gtest/gtest.h>

#include "AddedFiles.h"
#include "Error.h"
#include "FileSystem.h"
#include "IndexRecords.h"
#include "InstalledList.h"
#include "Journal.h"
#include "ProductRecords.h"
#include "Recovery.h"
#include "RunHistory.h"
#include "RunEnd.h"
#include "Sha256.h"
#include "Undo.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::wstring Slash(const TempDir& dir) { return dir.Path() + L"\\"; }

}  // namespace

TEST(ProductRecords, TheIdentityIsMadeOnceAndADamagedRecordIsAnError) {
    TempDir product(L"prodotto");
    EXPECT_FALSE(ReadProductIdentity(Slash(product)));
    const std::wstring identity = EnsureProductIdentity(Slash(product));
    EXPECT_TRUE(IsIdentityText(Narrow(identity)));
    EXPECT_EQ(EnsureProductIdentity(Slash(product)), identity);
    EXPECT_TRUE(GetFileAttributesW((product / kProductIdentityFileName).c_str()) & FILE_ATTRIBUTE_HIDDEN);

    for (const char* damaged : {"", "Q:\\\r\n", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDEF\r\n"}) {
        SCOPED_TRACE(damaged);
        WriteFileBytes(product / kProductIdentityFileName, damaged);
        EXPECT_THROW(ReadProductIdentity(Slash(product)), RuntimeError);
        EXPECT_THROW(EnsureProductIdentity(Slash(product)), RuntimeError);
    }
}

TEST(ProductRecords, TheCounterIsNeverLoweredAndADamagedOneIsAnError) {
    TempDir product(L"prodotto");
    EXPECT_EQ(ReadSequence(Slash(product)), 0u);
    EXPECT_EQ(NextRunOrder(Slash(product)).sequence, 1u);
    RaiseSequence(Slash(product), 3);
    RaiseSequence(Slash(product), 2);  // a run that began before the third ended later
    EXPECT_EQ(ReadSequence(Slash(product)), 3u);
    const RunOrder next = NextRunOrder(Slash(product));
    EXPECT_EQ(next.sequence, 4u);
    EXPECT_EQ(next.product, *ReadProductIdentity(Slash(product)));
    EXPECT_TRUE(IsUtcText(next.utc));

    for (const char* damaged : {"0\r\n", "tre\r\n", "3", "-3\r\n"}) {
        SCOPED_TRACE(damaged);
        WriteFileBytes(product / kSequenceFileName, damaged);
        EXPECT_THROW(ReadSequence(Slash(product)), RuntimeError);
        EXPECT_THROW(RaiseSequence(Slash(product), 9), RuntimeError);
    }
}

// A journal names its product by identity: another letter for the same
// folder is the same product, another folder is not, whatever its spelling.
TEST(ProductRecords, AJournalIsOfThisProductByIdentityNotBySpelling) {
    TempDir product(L"prodotto");
    const std::wstring identity = EnsureProductIdentity(Slash(product));
    JournalState numbered;
    numbered.product = L"Q:\\";
    numbered.order = {identity, 1, "2026-12-13T10:00:00Z"};
    EXPECT_TRUE(IsOfThisProduct(numbered, Slash(product)));

    JournalState another = numbered;
    another.product = Slash(product);
    another.order.product = L"ffffffffffffffffffffffffffffffff";
    EXPECT_FALSE(IsOfThisProduct(another, Slash(product)));

    // Journals from before identities, and a folder that lost its record,
    // go by spelling.
    JournalState old;
    old.product = Slash(product);
    EXPECT_TRUE(IsOfThisProduct(old, Slash(product)));
    old.product = L"Q:\\";
    EXPECT_FALSE(IsOfThisProduct(old, Slash(product)));
    DeleteFileW((product / kProductIdentityFileName).c_str());
    EXPECT_FALSE(IsOfThisProduct(numbered, Slash(product)));
    numbered.product = Slash(product);
    EXPECT_TRUE(IsOfThisProduct(numbered, Slash(product)));
}

// The most recent update is the one with the highest number; a list without
// one (from before numbers) ranks below every numbered one, by its stamp; a
// failed run (no list) never counts.
TEST(ProductRecords, TheMostRecentUpdateIsTheHighestNumber) {
    TempDir product(L"prodotto");
    auto list = [&](const std::wstring& stamp, std::uint64_t number) {
        InstalledList l;
        l.package = L"AGGIORNA.zip";
        if (number) l.order = {L"0123456789abcdef0123456789abcdef", number, "2026-12-13T10:00:00Z"};
        WriteFileBytes(product / (stamp + L".zip"), "archive");
        WriteFileBytes(product / (stamp + L".txt"), InstalledListText(l));
    };
    list(L"Morva_2026-12-13_15-00-00", 0);  // before numbers, the latest clock
    list(L"Morva_2026-12-13_14-00-00", 1);
    list(L"Morva_2026-12-13_09-00-00", 2);  // a workstation five hours behind
    WriteFileBytes(product / L"Morva_2026-12-13_23-00-00.zip", "a failed run's");
    const struct {
        const wchar_t* archive;
        const wchar_t* newer;
    } cases[] = {
        {L"Morva_2026-12-13_09-00-00.zip", L""},
        {L"Morva_2026-12-13_14-00-00.zip", L"Morva_2026-12-13_09-00-00.zip"},
        {L"Morva_2026-12-13_15-00-00.zip", L"Morva_2026-12-13_09-00-00.zip"},
        {L"Morva_2026-12-13_23-00-00.zip", L"Morva_2026-12-13_09-00-00.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(NewerUpdateThan(Slash(product), c.archive), c.newer) << Narrow(c.archive);

    // Among lists from before numbers, the stamps still decide.
    TempDir old(L"vecchio");
    for (const wchar_t* stamp : {L"Morva_2026-01-01_00-00-00", L"Morva_2026-02-01_00-00-00"}) {
        WriteFileBytes(old / (std::wstring(stamp) + L".zip"), "archive");
        WriteFileBytes(old / (std::wstring(stamp) + L".txt"), "sorvane list 1\r\nkind update\r\npackage A.zip\r\n");
    }
    EXPECT_EQ(NewerUpdateThan(Slash(old), L"Morva_2026-01-01_00-00-00.zip"), L"Morva_2026-02-01_00-00-00.zip");
    EXPECT_EQ(NewerUpdateThan(Slash(old), L"Morva_2026-02-01_00-00-00.zip"), L"");
}

// The records' floor: what the lists beside the archives and the journals
// of the run folders show. Deleting a record, or putting back an older one,
// lowers neither the next run's number nor the versions seen; a publication
// time further ahead than a day from now is no measure.
TEST(ProductRecords, TheListsAndJournalsKeepWhatADeletedRecordForgot) {
    TempDir product(L"prodotto");
    const PublicationTime now = CurrentPublicationTime(), day = 24 * 60 * 60;
    const Sha256 digest{};
    auto list = [&](const std::wstring& stamp, std::uint64_t number, std::optional<PublicationTime> published,
                    std::optional<SeenVersions> versions) {
        InstalledList l;
        l.package = L"AGGIORNA.zip";
        l.published = published;
        l.order = {L"0123456789abcdef0123456789abcdef", number, "2026-12-13T10:00:00Z"};
        l.versions = versions;
        l.installed = {{L"Morva2000\\prog.exe", 8, std::string(64, 'a')}};
        WriteFileBytes(product / (stamp + L".txt"), InstalledListText(l));
    };
    list(L"Morva_2026-12-10_10-00-00", 3, now - 10 * day, SeenVersions{1, SeenIndex{5, now - 10 * day, digest}});
    list(L"Morva_2026-12-11_10-00-00", 5, now - 2 * day, SeenVersions{2, SeenIndex{1, now - 2 * day, digest}});
    // Far ahead: its time counts for nothing, its number as any.
    list(L"Morva_2026-12-12_10-00-00", 4, now + 3 * day, std::nullopt);
    // Not a list: another name, or not one this program wrote.
    list(L"Morva_2026-12-12_10-00-00 (2)", 50, now, SeenVersions{9, std::nullopt});
    WriteFileBytes(product / L"Morva_2026-12-14_10-00-00.txt", "sorvane list 4\r\nsequence 60\r\n");

    RunHistory history = ReadRunHistory(Slash(product), now);
    EXPECT_EQ(history.sequence, 5u);
    EXPECT_EQ(history.published, std::optional<PublicationTime>(now - 2 * day));
    ASSERT_TRUE(history.versions && history.versions->index);
    EXPECT_EQ(history.versions->root, 2u);  // a later root, whatever its index's version
    EXPECT_EQ(history.versions->index->version, 1u);

    // An interrupted run's journal holds its number too.
    RunPlan plan = MakeRunPlan(product.Path(), Slash(product), L"AGGIORNA", L"Morva_2026-12-15_10-00-00");
    {
        JournalInputs inputs;
        inputs.package = plan.PackageName;
        WriteFileBytes(product / kSequenceFileName, "6\r\n");
        Journal::Begin(plan, inputs);
    }
    EXPECT_EQ(ReadRunHistory(Slash(product), now).sequence, 7u);

    // The counter: one above the record, the lists and the journals.
    EXPECT_EQ(NextRunOrder(Slash(product)).sequence, 8u);
    DeleteFileW((product / kSequenceFileName).c_str());
    EXPECT_EQ(NextRunOrder(Slash(product)).sequence, 8u);
    RaiseSequence(Slash(product), 20);
    EXPECT_EQ(NextRunOrder(Slash(product)).sequence, 21u);

    // The versions: the record's when it is the later, else the lists'.
    EXPECT_EQ(HighestSeenVersions(Slash(product), history).root, 2u);
    RecordAcceptedIndex(Slash(product), 2, SeenIndex{4, now, digest}, false);
    EXPECT_EQ(HighestSeenVersions(Slash(product), history).index->version, 4u);
    RecordAcceptedIndex(Slash(product), 3, SeenIndex{1, now, digest}, true);
    EXPECT_EQ(HighestSeenVersions(Slash(product), history).root, 3u);
    WriteFileBytes(SeenVersionsPath(Slash(product)), "damaged");
    EXPECT_EQ(HighestSeenVersions(Slash(product), history).root, 2u);
    DeleteFileW(SeenVersionsPath(Slash(product)).c_str());
    EXPECT_EQ(HighestSeenVersions(Slash(product), history).root, 2u);

    EXPECT_TRUE(IsLater({2, std::nullopt}, {1, SeenIndex{9, now, digest}}));
    EXPECT_TRUE(IsLater({1, SeenIndex{10, now, digest}}, {1, SeenIndex{9, now, digest}}));
    EXPECT_TRUE(IsLater({1, SeenIndex{1, now, digest}}, {1, std::nullopt}));
    EXPECT_FALSE(IsLater({1, SeenIndex{9, now, digest}}, {1, SeenIndex{9, now, digest}}));
    EXPECT_FALSE(IsLater({1, std::nullopt}, {1, std::nullopt}));
}

namespace {

// The bulk moves, real, but the rebuild from the archive left out: the
// backup folder already holds exactly the old files here.
class NoRebuild : public ClosingMoves {
public:
    bool RebuildBackupFromArchive(const std::wstring&, const std::wstring&, const std::wstring&) override {
        return true;
    }
};

}  // namespace

// A rollback once the closing move had begun removes an added file only
// where it holds what the run installed; a colleague's file saved at such a
// path stays, and the operator and the log are told.
TEST(ProductRecords, ARollbackRemovesOnlyTheAddedFilesItInstalled) {
    TempDir app(L"app");
    TempDir product(L"prodotto");
    const RunPlan plan = MakeRunPlan(app.Path(), Slash(product), L"AGGIORNA", L"Morva_2026-12-13_10-00-00");
    MakeTree(product.Path(), {{L"Archivi\\dati.dbf", "data"}});
    JournalInputs inputs;
    inputs.package = plan.PackageName;
    Journal journal = Journal::Begin(plan, inputs);
    for (Step step : {Step::MovingAside, Step::ArchiveWritten, Step::ArchiveVerified, Step::IntegrationBegun})
        journal.Record(step);
    // Half way through the closing move: the new prog and one added file are
    // in; a colleague saved a file of his own at the other added path.
    MakeTree(product.Path(), {{L"Morva2000\\prog.exe", "new prog"},
                              {L"Morva2000\\nuovo\\extra.dll", "added"},
                              {L"Morva2000\\altro.dll", "a colleague's own"}});
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe", "old prog"}});
    WriteFileBytes(plan.RunFolder + L"\\added.txt",
                   "D Morva2000\\nuovo\r\nF Morva2000\\nuovo\\extra.dll\r\nF Morva2000\\altro.dll\r\n");
    InstalledList installed;
    installed.package = plan.PackageName;
    installed.order = journal.Order();
    auto hash = [](const std::string& text) {
        TempDir scratch(L"h");
        WriteFileBytes(scratch / L"f", text);
        return HexOf(HashFile(scratch / L"f"));
    };
    installed.installed = {{L"Morva2000\\prog.exe", 8, hash("new prog")},
                           {L"Morva2000\\nuovo\\extra.dll", 5, hash("added")},
                           {L"Morva2000\\altro.dll", 7, hash("package")}};
    WriteFileBytes(plan.RunFolder + L"\\installed.txt", InstalledListText(installed));
    journal.Record(Step::FinalizeMove);

    RecordingOperator op;
    RunLog log(app / L"run.log");
    NoRebuild moves;
    EXPECT_EQ(RollBack(journal, {plan.MorvaFolder, plan.ArchiverPath(), moves, op, log}), UpdateOutcome::Restored);
    EXPECT_EQ(ReadTree(product.Path()),
              (std::map<std::wstring, std::string>{{L"Archivi\\", "<dir>"}, {L"Archivi\\dati.dbf", "data"}, {L"Morva2000\\", "<dir>"},
                    {L"Morva2000\\altro.dll", "a colleague's own"}, {L"Morva2000\\prog.exe", "old prog"}}));
    ASSERT_EQ(op.MessageTexts().size(), 1u);
    EXPECT_EQ(op.MessageTexts()[0], KeptAddedFilesText({L"Morva2000\\altro.dll"}));
    log.Flush();
    EXPECT_NE(ReadFileBytes(app / L"run.log").find("non tolto, contenuto diverso da quello installato: Morva2000\\altro.dll"),
              std::string::npos);
}
