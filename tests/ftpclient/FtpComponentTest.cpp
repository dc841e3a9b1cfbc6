// The FTP component against a real pyftpdlib server on loopback.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <map>

#include "Error.h"
#include "FtpClient.h"
#include "PackageDownload.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs FtpComponent against a loopback FtpServer: connecting and how it fails, folder listings,
// existence checks, downloads with their progress events, recovery of a dropped session, and
// errors outside a session. Each test builds a TempDir tree and serves it, sometimes with an
// FtpBehaviour that slows the transfer, cuts it, refuses SIZE or closes idle sessions. The test
// then logs in through Login and changes to the root folder before it lists or downloads. Bytes,
// SilentServer and ClosedPortHost supply the content and the hosts that cannot answer.
const wchar_t kUser[] = L"aggiornamorva";
const wchar_t kPassword[] = L"Pramo7ek2031";

// Fills the buffer with a linear congruential sequence and keeps the top byte of each 32-bit
// state. Unsigned wraparound is defined, so the same seed always gives the same bytes, and the
// served file and the expected copy compare byte for byte.
std::string Bytes(size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 24);
    }
    return bytes;
}

// Applies the account and the build's TLS mode, then connects. A fatal ASSERT inside a helper ends
// only the helper, so the calling test goes on and its later steps report their own failures.
void Login(FtpComponent& ftp, const FtpServer& server) {
    ftp.Host = server.Host();
    ftp.UserName = kUser;
    ftp.Password = kPassword;
    ftp.Tls = CompiledFtpTls();
    ASSERT_NO_THROW(ftp.Connect());
}

// A socket that takes connections (the system completes them) and never
// says a word: a server that hangs.
class SilentServer {
public:
    // The zeroed address leaves sin_port at 0, so bind lets the system pick a free port, which
    // getsockname then reads back. The listen backlog lets the system complete handshakes without
    // accept ever being called, so the client connects but never receives a greeting.
    SilentServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(socket_, 4);
        int length = sizeof address;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // Closes the listening socket and balances the WSAStartup made in the constructor.
    ~SilentServer() {
        closesocket(socket_);
        WSACleanup();
    }
    std::wstring Host() const { return L"127.0.0.1:" + std::to_wstring(port_); }

private:
    SOCKET socket_;
    int port_ = 0;
};

// A loopback port where nothing listens.
std::wstring ClosedPortHost() {
    // Starts a server only to get a free loopback port, then stops it, so a connect to the
    // returned host finds nothing listening.
    TempDir root;
    FtpServer server(root.Path());
    std::wstring host = server.Host();
    server.Stop();
    return host;
}

}  // namespace

// Only the right account should connect. Each attempt must also end within ReceiveTimeout plus
// 3000 ms, which is 5000 ms here. That bound makes the silent server's case a receive timeout, not
// a hang.
TEST(FtpConnect, RightAccountWrongPasswordAndNoServer) {
    TempDir root;
    FtpServer server(root.Path());
    SilentServer silent;
    struct Case {
        const char* label;
        std::wstring host;
        const wchar_t* password;
        bool connected;
    };
    const Case cases[] = {
        {"right account", server.Host(), kPassword, true},
        {"wrong password", server.Host(), L"Pramo7ek2030", false},
        {"nothing listens", ClosedPortHost(), kPassword, false},
        {"server never answers", silent.Host(), kPassword, false},
    };
    for (const Case& c : cases) {
        FtpComponent ftp;
        ftp.Host = c.host;
        ftp.UserName = kUser;
        ftp.Password = c.password;
        ftp.Tls = CompiledFtpTls();
        ftp.ReceiveTimeout = 2000;
        ULONGLONG started = GetTickCount64();
        std::wstring failure;
        try {
            ftp.Connect();
        } catch (const FtpError& error) {
            failure = error.Text();
        }
        ULONGLONG took = GetTickCount64() - started;
        // An empty failure text means Connect returned without throwing FtpError, and that must
        // match the case's expected outcome.
        EXPECT_EQ(failure.empty(), c.connected) << c.label << ": " << Narrow(failure);
        EXPECT_LT(took, ftp.ReceiveTimeout + 3000u) << c.label;
    }
}

// The server's root holds three files and two folders, one of them empty through the
// trailing-backslash entry. sub\inner.txt must not appear, because only the root is listed.
TEST(FtpListing, OnlyFilesHaveTypeOneAndNamesKeepSpacesAndAccents) {
    TempDir root;
    const std::wstring accented = Utf8(u8"caffè über.zip");
    MakeTree(root.Path(), {{L"AGGIORNA.zip", "pkg"},
                           {L"my file.txt", "x"},
                           {accented, "y"},
                           {L"sub\\inner.txt", "z"},
                           {L"old versions\\", ""}});
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");

    std::map<std::wstring, FtpEntryType> listed;
    // Entry indices are 1-based and run up to EntryCount inclusive. Index 6, past the five
    // entries, must throw RuntimeError.
    for (std::int32_t i = 1; i <= ftp.EntryCount(); ++i)
        listed[ftp.EntryName(i)] = ftp.EntryType(i);
    const std::map<std::wstring, FtpEntryType> expected = {{L"AGGIORNA.zip", FtpEntryType::File},
                                                           {L"my file.txt", FtpEntryType::File},
                                                           {accented, FtpEntryType::File},
                                                           {L"sub", FtpEntryType::Folder},
                                                           {L"old versions", FtpEntryType::Folder}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(ftp.EntryCount(), 5);
    EXPECT_THROW(ftp.EntryName(6), RuntimeError);
}

// Checks the server on every call, not a cached listing. It also matches only files, and only by
// their exact name and letter case.
TEST(FtpListing, RemoteFileExistsMatchesExactNamesOfFilesNow) {
    TempDir root;
    const std::wstring accented = Utf8(u8"Novità 2024.zip");
    MakeTree(root.Path(), {{L"AGGIORNA.zip", "pkg"}, {accented, "y"}, {L"sub\\", ""}});
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");
    // Added after the folder was listed: the test asks the server again.
    WriteFileBytes(root / L"later.zip", "z");

    struct Case {
        std::wstring name;
        bool exists;
    };
    const Case cases[] = {
        {L"AGGIORNA.zip", true},
        {accented, true},
        {L"later.zip", true},
        {L"MANCA.zip", false},
        {L"sub", false},
        // The server tells letter case apart: a download of these would fail.
        {L"aggiorna.zip", false},
        {Utf8(u8"NOVITÀ 2024.zip"), false},
    };
    // later.zip was written after ChangeDirectory, so it can only be found by asking the server
    // again. sub is a folder, so it counts as not existing.
    for (const Case& c : cases)
        EXPECT_EQ(ftp.RemoteFileExists(c.name), c.exists) << c.name;
}

// How the download reports its size: the server's SIZE answer, the folder's
// listing when SIZE is refused, or only at the end when neither tells (a
// name outside the listed folder on a server without SIZE).
TEST(FtpDownload, MultiMegabyteFileArrivesWholeWithProgressToTheEnd) {
    // sizeKnownFromStart says whether the first progress event already carries the full size or
    // reports 0.
    struct Case {
        const char* label;
        bool refuseSize;
        std::wstring remoteName;
        bool sizeKnownFromStart;
    };
    const Case cases[] = {
        {"SIZE", false, L"AGGIORNA.zip", true},
        {"listing", true, L"AGGIORNA.zip", true},
        {"at the end", true, L"sub/AGGIORNA.zip", false},
    };
    // At 3 MiB + 17 bytes and 1 MiB per second, the transfer spans several seconds, which is
    // enough for at least three progress events.
    const std::string content = Bytes(3 * 1024 * 1024 + 17);
    for (const Case& c : cases) {
        TempDir root, local;
        MakeTree(root.Path(), {{L"AGGIORNA.zip", content}, {L"sub\\AGGIORNA.zip", content}});
        FtpBehaviour slow;
        slow.bytesPerSecond = 1024 * 1024;  // the server pauses for about 2 s midway
        slow.refuseSize = c.refuseSize;
        FtpServer server(root.Path(), slow);
        FtpComponent ftp;
        Login(ftp, server);
        ftp.ChangeDirectory(L"\\");

        std::vector<std::pair<long long, long long>> events;  // size, bytes
        ftp.TransferProgress = [&] {
            events.emplace_back(ftp.TransferSize(), ftp.BytesTransferred());
        };
        ASSERT_NO_THROW(ftp.DownloadFile(c.remoteName, local.Path())) << c.label;

        EXPECT_EQ(ReadTree(local.Path()),
                  (std::map<std::wstring, std::string>{{L"AGGIORNA.zip", content}}))
            << c.label;
        ASSERT_GE(events.size(), 3u) << c.label;
        const auto size = static_cast<long long>(content.size());
        // The bytes transferred never decrease from one event to the next.
        for (size_t i = 1; i < events.size(); ++i)
            EXPECT_LE(events[i - 1].second, events[i].second) << c.label;
        EXPECT_EQ(events.front().first, c.sizeKnownFromStart ? size : 0) << c.label;
        // The last event must report the full size for both the size and the bytes.
        EXPECT_EQ(events.back(), std::make_pair(size, size)) << c.label;
        EXPECT_EQ(ftp.TransferSize(), size) << c.label;
    }
}

// Names travel in UTF-8, found by SIZE or, on a server without it, in the
// listing.
TEST(FtpDownload, NamesWithSpacesAndAccentsReplaceAnOlderFile) {
    const std::wstring name = Utf8(u8"Aggiornamento città 2.zip");
    const std::string package = "new package";
    // The same name is downloaded once with SIZE answered and once with it refused. Each time the
    // older local file of that name must be replaced, not kept beside the new one.
    for (bool refuseSize : {false, true}) {
        TempDir root, local;
        MakeTree(root.Path(), {{name, package}});
        WriteFileBytes(local / name, "an older package");
        FtpBehaviour behaviour;
        behaviour.refuseSize = refuseSize;
        FtpServer server(root.Path(), behaviour);
        FtpComponent ftp;
        Login(ftp, server);
        ftp.ChangeDirectory(L"\\");

        ASSERT_NO_THROW(ftp.DownloadFile(name, local.Path())) << refuseSize;
        EXPECT_EQ(ReadTree(local.Path()), (std::map<std::wstring, std::string>{{name, package}}));
        EXPECT_EQ(ftp.TransferSize(), static_cast<long long>(package.size()));
    }
}

TEST(FtpDownload, TransferCutMidwayFailsAndLeavesNoFile) {
    TempDir root, local;
    MakeTree(root.Path(), {{L"AGGIORNA.zip", Bytes(2 * 1024 * 1024)}});
    FtpBehaviour dropping;
    // The server cuts the 2 MiB transfer after 700 KiB. With ResumeAttempts at 0 the cut is final,
    // so DownloadFile must throw and must not leave the partial file behind.
    dropping.dropAfterBytes = 700 * 1024;
    FtpServer server(root.Path(), dropping);
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");
    ftp.ResumeAttempts = 0;  // resuming within the run has its own test

    EXPECT_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()), FtpError);
    EXPECT_TRUE(ReadTree(local.Path()).empty());
    // A missing file is a failed transfer too; the session still serves.
    EXPECT_THROW(ftp.DownloadFile(L"MANCA.zip", local.Path()), FtpError);
    EXPECT_TRUE(ReadTree(local.Path()).empty());
    EXPECT_TRUE(ftp.RemoteFileExists(L"AGGIORNA.zip"));
}

// The server closes sessions after 1 second idle, and each 2500 ms sleep exceeds that. Both the
// existence check and the download must still succeed by logging in again without an error.
TEST(FtpSession, DroppedIdleSessionIsLoggedInAgainSilently) {
    TempDir root, local;
    const std::string content = Bytes(512 * 1024);
    MakeTree(root.Path(), {{L"AGGIORNA.zip", content}});
    FtpBehaviour impatient;
    impatient.idleTimeoutSeconds = 1;
    FtpServer server(root.Path(), impatient);
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");

    Sleep(2500);
    EXPECT_TRUE(ftp.RemoteFileExists(L"AGGIORNA.zip"));
    Sleep(2500);
    ASSERT_NO_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()));
    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), content);
}

// Checks three states: before any Connect, after a ChangeDirectory to a folder the server lacks,
// and after Disconnect. Each must raise RuntimeError rather than return a result.
TEST(FtpSession, OperationsOutsideASessionRaiseErrors) {
    TempDir root, local;
    FtpServer server(root.Path());
    FtpComponent ftp;
    EXPECT_THROW(ftp.RemoteFileExists(L"AGGIORNA.zip"), RuntimeError);
    Login(ftp, server);
    EXPECT_THROW(ftp.ChangeDirectory(L"/missing"), RuntimeError);
    ftp.Disconnect();
    EXPECT_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()), RuntimeError);
}
