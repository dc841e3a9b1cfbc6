// The server check and the package download, as phases of the main window,
// against a real loopback FTP server.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/frmMain.h"
#include "ftp/DownloadProgress.h"
#include "platform/Error.h"
#include "tests/support/TestSupport.h"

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
    // Loads the main window against a server with `behaviour`; the package
    // name is set as the derivation would set it.
    void Load(FtpBehaviour behaviour = {}) {
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
        form = std::make_unique<frmMain>(view, server->Host(), appDir.Path());
        form->Form_Load();
        ASSERT_TRUE(form->FtpConnected);
        form->UpdatingZipName = L"AGGIORNA.zip";
    }

    std::map<std::wstring, std::string> Scratch() const { return ReadTree(form->TempFolder); }

    const std::string package = Package(3 * 1024 * 1024 + 5);
    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    RecordingView view;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<frmMain> form;
};

}  // namespace

TEST_F(Download, PackageArrivesInTheScratchFolderAndTheBarFollowsToTheEnd) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    FtpBehaviour slow;
    slow.bytesPerSecond = 1024 * 1024;  // the server pauses midway: several events
    Load(slow);

    ASSERT_TRUE(form->AccessFtpServer());
    EXPECT_TRUE(view.messages.empty());
    std::vector<bool> barVisibleAtYields;
    view.onDoEvents = [&] { barVisibleAtYields.push_back(view.progressVisible); };
    ASSERT_TRUE(form->DownloadPackage());

    EXPECT_EQ(Scratch(), (std::map<std::wstring, std::string>{{L"AGGIORNA.zip", package}}));
    const auto size = static_cast<std::int32_t>(package.size());
    EXPECT_EQ(form->DownloadSize, size);
    EXPECT_EQ(view.progressMin, 0);
    EXPECT_EQ(view.progressMax, size);
    ASSERT_GE(view.progressValues.size(), 3u);
    EXPECT_TRUE(std::is_sorted(view.progressValues.begin(), view.progressValues.end()));
    EXPECT_EQ(view.progressValues.back(), size);
    // Shown at every yield of the download, hidden at the last one, after it.
    std::vector<bool> expected(barVisibleAtYields.size(), true);
    expected.back() = false;
    EXPECT_EQ(barVisibleAtYields, expected);
    EXPECT_FALSE(view.progressVisible);
    EXPECT_EQ(view.statusHistory.back(), kReceiving);
}

TEST_F(Download, PackageGoneFromTheServerSinceLoadGivesTheMessage) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());

    EXPECT_FALSE(form->AccessFtpServer());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, kNotOnServer);
    EXPECT_EQ(view.messages[0].buttons, static_cast<UINT>(MB_OK));
    EXPECT_EQ(view.status, L"Accesso a Server FTP di Karvel");

    // Without the login of the load there is no question and no message.
    form->FtpConnected = false;
    EXPECT_FALSE(form->AccessFtpServer());
    EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(Download, CutTransferReportsTheErrorAndLeavesNoPackage) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    FtpBehaviour dropping;
    dropping.dropAfterBytes = 1024 * 1024;
    Load(dropping);

    EXPECT_FALSE(form->DownloadPackage());
    EXPECT_EQ(view.status, kReceiveError);
    EXPECT_FALSE(view.progressVisible);
    // Nothing under the package's name, so the next run downloads again.
    EXPECT_TRUE(Scratch().empty());
    EXPECT_FALSE(form->HasDownloadedPackage());
}

TEST_F(Download, LeftoverScratchFolderGoesBeforeTheDownload) {
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", package);
    Load();
    const std::wstring stale = form->TempFolder + L"\\ALTRO.zip";
    const std::wstring oldProgram = form->UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe";
    MakeTree(form->TempFolder, {{L"ALTRO.zip", "old package"},
                                {L"UpdatingUnzipped\\Morva2000\\prog.exe", "old"},
                                {L"CheckSavingUnzipped\\Archivi\\dati.dbf", "old"}});
    SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(oldProgram.c_str(), FILE_ATTRIBUTE_READONLY);
    bool goneBeforeDownload = false;
    view.onDoEvents = [&] {
        if (view.status == kReceiving && !goneBeforeDownload)
            goneBeforeDownload = !IsFolder(form->TempFolder);
    };

    ASSERT_TRUE(form->DownloadPackage());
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
    Load(silentOnSize);
    form->UpdatingZipName = L"sub/AGGIORNA.zip";
    std::vector<std::int32_t> reported;
    auto handler = form->FtpClient.TransferProgress;
    form->FtpClient.TransferProgress = [&] {
        reported.push_back(form->FtpClient.TransferSize());
        handler();
    };
    const std::int32_t rangeBefore = view.progressMax;

    ASSERT_TRUE(form->DownloadPackage());
    const auto size = static_cast<std::int32_t>(package.size());
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), size);
    EXPECT_NE(rangeBefore, size);
    EXPECT_EQ(view.progressMax, size);
    EXPECT_EQ(view.progressValues, std::vector<std::int32_t>{size});
    EXPECT_EQ(ReadFileBytes(form->TempFolder + L"\\AGGIORNA.zip"), package);
}

namespace {

// Reports the sizes it is given, one for each question, the last one again
// after that. The component itself never reports a negative size: a file
// too large for 32 bits is counted in KiB.
struct ScriptedTransfer {
    std::vector<std::int32_t> sizes;
    std::int32_t bytes = 0;
    bool failOnPosition = false;
    size_t asked = 0;

    std::int32_t TransferSize() { return sizes[std::min(asked++, sizes.size() - 1)]; }
    std::int32_t BytesTransferred() {
        if (failOnPosition) ThrowError(ERROR_INVALID_PARAMETER, L"posizione");
        return bytes;
    }
};

}  // namespace

TEST(DownloadProgress, NegativeSizeIsKeptAndTheBarNeverMoves) {
    RecordingView view;
    ScriptedTransfer transfer{{-7, 500}, 100};
    std::int32_t downloadSize = 0;
    for (int event = 0; event < 3; ++event) FollowDownloadProgress(transfer, downloadSize, view);

    EXPECT_EQ(downloadSize, -7);
    EXPECT_EQ(transfer.asked, 1u);
    EXPECT_EQ(view.progressMax, RecordingView().progressMax);
    EXPECT_TRUE(view.progressValues.empty());
    EXPECT_EQ(view.doEventsCount, 0);
}

TEST(DownloadProgress, ErrorWhileMovingTheBarIsIgnoredAndTheWindowStillYields) {
    RecordingView view;
    ScriptedTransfer transfer{{500}, 100, true};
    std::int32_t downloadSize = 0;
    FollowDownloadProgress(transfer, downloadSize, view);
    FollowDownloadProgress(transfer, downloadSize, view);

    EXPECT_EQ(downloadSize, 500);
    EXPECT_EQ(transfer.asked, 1u);
    EXPECT_EQ(view.progressMax, 500);
    EXPECT_TRUE(view.progressValues.empty());
    EXPECT_EQ(view.doEventsCount, 2);
}
