// A program built with a root unpacks nothing but the package the signed
// index names, byte for byte, and installs no package older than the last
// one it installed. The package lies in the scratch folder as a download leaves
// it; the server's phases stand in, everything else is real.
#include <gtest/gtest.h>

#include "AlreadyInstalled.h"
#include "Error.h"
#include "FileSystem.h"
#include "IndexRecords.h"
#include "InstalledList.h"
#include "LastInstalled.h"
#include "Process.h"
#include "PublicationTime.h"
#include "Recovery.h"
#include "RunKinds.h"
#include "Sha256.h"
#include "TextFile.h"
#include "Undo.h"
#include "UpdateProcedure.h"
#include "signing/SigningFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

// The server's index, as the run's start fetches it; the package already
// downloaded.
class Downloaded : public UpdatePhases {
public:
    explicit Downloaded(std::string index) : UpdatePhases(ftp_, true, DemoRoot()), index_(std::move(index)) {}
    SmallServerFile FetchServerFile(const std::wstring& name, std::uint64_t) override {
        SmallServerFile file;
        file.result = SmallServerFile::Result::Missing;
        if (name == kIndexFileName && !index_.empty()) {
            file.result = SmallServerFile::Result::Fetched;
            file.bytes = index_;
        }
        return file;
    }
    bool DownloadedPackageIsCurrent(const RunPlan&) override { return true; }
    bool ExtractPackage(const RunPlan& plan, Operator& op) override {
        extracted = true;
        return UpdatePhases::ExtractPackage(plan, op);
    }
    bool extracted = false;

private:
    FtpComponent ftp_;
    std::string index_;
};

class SignedPackage : public ::testing::Test {
public:  // the table of spoiled packages below works on the fixture
    void SetUp() override {
        PlaceArchiver(app.Path());
        plan = MakeRunPlan(app.Path(), product.Path(), L"AGGIORNA", RunStampNow());
        MakeTree(plan.MorvaFolder, {{L"Morva2000\\prog.exe", "old"}, {L"Archivi\\dati.dbf", "data"}});
        before = ReadTree(plan.MorvaFolder);
        MakeTree(packageTree.Path(), {{L"Morva2000\\prog.exe", "new"}});
        MakePackage(plan.PackagePath());
    }

    void MakePackage(const std::wstring& zip) {
        MakeTree(app / L"~Temp", {});
        RunProcessAndWait(L"\"" + plan.ArchiverPath() + L"\" a -r \"" + zip + L"\" \"" +
                              packageTree.Path().substr(0, 2) + L"\"",
                          SW_HIDE, packageTree.Path());
    }
    // The vendor's index naming the package at `zip` as `name`.
    void Publish(const std::wstring& zip, const std::wstring& name, PublicationTime when) {
        index = DemoIndex({zip, name, when});
    }
    Tree Scratch() const { return ReadTree(plan.TempFolder); }
    // The start (which reads the index, its question answered yes), then
    // the run; Restored when the start refused it.
    UpdateOutcome Run(Downloaded& phases, Operator& runOperator) {
        start = RecordingOperator();
        UpdateKind kind(L"");
        RunPlan started = plan;
        if (kind.Confirm(started, phases, start) != RunRefusal::None) return UpdateOutcome::Restored;
        RunLog log;
        return RunUpdate(started, kind, phases, runOperator, log);
    }
    UpdateOutcome Run(Downloaded& phases) { return Run(phases, op); }

    TempDir app{L"app"};
    TempDir product{L"prodotto"};
    TempDir packageTree{L"pacchetto"};
    std::string index;
    RunPlan plan;
    Tree before;
    RecordingOperator op;
    RecordingOperator start;  // the operator of the run's start
    const PublicationTime kJanuary = 1767225600;  // 2026-01-01
};

}  // namespace

TEST_F(SignedPackage, ASignedPackageIsInstalledAndRemembered) {
    Publish(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    Downloaded phases(index);

    EXPECT_EQ(Run(phases), UpdateOutcome::Updated);
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe"), "new");
    EXPECT_EQ(ReadLastInstalledRecord(plan.MorvaFolder).installed, kJanuary);
    // While the operator is asked, the status line says how old the index is.
    ASSERT_EQ(start.statusHistory.size(), 1u);
    EXPECT_EQ(start.statusHistory[0].rfind(L"Indice degli aggiornamenti firmato da Karvel il ", 0), 0u);
    EXPECT_NE(start.statusHistory[0].find(L" (0 ore fa), valido fino al "), std::wstring::npos);
}

// The record of the installed package is on the disk before the journal
// says the run is over. When it cannot be written the run stays open, the
// operator is told, and the next start writes it as it completes the run.
TEST_F(SignedPackage, ARecordThatCannotBeWrittenLeavesTheRunOpen) {
    Publish(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    Downloaded phases(index);
    // A folder where the record's temporary goes: the record cannot be written.
    const std::wstring temporary = SmallFileTemporary(LastInstalledPath(plan.MorvaFolder));
    MakeTree(temporary, {});

    EXPECT_EQ(Run(phases), UpdateOutcome::UpdatedNotRecorded);
    EXPECT_EQ(ClosingMessage(UpdateOutcome::UpdatedNotRecorded), L"Procedura terminata non correttamente");
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe"), "new");
    EXPECT_EQ(op.messages.size(), 1u);  // the error, with its path
    EXPECT_TRUE(FileSystem().FolderExists(plan.RunFolder));
    EXPECT_FALSE(ReadLastInstalledRecord(plan.MorvaFolder).installed);

    RemoveDirectoryW(temporary.c_str());
    RecordingOperator next;
    EXPECT_TRUE(RecoverPendingRuns(plan.MorvaFolder, plan.ArchiverPath(), next));
    EXPECT_EQ(ReadLastInstalledRecord(plan.MorvaFolder).installed, kJanuary);
    EXPECT_FALSE(FileSystem().FolderExists(plan.RunFolder));
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe"), "new");
}

TEST_F(SignedPackage, EveryDoubtfulPackageIsRefusedBeforeItsExtraction) {
    struct Case {
        const char* name;
        void (*spoil)(SignedPackage& t);
    } cases[] = {
        {"one byte changed after publishing",
         [](SignedPackage& t) {
             t.Publish(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             std::string bytes = ReadFileBytes(t.plan.PackagePath());
             bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
             WriteFileBytes(t.plan.PackagePath(), bytes);
         }},
        {"one byte more than the index says",
         [](SignedPackage& t) {
             t.Publish(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             WriteFileBytes(t.plan.PackagePath(), ReadFileBytes(t.plan.PackagePath()) + "x");
         }},
        {"another package's entry",
         [](SignedPackage& t) {
             const std::wstring other = t.app / L"altro.zip";
             WriteFileBytes(other, "another package");
             t.Publish(other, L"AGGIORNA.zip", t.kJanuary);
         }},
        {"older than the package installed last",
         [](SignedPackage& t) {
             t.Publish(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             WriteLastInstalled(t.plan.MorvaFolder, t.kJanuary + 86400);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's index is a first one.
        DeleteFileW((plan.MorvaFolder + kSeenVersionsFileName).c_str());
        DeleteTreeIfAny(plan.TempFolder);
        MakePackage(plan.PackagePath());
        WriteFileBytes(plan.PackagePath() + L".server", "size 1\r\nmodified 2\r\n");
        c.spoil(*this);
        RecordingOperator fresh;
        Downloaded phases(index);
        // What the start records of the index is no part of the run.
        before = ReadTree(plan.MorvaFolder);
        before.erase(kSeenVersionsFileName);

        EXPECT_EQ(Run(phases, fresh), UpdateOutcome::Restored);

        EXPECT_FALSE(phases.extracted);
        ASSERT_EQ(fresh.messages.size(), 1u);
        EXPECT_FALSE(fresh.messages[0].text.empty());
        Tree after = ReadTree(plan.MorvaFolder);
        after.erase(kSeenVersionsFileName);
        for (auto it = after.begin(); it != after.end();)
            it = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == L".log" ? after.erase(it)
                                                                                      : std::next(it);
        EXPECT_EQ(after, before);
        // Nothing of the refused package is left to be used again.
        EXPECT_TRUE(!IsFolder(plan.TempFolder) || Scratch().empty()) << Narrow(Scratch().begin()->first);
    }
}

// The same time as the last installed package is allowed: a failed run can
// be repeated with the same package.
TEST_F(SignedPackage, TheSamePackageAgainIsAllowed) {
    Publish(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    WriteLastInstalled(plan.MorvaFolder, kJanuary);
    Downloaded phases(index);
    EXPECT_EQ(Run(phases), UpdateOutcome::Updated);
}

// ---- a package installed already -------------------------------------------------------

namespace {

class Nobody : public RecordingOperator {
public:
    bool Attended() const override { return false; }
};

class InstalledAlready : public SignedPackage {
public:  // the table of changes below works on the fixture
    void SetUp() override {
        SignedPackage::SetUp();
        Publish(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
        entry.channel = kDefaultChannel;
        entry.package = L"AGGIORNA.zip";
        entry.published = kJanuary;
        entry.length = static_cast<std::int64_t>(ReadFileBytes(plan.PackagePath()).size());
        entry.sha256 = HashFile(plan.PackagePath());
        Downloaded phases(index);
        ASSERT_EQ(Run(phases), UpdateOutcome::Updated);
        list = InstalledListPathFor(plan.MorvaFolder + NewestListedArchive(plan.MorvaFolder));
    }

    ChannelEntry entry;  // what the index said of the package
    std::wstring list;
};

}  // namespace

// The list beside the archive keeps the indexed package's SHA-256; the
// package counts as installed only while the record, that list and every
// file it names agree with the index's entry.
TEST_F(InstalledAlready, OnlyWhileRecordListAndFilesAgree) {
    ASSERT_EQ(ReadInstalledListOf(plan.MorvaFolder + NewestListedArchive(plan.MorvaFolder))->packageSha256,
              HexOf(entry.sha256));
    const std::wstring prog = plan.MorvaFolder + L"Morva2000\\prog.exe";
    const std::wstring record = LastInstalledPath(plan.MorvaFolder);
    const std::string progBytes = ReadFileBytes(prog), listBytes = ReadFileBytes(list),
                      recordBytes = ReadFileBytes(record);
    struct Case {
        const char* what;
        void (*change)(InstalledAlready& t, ChannelEntry& e);
        bool installed;
    } cases[] = {
        {"as installed", [](InstalledAlready&, ChannelEntry&) {}, true},
        {"the name in other letters", [](InstalledAlready&, ChannelEntry& e) { e.package = L"aggiorna.ZIP"; }, true},
        {"another name", [](InstalledAlready&, ChannelEntry& e) { e.package = L"ALTRO.zip"; }, false},
        {"published later", [](InstalledAlready&, ChannelEntry& e) { ++e.published; }, false},
        {"another content", [](InstalledAlready&, ChannelEntry& e) { e.sha256[0] ^= 1; }, false},
        {"a product file changed by hand",
         [](InstalledAlready& t, ChannelEntry&) { WriteFileBytes(t.plan.MorvaFolder + L"Morva2000\\prog.exe", "nex"); },
         false},
        {"an installed file gone",
         [](InstalledAlready& t, ChannelEntry&) { FileSystem().DeleteFile(t.plan.MorvaFolder + L"Morva2000\\prog.exe", true); },
         false},
        {"no list", [](InstalledAlready& t, ChannelEntry&) { FileSystem().DeleteFile(t.list, true); }, false},
        {"a list from before the package's SHA-256",
         [](InstalledAlready& t, ChannelEntry&) {
             std::string text;
             for (const std::string& line : SplitLines(ReadFileBytes(t.list)))
                 if (line.rfind("sha256 ", 0) != 0 && line.rfind("root ", 0) != 0 && line.rfind("index ", 0) != 0 &&
                     line.rfind("archived ", 0) != 0)
                     text += (line.rfind("sorvane list ", 0) == 0 ? std::string("sorvane list 2") : line) + "\r\n";
             ASSERT_TRUE(ParseInstalledList(text));
             WriteFileBytes(t.list, text);
         },
         false},
        {"the package undone",
         [](InstalledAlready& t, ChannelEntry&) { RecordUndone(t.plan.MorvaFolder, {L"AGGIORNA.zip", t.kJanuary}); },
         false},
        {"a damaged record",
         [](InstalledAlready& t, ChannelEntry&) {
             WriteSmallFile(LastInstalledPath(t.plan.MorvaFolder), "2026-01-01\r\n", FILE_ATTRIBUTE_HIDDEN);
         },
         false},
        {"a newer package recorded",
         [](InstalledAlready& t, ChannelEntry&) { WriteLastInstalled(t.plan.MorvaFolder, t.kJanuary + 60); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelEntry changed = entry;
        c.change(*this, changed);
        EXPECT_EQ(IsAlreadyInstalled(plan.MorvaFolder, L"AGGIORNA.zip", changed), c.installed);
        WriteFileBytes(prog, progBytes);
        WriteFileBytes(list, listBytes);
        WriteSmallFile(record, recordBytes, FILE_ATTRIBUTE_HIDDEN);
    }
}

// The start's question: unattended, nothing is asked and the run ends with
// nothing touched; in the window the operator is asked, No by default, and
// Yes stands for the confirmation. A product changed by hand is an update.
TEST_F(InstalledAlready, TheStartAsksOrEndsTheRun) {
    const std::wstring confirmation = L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?";
    Downloaded phases(index);
    {
        Nobody nobody;
        UpdateKind kind(L"");
        RunPlan started = plan;
        EXPECT_EQ(kind.Confirm(started, phases, nobody), RunRefusal::AlreadyInstalled);
        EXPECT_TRUE(nobody.messages.empty());
        EXPECT_EQ(kind.AlreadyInstalledText(plan).rfind(L"gi\u00E0 aggiornato: AGGIORNA.zip", 0), 0u)
            << Narrow(kind.AlreadyInstalledText(plan));
    }
    for (const int answer : {IDNO, IDYES}) {
        RecordingOperator op;
        op.answers = {answer};
        UpdateKind kind(L"");
        RunPlan started = plan;
        EXPECT_EQ(kind.Confirm(started, phases, op), answer == IDYES ? RunRefusal::None : RunRefusal::AlreadyInstalled);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].text, AlreadyInstalledQuestion(L"AGGIORNA.zip", kJanuary));
        EXPECT_EQ(op.messages[0].buttons, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    }
    WriteFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe", "changed by hand");
    Nobody nobody;
    UpdateKind kind(L"");
    RunPlan started = plan;
    EXPECT_EQ(kind.Confirm(started, phases, nobody), RunRefusal::None);
    EXPECT_EQ(nobody.MessageTexts(), std::vector<std::wstring>{confirmation});
    {
        // The product as installed, another release in the index: an update.
        WriteFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe", "new");
        WriteFileBytes(app / L"nuovo.zip", "a newer package");
        Downloaded newer(DemoIndex({app / L"nuovo.zip", L"AGGIORNA.zip", kJanuary + 86400, 2}));
        RecordingOperator op;
        UpdateKind next(L"");
        RunPlan nextPlan = plan;
        EXPECT_EQ(next.Confirm(nextPlan, newer, op), RunRefusal::None);
        EXPECT_EQ(op.MessageTexts(), std::vector<std::wstring>{confirmation});
    }
}
