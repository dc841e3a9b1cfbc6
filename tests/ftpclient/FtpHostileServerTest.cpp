// The FTP component against a server that keeps sending: endless or trickled
// replies, listings and downloads from a deliberately misbehaving server on
// loopback (tests/ftpserver/badserver.py). Each operation must fail within
// the deadline that applies to it, and the process must not grow with the
// stream.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include "Error.h"
#include "FtpClient.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr DWORD kDeadlineMs = 3000;
// Wine and a busy machine: far below what an endless stream would take.
constexpr DWORD kSlackMs = 6000;
constexpr SIZE_T kMemoryBound = 200u << 20;

SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

enum class Operation { Connect, ChangeDirectory, DownloadFile, RemoteFileStamp };

struct Scenario {
    const char* server;
    Operation operation;
    // True when only the deadline can end it: the operation must also last
    // about that long, so it is the deadline that ended it.
    bool endedByDeadline;
    // The failure's reason when only one will do (null: any).
    const wchar_t* reason = nullptr;
};

}  // namespace

TEST(FtpHostileServer, EveryOperationFailsWithinItsDeadlineInBoundedMemory) {
    const Scenario scenarios[] = {
        {"greeting_endless", Operation::Connect, false},
        {"greeting_trickle", Operation::Connect, true},
        {"flood_after_login", Operation::DownloadFile, false},
        {"flood_after_login", Operation::ChangeDirectory, false},
        {"listing_endless", Operation::ChangeDirectory, false},
        {"listing_trickle", Operation::ChangeDirectory, true},
        {"download_over_size", Operation::DownloadFile, false},
        {"download_no_size", Operation::DownloadFile, false},
        {"download_trickle", Operation::DownloadFile, true},
        // A 213 to SIZE or MDTM that says nothing fails the download and the
        // question alike, before a byte moves.
        {"size_no_number", Operation::DownloadFile, false, L"risposta SIZE non valida"},
        {"size_no_number", Operation::RemoteFileStamp, false, L"risposta SIZE non valida"},
        {"mdtm_no_time", Operation::DownloadFile, false, L"risposta MDTM non valida"},
        {"mdtm_no_time", Operation::RemoteFileStamp, false, L"risposta MDTM non valida"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.server);
        BadFtpServer server(s.server);
        TempDir local;
        FtpComponent ftp;
        ftp.Host = server.Host();
        ftp.UserName = L"aggiornamorva";
        ftp.Password = L"Pramo7ek2031";
        ftp.Tls.required = false;  // these servers speak plain FTP only
        // The silence time-out stays long: a server that keeps sending must
        // be stopped by the deadlines and limits alone.
        ftp.LoginDeadline = kDeadlineMs;
        ftp.ReplyDeadline = kDeadlineMs;
        ftp.ListingDeadline = kDeadlineMs;
        ftp.SlowRateWindow = kDeadlineMs;
        ftp.MaxUnsizedDownload = 16 << 20;
        if (s.operation != Operation::Connect) {
            ASSERT_NO_THROW(ftp.Connect());
        }

        const ULONGLONG started = GetTickCount64();
        bool failed = false;
        std::wstring reason;
        try {
            switch (s.operation) {
            case Operation::Connect:
                ftp.Connect();
                break;
            case Operation::ChangeDirectory:
                ftp.ChangeDirectory(L"\\");
                break;
            case Operation::DownloadFile:
                ftp.DownloadFile(L"AGGIORNA.zip", local.Path());
                break;
            case Operation::RemoteFileStamp: {
                std::wstring size, modified;
                ftp.RemoteFileStamp(L"AGGIORNA.zip", size, modified);
                break;
            }
            }
        } catch (const FtpError& error) {
            failed = true;
            reason = error.Reason();
        }
        const ULONGLONG took = GetTickCount64() - started;

        EXPECT_TRUE(failed);
        EXPECT_FALSE(reason.empty());
        if (s.reason) {
            EXPECT_EQ(reason, s.reason);
        }
        EXPECT_LT(took, kDeadlineMs + kSlackMs);
        if (s.endedByDeadline) {
            EXPECT_GE(took, kDeadlineMs - 500);
        }
        EXPECT_TRUE(ReadTree(local.Path()).empty());
        EXPECT_LT(PeakWorkingSet(), kMemoryBound);
    }
}

// The same component, after a server broke the session, logs in afresh for
// the next operation.
TEST(FtpHostileServer, ASessionBrokenByAFloodIsLoggedInAfreshNextTime) {
    BadFtpServer server("flood_after_login");
    FtpComponent ftp;
    ftp.Host = server.Host();
    ftp.UserName = L"aggiornamorva";
    ftp.Password = L"Pramo7ek2031";
    ftp.ReplyDeadline = kDeadlineMs;
    ftp.Tls.required = false;
    ASSERT_NO_THROW(ftp.Connect());
    TempDir local;
    for (int i = 0; i < 3; ++i) EXPECT_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()), FtpError);
    EXPECT_LT(PeakWorkingSet(), kMemoryBound);
}
