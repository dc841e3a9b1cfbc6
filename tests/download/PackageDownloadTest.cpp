// The server check and the package download against a real loopback FTP
// server.
#include <gtest/gtest.h>

#include <algorithm>

#include "DownloadProgress.h"
#include "PackageDownload.h"
#include "UpdateProcedure.h"
#include "Error.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kReceiving[] = L"Ricezione File di Aggiornamento da Server FTP di Karvel";
const wchar_t kReceiveError[] =
    L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel";
const wchar_t kNotOnServer[] = L"File di Aggiornamento non trovato nel Server FTP";

std::string Package(size_t size) {
    std::string bytes(size, '\0');
    unsigned value = 11;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 24);
    }
    return bytes;
}

class Download : public ::testing::Test {
protected:
    // Logs in to a server with `behaviour` as the start does; the plan names
    // the package as the derivation would.
    void Load(FtpBehaviour behaviour = {}, const std::wstring& package = L"AGGIORNA.zip") {
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
        ServerFileList files;
        connected = ConnectAndListServer(ftp, server->Host(), files);
        ASSERT_TRUE(connected);
        plan = MakeRunPlan(appDir.Path(), L"Q:", L"AGGIORNA", RunStampNow());
        plan.PackageName = package;
    }

    // The scratch folder, without the record of the server's size and time
    // that goes beside a downloaded package.
    std::map<std::wstring, std::string> Scratch() const {
        auto tree = ReadTree(plan.TempFolder);
        tree.erase(L"AGGIORNA.zip.server");
        return tree;
    }

    const std::string package = Package(3 * 1024 * 1024 + 5);
    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    RecordingOperator op;
    std::unique_ptr<FtpServer> server;
    FtpComponent ftp;
    bool connected = false;
    RunPlan plan;
};

}  // namespace

TEST_F(Download, PackageArrivesInTheScratchFolderAndTheBarFollowsToTheEnd) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    FtpBehaviour slow;
    slow.bytesPerSecond = 1024 * 1024;  // the server pauses midway: several events
    Load(slow);

    ASSERT_TRUE(AccessFtpServer(ftp, connected, plan, op));
    EXPECT_TRUE(op.messages.empty());
    ASSERT_TRUE(DownloadPackage(ftp, plan, op));

    EXPECT_EQ(Scratch(), (std::map<std::wstring, std::string>{{L"AGGIORNA.zip", package}}));
    const auto size = static_cast<std::int32_t>(package.size());
    EXPECT_EQ(op.progressMax, size);
    ASSERT_GE(op.progressValues.size(), 3u);
    EXPECT_TRUE(std::is_sorted(op.progressValues.begin(), op.progressValues.end()));
    EXPECT_EQ(op.progressValues.back(), size);
    // Shown for the download, hidden after it.
    EXPECT_EQ(op.visibilityChanges, (std::vector<bool>{true, false}));
    EXPECT_FALSE(op.progressVisible);
    EXPECT_EQ(op.statusHistory.back(), kReceiving);
}

TEST_F(Download, PackageGoneFromTheServerSinceLoadGivesTheMessage) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());

    EXPECT_FALSE(AccessFtpServer(ftp, connected, plan, op));
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].text, kNotOnServer);
    EXPECT_EQ(op.messages[0].buttons, static_cast<UINT>(MB_OK));
    EXPECT_EQ(op.status, L"Accesso a Server FTP di Karvel");

    // Without the login of the start there is no question and no message.
    EXPECT_FALSE(AccessFtpServer(ftp, false, plan, op));
    EXPECT_EQ(op.messages.size(), 1u);
}

// A server that answers the package's SIZE or MDTM with nonsense fails the
// download as a download fails: the status line, no message box.
TEST_F(Download, NonsenseAboutThePackageFailsAsTheDownloadDoes) {
    plan = MakeRunPlan(appDir.Path(), L"Q:", L"AGGIORNA", RunStampNow());
    for (const char* scenario : {"size_no_number", "mdtm_no_time"}) {
        SCOPED_TRACE(scenario);
        BadFtpServer bad(scenario);
        FtpComponent plain;
        plain.Host = bad.Host();
        plain.UserName = kFtpUserName;
        plain.Password = kFtpPassword;
        plain.Tls.required = false;  // the misbehaving server speaks plain FTP only
        ASSERT_NO_THROW(plain.Connect());
        RecordingOperator seen;
        EXPECT_FALSE(DownloadPackage(plain, plan, seen));
        EXPECT_EQ(seen.status.rfind(kReceiveError + std::wstring(L": "), 0), 0u) << seen.status;
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(ReadTree(plan.TempFolder).empty());
    }
}

// Why a download failed reaches the status line in a few words and the run
// log in full: the sizes that disagree, the server's reply.
TEST_F(Download, TheReasonOfAFailedDownloadIsKept) {
    struct Case {
        const char* name;
        std::string onServer;  // empty: gone from the server after the check
        std::wstring status;   // after kReceiveError and ": "
        std::wstring note;     // a part of the log's line
    };
    const std::string half = package.substr(0, package.size() / 2);
    const std::wstring signedSize = std::to_wstring(package.size());
    const Case cases[] = {
        {"an older package than the index's", Package(1000), L"il server annuncia una dimensione diversa da quella firmata",
         L"motivo: Dimensione annunciata 1000, firmata " + signedSize + L": AGGIORNA.zip"},
        {"a package uploaded half", half, L"il server annuncia una dimensione diversa da quella firmata",
         L"motivo: Dimensione annunciata " + std::to_wstring(half.size()) + L", firmata " + signedSize},
        {"the package gone since the server check", "", L"scaricamento rifiutato dal server (550)",
         L"motivo: Il server FTP ha risposto a RETR AGGIORNA.zip: "},
    };
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    PackageChecks checks;
    // The index gives the package's length: the one just put on the server.
    checks.expectedLength = static_cast<long long>(package.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onServer.empty())
            DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
        else
            WriteFileBytes(serverRoot / L"AGGIORNA.zip", c.onServer);
        RecordingOperator seen;
        EXPECT_FALSE(DownloadPackage(ftp, plan, seen, checks));
        EXPECT_EQ(seen.status, kReceiveError + std::wstring(L": ") + c.status);
        ASSERT_EQ(seen.notes.size(), 1u);
        EXPECT_NE(seen.notes[0].find(c.note), std::wstring::npos) << seen.notes[0];
        EXPECT_TRUE(seen.messages.empty());
    }
}

TEST_F(Download, CutTransferReportsTheErrorAndLeavesNoPackage) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    FtpBehaviour dropping;
    dropping.dropAfterBytes = 1024 * 1024;
    Load(dropping);
    ftp.ResumeAttempts = 0;  // resuming has tests of its own

    EXPECT_FALSE(DownloadPackage(ftp, plan, op));
    EXPECT_EQ(op.status.rfind(kReceiveError + std::wstring(L": "), 0), 0u) << op.status;
    EXPECT_FALSE(op.progressVisible);
    // Nothing under the package's name, so the next run downloads again;
    // what arrived waits, out of the scratch folder, for that run to resume.
    EXPECT_TRUE(Scratch().empty());
    EXPECT_FALSE(HasDownloadedPackage(plan));
    EXPECT_EQ(ReadFileBytes(PartialDownloadFolder(plan) + L"\\AGGIORNA.zip.part"), package.substr(0, 1024 * 1024));
}

TEST_F(Download, LeftoverScratchFolderGoesBeforeTheDownload) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    const std::wstring stale = plan.TempFolder + L"\\ALTRO.zip";
    const std::wstring oldProgram = plan.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe";
    MakeTree(plan.TempFolder, {{L"ALTRO.zip", "old package"},
                                {L"UpdatingUnzipped\\Morva2000\\prog.exe", "old"},
                                {L"CheckSavingUnzipped\\Archivi\\dati.dbf", "old"}});
    SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(oldProgram.c_str(), FILE_ATTRIBUTE_READONLY);
    bool goneBeforeDownload = false;
    op.onProgress = [&] {
        if (op.progressValues.size() == 1)
            goneBeforeDownload = !IsFile(stale) && !IsFolder(plan.UpdatingUnzippedFolder);
    };

    ASSERT_TRUE(DownloadPackage(ftp, plan, op));
    EXPECT_TRUE(goneBeforeDownload);
    EXPECT_EQ(Scratch(), (std::map<std::wstring, std::string>{{L"AGGIORNA.zip", package}}));
}

// A server that tells the size only at the end: no SIZE command, and the
// package lies outside the folder it lists.
TEST_F(Download, BarWaitsForTheSizeThenMovesToTheEnd) {
    MakeTree(serverRoot.Path(), {{L"sub\\AGGIORNA.zip", package}});
    FtpBehaviour silentOnSize;
    silentOnSize.refuseSize = true;
    silentOnSize.bytesPerSecond = 1024 * 1024;
    Load(silentOnSize, L"sub/AGGIORNA.zip");
    const std::int32_t rangeBefore = op.progressMax;

    ASSERT_TRUE(DownloadPackage(ftp, plan, op));
    const auto size = static_cast<std::int32_t>(package.size());
    // The transfer took several progress events (a paced server), but the
    // bar moved only once the size was known: at the end.
    EXPECT_NE(rangeBefore, size);
    EXPECT_EQ(op.progressMax, size);
    EXPECT_EQ(op.progressValues, std::vector<std::int32_t>{size});
    EXPECT_EQ(ReadFileBytes(plan.TempFolder + L"\\AGGIORNA.zip"), package);
}

namespace {

// One progress event as a transfer reports it: which file, its size so far
// (0 until known) and the bytes so far.
struct Event {
    std::uint64_t transfer;
    long long size, bytes;
};

// Reports the events it is given, one for each progress event. The
// component itself never reports a negative size.
struct ScriptedTransfer {
    Event now{1, 0, 0};
    bool failOnPosition = false;
    int sizeAsked = 0;

    std::uint64_t TransferNumber() const { return now.transfer; }
    long long TransferSize() {
        ++sizeAsked;
        return now.size;
    }
    long long BytesTransferred() const {
        if (failOnPosition) ThrowError(ERROR_INVALID_PARAMETER, L"posizione");
        return now.bytes;
    }
};

// What the bar was told, in order: "r<max>" for a range, "<value>" for a position.
struct BarTrace : RecordingOperator {
    std::vector<std::string> told;
    void SetProgressRange(std::int32_t max) override {
        RecordingOperator::SetProgressRange(max);
        told.push_back("r" + std::to_string(max));
    }
    void SetProgressValue(std::int32_t value) override {
        RecordingOperator::SetProgressValue(value);
        told.push_back(std::to_string(value));
    }
};

}  // namespace

// The bar across the files of one download phase: each file is followed on
// its own, whatever was fetched before it.
TEST(DownloadProgress, EachFileIsFollowedOnItsOwn) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"a small file, then the package",
         {{1, 143, 143}, {2, 1000, 0}, {2, 1000, 400}, {2, 1000, 1000}},
         {"r143", "143", "0", "r1000", "0", "400", "1000"}},
        {"a package resumed from an earlier run starts where its part ended",
         {{1, 143, 143}, {2, 1000, 600}, {2, 1000, 800}, {2, 1000, 1000}},
         {"r143", "143", "0", "r1000", "600", "800", "1000"}},
        {"a resumed part that was not the package's beginning, then the package from its start",
         {{1, 143, 143}, {2, 1000, 600}, {2, 1000, 1000}, {3, 1000, 0}, {3, 1000, 500}, {3, 1000, 1000}},
         {"r143", "143", "0", "r1000", "600", "1000", "0", "r1000", "0", "500", "1000"}},
        {"size 0 at the first events: the bar waits, then keeps the first size given",
         {{1, 0, 100}, {1, 0, 200}, {1, 300, 300}, {1, 999, 300}},
         {"r300", "300", "300"}},
        {"the size comes late after another file: the bar is empty until then",
         {{1, 143, 143}, {2, 0, 500}, {2, 0, 900}, {2, 1000, 1000}},
         {"r143", "143", "0", "r1000", "1000"}},
        {"a negative size holds the bar for that file only",
         {{1, -7, 100}, {1, 500, 200}, {2, 500, 250}},
         {"r500", "250"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarTrace op;
        DownloadBar bar(op);
        ScriptedTransfer transfer;
        for (const Event& event : c.events) {
            transfer.now = event;
            bar.Follow(transfer);
        }
        EXPECT_EQ(op.told, c.told);
    }
}

TEST(DownloadProgress, NegativeSizeIsKeptAndTheBarNeverMoves) {
    RecordingOperator op;
    DownloadBar bar(op);
    ScriptedTransfer transfer{{1, -7, 100}};
    for (int event = 0; event < 3; ++event) {
        bar.Follow(transfer);
        transfer.now.size = 500;
    }

    EXPECT_EQ(bar.Size(), -7);
    EXPECT_EQ(transfer.sizeAsked, 1);
    EXPECT_EQ(op.progressMax, RecordingOperator().progressMax);
    EXPECT_TRUE(op.progressValues.empty());
}

TEST(DownloadProgress, SizesPast32BitsAreShownInLargerUnits) {
    RecordingOperator op;
    DownloadBar bar(op);
    const long long size = 6LL << 30;  // 6 GiB
    ScriptedTransfer transfer{{1, size, 3LL << 30}};
    bar.Follow(transfer);

    EXPECT_EQ(bar.Size(), size);
    EXPECT_EQ(op.progressMax, 6 << 20);  // KiB
    EXPECT_EQ(op.progressValues, std::vector<std::int32_t>{3 << 20});
}

TEST(DownloadProgress, ErrorWhileMovingTheBarIsIgnored) {
    RecordingOperator op;
    DownloadBar bar(op);
    ScriptedTransfer transfer{{1, 500, 100}, true};
    bar.Follow(transfer);
    bar.Follow(transfer);

    EXPECT_EQ(bar.Size(), 500);
    EXPECT_EQ(transfer.sizeAsked, 1);
    EXPECT_EQ(op.progressMax, 500);
    EXPECT_TRUE(op.progressValues.empty());
}

// A package left in the scratch folder counts as the server's only while the
// server gives the size and modification time it gave at the download.
TEST_F(Download, ALeftoverPackageIsCurrentOnlyWhileTheServerHoldsTheSameOne) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    ASSERT_TRUE(DownloadPackage(ftp, plan, op));
    EXPECT_TRUE(IsFile(PackageRecordPath(plan)));
    EXPECT_TRUE(DownloadedPackageIsCurrent(ftp, connected, plan));
    EXPECT_FALSE(DownloadedPackageIsCurrent(ftp, false, plan));  // no server: download again

    // A newer package of the same name.
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package + "more");
    EXPECT_FALSE(DownloadedPackageIsCurrent(ftp, connected, plan));

    // A package without its record (left by an older program) is never trusted.
    ASSERT_TRUE(DownloadPackage(ftp, plan, op));
    DeleteFileW(PackageRecordPath(plan).c_str());
    EXPECT_FALSE(DownloadedPackageIsCurrent(ftp, connected, plan));
}
