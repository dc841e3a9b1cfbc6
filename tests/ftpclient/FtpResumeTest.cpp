// Downloads that resume, within a run and across runs, and never take a
// byte past the length the file may have: against a real loopback server
// whose own log counts the bytes it sent.
#include <gtest/gtest.h>

#include <sstream>

#include "FtpClient.h"
#include "PackageDownload.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr long long kMiB = 1024 * 1024;

// What the server's log says: every command read, and "SENT <bytes>" at
// the end of each transfer.
struct ServerLog {
    std::wstring path;
    long long BytesSent() const {
        long long total = 0;
        if (!IsFile(path)) return 0;
        std::istringstream lines(ReadFileBytes(path));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("SENT ", 0) == 0) total += std::stoll(line.substr(5));
        return total;
    }
    int Count(const std::string& command) const {
        int count = 0;
        if (!IsFile(path)) return 0;
        std::istringstream lines(ReadFileBytes(path));
        for (std::string line; std::getline(lines, line);) count += line == command;
        return count;
    }
};

class Resume : public ::testing::Test {
protected:
    // A server on the same folder, logging to a fresh file.
    void Serve(FtpBehaviour behaviour = {}) {
        server.reset();
        log.path = logs / (L"log" + std::to_wstring(++servers) + L".txt");
        behaviour.commandLog = log.path;
        server = std::make_unique<FtpServer>(root.Path(), behaviour);
    }
    // A fresh component, as a new run of the program has.
    FtpComponent& Login() {
        ftp = std::make_unique<FtpComponent>();
        ftp->Host = server->Host();
        ftp->UserName = kFtpUserName;
        ftp->Password = kFtpPassword;
        ftp->Tls = CompiledFtpTls();
        ftp->ResumePause = 200;
        ftp->Connect();
        return *ftp;
    }
    FtpDownloadResult Fetch(FtpDownloadOptions options = {}) {
        options.keepFolder = keep.Path();
        return ftp->DownloadFile(L"AGGIORNA.zip", local.Path(), options);
    }
    // A first run that fails after `bytes`, its part kept.
    void FailedRunAfter(long long bytes) {
        FtpBehaviour dropping;
        dropping.dropAfterBytes = bytes;
        Serve(dropping);
        Login().ResumeAttempts = 0;
        EXPECT_THROW(Fetch(), FtpError);
        ASSERT_EQ(ReadFileBytes(keep / L"AGGIORNA.zip.part"), package.substr(0, static_cast<size_t>(bytes)));
        EXPECT_TRUE(IsFile(keep / L"AGGIORNA.zip.server"));
        EXPECT_TRUE(ReadTree(local.Path()).empty());
    }

    TempDir root{L"ftp"}, local{L"local"}, keep{L"keep"}, logs{L"logs"};
    const std::string package = Varied(static_cast<size_t>(3 * kMiB + 333), 9);
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<FtpComponent> ftp;
    ServerLog log;
    int servers = 0;

    void SetUp() override { WriteFileBytes(root / L"AGGIORNA.zip", package); }
};

}  // namespace

TEST_F(Resume, DataConnectionCutMidwayIsResumedInTheSameRun) {
    FtpBehaviour dropping;
    dropping.dropAfterBytes = kMiB;  // every data connection
    Serve(dropping);
    Login();
    const FtpDownloadResult result = Fetch();

    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), package);
    EXPECT_EQ(result.reconnects, 3);
    EXPECT_EQ(result.resumedFrom, 0);
    EXPECT_EQ(log.Count("REST"), 3);
    // No byte fetched twice.
    EXPECT_EQ(log.BytesSent(), static_cast<long long>(package.size()));
    EXPECT_TRUE(ReadTree(keep.Path()).empty());
}

TEST_F(Resume, NextRunFetchesOnlyTheRest) {
    FailedRunAfter(kMiB + 5);
    Serve();
    Login();
    const FtpDownloadResult result = Fetch();

    EXPECT_EQ(result.resumedFrom, kMiB + 5);
    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), package);
    EXPECT_EQ(log.BytesSent(), static_cast<long long>(package.size()) - (kMiB + 5));
    EXPECT_TRUE(ReadTree(keep.Path()).empty());
}

// The program killed in the middle of a download: the part and the record
// it wrote before the first byte are enough for the next run.
TEST_F(Resume, ProgramKilledMidDownloadNextRunFetchesOnlyTheRest) {
    FtpBehaviour slow;
    slow.bytesPerSecond = kMiB;
    Serve(slow);
    const std::wstring command = L"\"" + TestBinFolder() + L"\\download_helper.exe\" " + server->Host() +
                                 L" AGGIORNA.zip \"" + local.Path() + L"\" \"" + keep.Path() + L"\"";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    UniqueHandleNull processHandle(process.hProcess), threadHandle(process.hThread);
    const std::wstring part = keep / L"AGGIORNA.zip.part";
    for (int wait = 0; wait < 200; ++wait) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(part.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > kMiB)
            break;
        Sleep(50);
    }
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, 10000);
    const long long kept = static_cast<long long>(ReadFileBytes(part).size());
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<long long>(package.size()));
    EXPECT_TRUE(ReadTree(local.Path()).empty());

    Serve();
    Login();
    const FtpDownloadResult result = Fetch();
    EXPECT_EQ(result.resumedFrom, kept);
    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), package);
    EXPECT_EQ(log.BytesSent(), static_cast<long long>(package.size()) - kept);
}

TEST_F(Resume, AChangedServerFileStartsOver) {
    FailedRunAfter(kMiB);
    const std::string newer = Varied(static_cast<size_t>(2 * kMiB + 1), 10);
    WriteFileBytes(root / L"AGGIORNA.zip", newer);
    Serve();
    Login();
    const FtpDownloadResult result = Fetch();

    EXPECT_EQ(result.resumedFrom, 0);
    EXPECT_EQ(log.Count("REST"), 0);
    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), newer);
    EXPECT_EQ(log.BytesSent(), static_cast<long long>(newer.size()));
}

// The signed length is the limit: a server announcing another size gets no
// RETR, one that sends more than it announced is stopped before a byte past
// the length reaches the disk. Either way nothing is kept for later.
TEST_F(Resume, NothingPastTheLengthTheFileMayHave) {
    struct Case {
        const char* label;
        long long signedLength;
        long long growAfter;  // the server sends more after this many bytes
    };
    const long long size = static_cast<long long>(package.size());
    const Case cases[] = {
        {"announces more than signed", size - 1, -1},
        {"announces less than signed", size + 1, -1},
        {"sends more than it announced", -1, size},
        {"sends more than signed", size, size},
    };
    for (const Case& c : cases) {
        FtpBehaviour behaviour;
        behaviour.growAfterBytes = c.growAfter;
        Serve(behaviour);
        Login();
        long long most = 0;
        ftp->TransferProgress = [&] { most = std::max(most, ftp->BytesTransferred()); };
        FtpDownloadOptions options;
        options.expectedSize = c.signedLength;
        FtpError::Kind kind = FtpError::Kind::Link;
        try {
            Fetch(options);
        } catch (const FtpError& error) {
            kind = error.ErrorKind();
        }
        EXPECT_EQ(kind, FtpError::Kind::TooLarge) << c.label;
        EXPECT_LE(most, size) << c.label;
        EXPECT_TRUE(ReadTree(local.Path()).empty()) << c.label;
        EXPECT_TRUE(ReadTree(keep.Path()).empty()) << c.label;
        if (c.growAfter < 0) {
            EXPECT_EQ(log.Count("RETR"), 0) << c.label;
        }
    }
}

// The package download of the program: a part kept from a failed run that
// turns out not to be the signed package is thrown away and the package
// downloaded once more from its start, in the same run; the record beside
// the package tells the log how many bytes were resumed.
TEST_F(Resume, APackageResumedWrongIsDownloadedAgainFromTheStart) {
    const RunPlan plan = MakeRunPlan(local.Path(), L"Q:", L"AGGIORNA", RunStampNow());
    const std::wstring keepFolder = PartialDownloadFolder(plan);
    int judged = 0;
    PackageChecks checks;
    checks.wholePackageOk = [&](const std::wstring& path) {
        ++judged;
        return ReadFileBytes(path) == package;
    };
    for (bool spoilThePart : {false, true}) {
        SCOPED_TRACE(spoilThePart);
        judged = 0;
        // A failed run leaves its first megabyte.
        FtpBehaviour dropping;
        dropping.dropAfterBytes = kMiB;
        Serve(dropping);
        Login().ResumeAttempts = 0;
        RecordingOperator op;
        EXPECT_FALSE(DownloadPackage(*ftp, plan, op, checks));
        const std::wstring part = keepFolder + L"\\AGGIORNA.zip.part";
        ASSERT_EQ(ReadFileBytes(part).size(), static_cast<size_t>(kMiB));
        if (spoilThePart) {
            std::string bytes = ReadFileBytes(part);
            bytes[100] ^= 0x01;
            WriteFileBytes(part, bytes);
        }

        Serve();
        Login();
        ASSERT_TRUE(DownloadPackage(*ftp, plan, op, checks));
        EXPECT_EQ(ReadFileBytes(plan.PackagePath()), package);
        EXPECT_EQ(judged, 1);  // only a resumed package is judged here
        EXPECT_EQ(log.BytesSent(), static_cast<long long>(package.size()) - kMiB +
                                       (spoilThePart ? static_cast<long long>(package.size()) : 0));
        const std::optional<ServerRecord> record = ReadPackageRecord(plan);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->resumedBytes, spoilThePart ? 0 : 1048576);
        EXPECT_FALSE(IsFolder(keepFolder));
    }
}

// The program's download with the index: the index gives the package's
// length; the package the server holds is longer than the one indexed, so
// the download stops there, before a byte past that length is kept.
TEST_F(Resume, ThePackageIsNeverLongerThanTheIndexSays) {
    const RunPlan plan = MakeRunPlan(local.Path(), L"Q:", L"AGGIORNA", RunStampNow());
    PackageChecks checks;
    checks.expectedLength = static_cast<long long>(package.size()) - 10;
    for (bool sendsMore : {false, true}) {
        FtpBehaviour behaviour;
        if (sendsMore) {
            // The server announces the indexed length but sends on.
            WriteFileBytes(root / L"AGGIORNA.zip", package.substr(0, package.size() - 10));
            behaviour.growAfterBytes = static_cast<long long>(package.size()) - 10;
        }
        Serve(behaviour);
        Login();
        RecordingOperator op;
        EXPECT_FALSE(DownloadPackage(*ftp, plan, op, checks)) << sendsMore;
        EXPECT_EQ(op.status, std::wstring(L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel: ") +
                                 (sendsMore ? L"il server invia più dati del previsto"
                                            : L"il server annuncia una dimensione diversa da quella firmata"));
        EXPECT_TRUE(ReadTree(plan.TempFolder).empty());
        EXPECT_TRUE(ReadTree(PartialDownloadFolder(plan)).empty());
        EXPECT_EQ(log.Count("RETR"), sendsMore ? 1 : 0) << sendsMore;
    }
}

