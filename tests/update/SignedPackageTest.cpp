// A program built with the vendor's key unpacks nothing the vendor did not
// sign for that name, and installs no package older than the last one it
// installed. The package lies in the scratch folder as a download leaves
// it; the server's phases stand in, everything else is real.
#include <gtest/gtest.h>

#include "AlreadyInstalled.h"
#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "LastInstalled.h"
#include "Process.h"
#include "PackageSignature.h"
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

class Downloaded : public UpdatePhases {
public:
    explicit Downloaded(const PublicKey& key) : UpdatePhases(ftp_, true, key) {}
    bool DownloadedPackageIsCurrent(const RunPlan&) override { return true; }
    bool ExtractPackage(const RunPlan& plan, Operator& op) override {
        extracted = true;
        return UpdatePhases::ExtractPackage(plan, op);
    }
    bool extracted = false;

private:
    FtpComponent ftp_;
};

class SignedPackage : public ::testing::Test {
public:  // the table of spoiled packages below works on the fixture
    void SetUp() override {
        PlaceArchiver(app.Path());
        key = ReadPrivateKeyFile(FixturePath(L"demo-private.key"));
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
    void Sign(const std::wstring& zip, const std::wstring& name, PublicationTime when) {
        SignPackage(key, zip, name, when);
    }
    Tree Scratch() const { return ReadTree(plan.TempFolder); }
    UpdateOutcome Run(Downloaded& phases) { return RunPackageUpdate(plan, phases, op); }

    TempDir app{L"app"};
    TempDir product{L"prodotto"};
    TempDir packageTree{L"pacchetto"};
    PrivateKey key;
    RunPlan plan;
    Tree before;
    RecordingOperator op;
    const PublicationTime kJanuary = 1767225600;  // 2026-01-01
};

}  // namespace

TEST_F(SignedPackage, ASignedPackageIsInstalledAndRemembered) {
    Sign(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    Downloaded phases(key.Public());

    EXPECT_EQ(Run(phases), UpdateOutcome::Updated);
    EXPECT_EQ(ReadFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe"), "new");
    EXPECT_EQ(ReadLastInstalledRecord(plan.MorvaFolder).installed, kJanuary);
}

// The record of the installed package is on the disk before the journal
// says the run is over. When it cannot be written the run stays open, the
// operator is told, and the next start writes it as it completes the run.
TEST_F(SignedPackage, ARecordThatCannotBeWrittenLeavesTheRunOpen) {
    Sign(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    Downloaded phases(key.Public());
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
        {"one byte changed after signing",
         [](SignedPackage& t) {
             t.Sign(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             std::string bytes = ReadFileBytes(t.plan.PackagePath());
             bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
             WriteFileBytes(t.plan.PackagePath(), bytes);
         }},
        {"no signature", [](SignedPackage&) {}},
        {"another package's signature",
         [](SignedPackage& t) {
             const std::wstring other = t.app / L"altro.zip";
             WriteFileBytes(other, "another package");
             t.Sign(other, L"AGGIORNA.zip", t.kJanuary);
             FileSystem().CopyFile(SignaturePathFor(other), SignaturePathFor(t.plan.PackagePath()));
         }},
        {"a truncated signature",
         [](SignedPackage& t) {
             t.Sign(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             const std::wstring sig = SignaturePathFor(t.plan.PackagePath());
             WriteFileBytes(sig, ReadFileBytes(sig).substr(0, 60));
         }},
        {"signed for another name",
         [](SignedPackage& t) { t.Sign(t.plan.PackagePath(), L"ALTRO.zip", t.kJanuary); }},
        {"published two days ahead of this computer's clock",
         [](SignedPackage& t) {
             t.Sign(t.plan.PackagePath(), L"AGGIORNA.zip", CurrentPublicationTime() + 2 * 86400);
         }},
        {"published in the year 10000",
         [](SignedPackage& t) {
             t.Sign(t.plan.PackagePath(), L"AGGIORNA.zip", kLastPublicationTime + 1);
         }},
        {"older than the package installed last",
         [](SignedPackage& t) {
             t.Sign(t.plan.PackagePath(), L"AGGIORNA.zip", t.kJanuary);
             WriteLastInstalled(t.plan.MorvaFolder, t.kJanuary + 86400);
             t.before = ReadTree(t.plan.MorvaFolder);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTreeIfAny(plan.TempFolder);
        MakePackage(plan.PackagePath());
        WriteFileBytes(plan.PackagePath() + L".server", "size 1\r\nmodified 2\r\n");
        c.spoil(*this);
        RecordingOperator fresh;
        Downloaded phases(key.Public());

        EXPECT_EQ(RunPackageUpdate(plan, phases, fresh), UpdateOutcome::Restored);

        EXPECT_FALSE(phases.extracted);
        ASSERT_EQ(fresh.messages.size(), 1u);
        EXPECT_FALSE(fresh.messages[0].text.empty());
        Tree after = ReadTree(plan.MorvaFolder);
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
    Sign(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
    WriteLastInstalled(plan.MorvaFolder, kJanuary);
    Downloaded phases(key.Public());
    EXPECT_EQ(Run(phases), UpdateOutcome::Updated);
}

// ---- a package installed already -------------------------------------------------------

namespace {

// The server's .sig, as the run's start fetches it.
class Served : public Downloaded {
public:
    Served(const PublicKey& key, std::string sig) : Downloaded(key), sig_(std::move(sig)) {}
    std::optional<std::string> FetchSignature(const RunPlan&) override { return sig_; }

private:
    std::string sig_;
};

class Nobody : public RecordingOperator {
public:
    bool Attended() const override { return false; }
};

class InstalledAlready : public SignedPackage {
public:  // the table of changes below works on the fixture
    void SetUp() override {
        SignedPackage::SetUp();
        Sign(plan.PackagePath(), L"AGGIORNA.zip", kJanuary);
        sig = ReadFileBytes(SignaturePathFor(plan.PackagePath()));
        Downloaded phases(key.Public());
        ASSERT_EQ(Run(phases), UpdateOutcome::Updated);
        statement = *VerifiedStatement(sig, key.Public());
        list = InstalledListPathFor(plan.MorvaFolder + NewestListedArchive(plan.MorvaFolder));
    }

    std::string sig;
    Statement statement;
    std::wstring list;
};

}  // namespace

// The list beside the archive keeps the signed package's SHA-256; the
// package counts as installed only while the record, that list and every
// file it names agree with the statement.
TEST_F(InstalledAlready, OnlyWhileRecordListAndFilesAgree) {
    ASSERT_EQ(ReadInstalledListOf(plan.MorvaFolder + NewestListedArchive(plan.MorvaFolder))->packageSha256,
              HexOf(statement.packageHash));
    const std::wstring prog = plan.MorvaFolder + L"Morva2000\\prog.exe";
    const std::wstring record = LastInstalledPath(plan.MorvaFolder);
    const std::string progBytes = ReadFileBytes(prog), listBytes = ReadFileBytes(list),
                      recordBytes = ReadFileBytes(record);
    struct Case {
        const char* what;
        void (*change)(InstalledAlready& t, Statement& s);
        bool installed;
    } cases[] = {
        {"as installed", [](InstalledAlready&, Statement&) {}, true},
        {"the name in other letters", [](InstalledAlready&, Statement& s) { s.nameUtf8 = "aggiorna.ZIP"; }, true},
        {"another name", [](InstalledAlready&, Statement& s) { s.nameUtf8 = "ALTRO.zip"; }, false},
        {"published later", [](InstalledAlready&, Statement& s) { ++s.published; }, false},
        {"another content", [](InstalledAlready&, Statement& s) { s.packageHash[0] ^= 1; }, false},
        {"a product file changed by hand",
         [](InstalledAlready& t, Statement&) { WriteFileBytes(t.plan.MorvaFolder + L"Morva2000\\prog.exe", "nex"); },
         false},
        {"an installed file gone",
         [](InstalledAlready& t, Statement&) { FileSystem().DeleteFile(t.plan.MorvaFolder + L"Morva2000\\prog.exe", true); },
         false},
        {"no list", [](InstalledAlready& t, Statement&) { FileSystem().DeleteFile(t.list, true); }, false},
        {"a list from before the package's SHA-256",
         [](InstalledAlready& t, Statement&) {
             std::string text = ReadFileBytes(t.list);
             text.replace(text.find("sorvane list 3"), 14, "sorvane list 2");
             const size_t sha = text.find("sha256 ");
             text.erase(sha, text.find("\r\n", sha) + 2 - sha);
             ASSERT_TRUE(ParseInstalledList(text));
             WriteFileBytes(t.list, text);
         },
         false},
        {"the package undone",
         [](InstalledAlready& t, Statement&) { RecordUndone(t.plan.MorvaFolder, {L"AGGIORNA.zip", t.kJanuary}); },
         false},
        {"a damaged record",
         [](InstalledAlready& t, Statement&) {
             WriteSmallFile(LastInstalledPath(t.plan.MorvaFolder), "2026-01-01\r\n", FILE_ATTRIBUTE_HIDDEN);
         },
         false},
        {"a newer package recorded",
         [](InstalledAlready& t, Statement&) { WriteLastInstalled(t.plan.MorvaFolder, t.kJanuary + 60); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Statement changed = statement;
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
    Served phases(key.Public(), sig);
    {
        Nobody nobody;
        UpdateKind kind(L"");
        EXPECT_EQ(kind.Confirm(plan, phases, nobody), RunRefusal::AlreadyInstalled);
        EXPECT_TRUE(nobody.messages.empty());
        EXPECT_EQ(kind.AlreadyInstalledText(plan).rfind(L"gi\u00E0 aggiornato: AGGIORNA.zip", 0), 0u)
            << Narrow(kind.AlreadyInstalledText(plan));
    }
    for (const int answer : {IDNO, IDYES}) {
        RecordingOperator op;
        op.answers = {answer};
        UpdateKind kind(L"");
        EXPECT_EQ(kind.Confirm(plan, phases, op), answer == IDYES ? RunRefusal::None : RunRefusal::AlreadyInstalled);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].text, AlreadyInstalledQuestion(L"AGGIORNA.zip", kJanuary));
        EXPECT_EQ(op.messages[0].buttons, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    }
    {
        Served noSig(key.Public(), "");
        RecordingOperator op;
        UpdateKind kind(L"");
        EXPECT_EQ(kind.Confirm(plan, noSig, op), RunRefusal::None);
        EXPECT_EQ(op.MessageTexts(), std::vector<std::wstring>{confirmation});
    }
    WriteFileBytes(plan.MorvaFolder + L"Morva2000\\prog.exe", "changed by hand");
    Nobody nobody;
    UpdateKind kind(L"");
    EXPECT_EQ(kind.Confirm(plan, phases, nobody), RunRefusal::None);
    EXPECT_EQ(nobody.MessageTexts(), std::vector<std::wstring>{confirmation});
}
