// What the vendor's publish needs of the FTP component (upload, rename,
// delete, a file's size, a new folder and a file below the folder), against the loopback pyftpdlib server and against
// Debian's vsftpd.
#include <gtest/gtest.h>

#include <map>

#include "Error.h"
#include "FtpClient.h"
#include "PackageDownload.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

void Login(FtpComponent& ftp, const std::wstring& host, const wchar_t* user = L"aggiornamorva",
           const wchar_t* password = L"Pramo7ek2031") {
    ftp.Host = host;
    ftp.UserName = user;
    ftp.Password = password;
    ftp.Tls = CompiledFtpTls();
    ftp.ReceiveTimeout = 5000;
    ASSERT_NO_THROW(ftp.Connect());
}

// Upload, size, rename over an existing file, delete: the same on both servers.
void UploadRenameDelete(FtpComponent& ftp, const std::wstring& serverFolder, const std::wstring& local) {
    const std::string bytes = Varied(700 * 1024, 5);
    WriteFileBytes(local + L"\\pacchetto.zip", bytes);
    long long lastSeen = 0;
    int events = 0;
    ftp.TransferProgress = [&] {
        lastSeen = ftp.BytesTransferred();
        ++events;
    };
    ftp.UploadFile(local + L"\\pacchetto.zip", L"pacchetto.zip.caricamento");
    EXPECT_EQ(lastSeen, static_cast<long long>(bytes.size()));
    EXPECT_EQ(ftp.TransferSize(), static_cast<long long>(bytes.size()));
    EXPECT_GE(events, 1);
    EXPECT_EQ(ftp.RemoteFileSize(L"pacchetto.zip.caricamento"), static_cast<long long>(bytes.size()));
    EXPECT_EQ(ReadFileBytes(serverFolder + L"\\pacchetto.zip.caricamento"), bytes);

    // Over the old file of that name: both servers replace it in one step.
    ftp.RenameRemoteFile(L"pacchetto.zip.caricamento", L"pacchetto.zip");
    EXPECT_EQ(ftp.RemoteFileSize(L"pacchetto.zip.caricamento"), -1);
    EXPECT_EQ(ReadFileBytes(serverFolder + L"\\pacchetto.zip"), bytes);
    ftp.DownloadFile(L"pacchetto.zip", local + L"\\back");
    EXPECT_EQ(ReadFileBytes(local + L"\\back\\pacchetto.zip"), bytes);

    ftp.DeleteRemoteFile(L"pacchetto.zip");
    EXPECT_EQ(ftp.RemoteFileSize(L"pacchetto.zip"), -1);
    EXPECT_FALSE(IsFile(serverFolder + L"\\pacchetto.zip"));
    EXPECT_THROW(ftp.DeleteRemoteFile(L"pacchetto.zip"), FtpError);
    EXPECT_THROW(ftp.RenameRemoteFile(L"nessuno.zip", L"altro.zip"), FtpError);

    // A content's place below the folder: its folders made one by one (a
    // folder there already is a refusal), the file's size asked by its path.
    EXPECT_FALSE(ftp.MakeRemoteFolder(L"contenuti/ab"));  // its parent is not there yet
    EXPECT_TRUE(ftp.MakeRemoteFolder(L"contenuti"));
    EXPECT_TRUE(ftp.MakeRemoteFolder(L"contenuti/ab"));
    EXPECT_FALSE(ftp.MakeRemoteFolder(L"contenuti/ab"));
    EXPECT_EQ(ftp.RemoteFileSize(L"contenuti/ab/ab12.z"), -1);
    ftp.UploadFile(local + L"\\pacchetto.zip", L"contenuti/ab/ab12.z.caricamento");
    ftp.RenameRemoteFile(L"contenuti/ab/ab12.z.caricamento", L"contenuti/ab/ab12.z");
    EXPECT_EQ(ftp.RemoteFileSize(L"contenuti/ab/ab12.z"), static_cast<long long>(bytes.size()));
    EXPECT_EQ(ftp.RemoteFileSize(L"contenuti/ab/ab12.z.caricamento"), -1);
    EXPECT_EQ(ReadFileBytes(serverFolder + L"\\contenuti\\ab\\ab12.z"), bytes);
}

}  // namespace

TEST(FtpUpload, UploadRenameOverAndDeleteOnTheTestServer) {
    TempDir root, local;
    MakeTree(root.Path(), {{L"pacchetto.zip", "the old one"}, {L"back\\", ""}});
    MakeTree(local.Path(), {{L"back\\", ""}});
    FtpBehaviour behaviour;
    behaviour.writable = true;
    FtpServer server(root.Path(), behaviour);
    FtpComponent ftp;
    Login(ftp, server.Host());
    ftp.ChangeDirectory(L"\\");
    UploadRenameDelete(ftp, root.Path(), local.Path());
}

// The account on Debian's own server, as the vendor's may be set up: the
// same sequence, and vsftpd also replaces a file on rename.
TEST(FtpUpload, UploadRenameOverAndDeleteOnVsftpd) {
    TempDir root, local;
    MakeTree(local.Path(), {{L"back\\", ""}});
    VsftpdServer server(root.Path());
    WriteFileBytes(root / L"pub\\pacchetto.zip", "the old one");
    FtpComponent ftp;
    Login(ftp, server.Host(), L"anonymous", L"sorvane@");
    ftp.ChangeDirectory(L"/pub");
    UploadRenameDelete(ftp, root / L"pub", local.Path());
}

// The current package published as a link to the dated one, as many
// vendors do: vsftpd lists it as a link ("lrwxrwxrwx ... -> ..."), and the
// link is what the office asks for; SIZE and RETR serve the file.
TEST(FtpOnVsftpd, APackagePublishedAsALinkIsListedAndFetched) {
    TempDir root, local;
    const std::string package = Varied(70 * 1024, 4);
    WriteFileBytes(root / L"pub\\AGGIORNA-2026-12-01.zip", package);
    ASSERT_EQ(RunLinuxCommand("cd '" + UnixPath(root / L"pub") + "' && ln -s AGGIORNA-2026-12-01.zip AGGIORNA.zip"), 0);
    VsftpdServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server.Host(), L"anonymous", L"sorvane@");
    ftp.ChangeDirectory(L"/pub");
    std::map<std::wstring, FtpEntryType> listed;
    for (std::int32_t i = 1; i <= ftp.EntryCount(); ++i) listed[ftp.EntryName(i)] = ftp.EntryType(i);
    EXPECT_EQ(listed[L"AGGIORNA.zip"], FtpEntryType::Link);
    EXPECT_EQ(listed[L"AGGIORNA-2026-12-01.zip"], FtpEntryType::File);
    EXPECT_EQ(ftp.ListedSpelling(L"aggiorna.zip"), L"AGGIORNA.zip");
    ASSERT_NO_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()));
    EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), package);
}

// Each refusal or cut is an FtpError, and nothing of it is taken for done.
TEST(FtpUpload, RefusalsAndCutsAreFtpErrors) {
    TempDir local;
    WriteFileBytes(local / L"grande.zip", Varied(400 * 1024, 9));
    struct Case {
        const char* label;
        FtpBehaviour behaviour;
        FtpError::Kind kind;
    };
    FtpBehaviour readOnly;
    FtpBehaviour cut;
    cut.writable = true;
    cut.cutUploadAfterBytes = 100 * 1024;
    const Case cases[] = {
        {"a read-only account", readOnly, FtpError::Kind::Refused},
        {"an upload cut short", cut, FtpError::Kind::Refused},
    };
    for (const Case& c : cases) {
        TempDir root;
        FtpServer server(root.Path(), c.behaviour);
        FtpComponent ftp;
        Login(ftp, server.Host());
        ftp.ChangeDirectory(L"\\");
        try {
            ftp.UploadFile(local / L"grande.zip", L"grande.zip");
            ADD_FAILURE() << c.label << ": the upload succeeded";
        } catch (const FtpError& e) {
            // A cut link may also show as the data connection's failure.
            EXPECT_TRUE(e.ErrorKind() == c.kind || e.ErrorKind() == FtpError::Kind::Link)
                << c.label << ": " << Narrow(e.Text());
        }
        EXPECT_LT(ftp.RemoteFileSize(L"grande.zip"), 400 * 1024) << c.label;
    }
    // A local file that is not there: a RuntimeError, nothing sent.
    TempDir root;
    FtpBehaviour writable;
    writable.writable = true;
    FtpServer server(root.Path(), writable);
    FtpComponent ftp;
    Login(ftp, server.Host());
    ftp.ChangeDirectory(L"\\");
    EXPECT_THROW(ftp.UploadFile(local / L"nessuno.zip", L"nessuno.zip"), RuntimeError);
    EXPECT_EQ(ftp.RemoteFileSize(L"nessuno.zip"), -1);
}
