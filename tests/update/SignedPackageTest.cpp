// A program built with the vendor's key unpacks nothing the vendor did not
// sign for that name, and installs no package older than the last one it
// installed. The package lies in the scratch folder as a download leaves
// it; the server's phases stand in, everything else is real.
#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "LastInstalled.h"
#include "Process.h"
#include "PackageSignature.h"
#include "Recovery.h"
#include "TextFile.h"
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
