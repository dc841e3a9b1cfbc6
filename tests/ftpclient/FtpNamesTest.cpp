// Names the way the server lists them, and the server's own size and time of
// a file, against a real pyftpdlib server on loopback. The server's files are
// made on the Linux side: Wine cannot make the names a hostile or an older
// server lists.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Error.h"
#include "FtpClient.h"
#include "PackageDownload.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

void Login(FtpComponent& ftp, const FtpServer& server) {
    ftp.Host = server.Host();
    ftp.UserName = L"aggiornamorva";
    ftp.Password = L"Pramo7ek2031";
    ftp.Tls = CompiledFtpTls();
    ASSERT_NO_THROW(ftp.Connect());
}

// Runs `commands` in the server's folder, on the Linux side.
void InServerFolder(const TempDir& root, const std::string& commands) {
    ASSERT_EQ(RunLinuxCommand("cd '" + UnixPath(root.Path()) + "' && " + commands), 0) << commands;
}

// Names Wine would not show as they are go the same way they came.
void EmptyServerFolder(const TempDir& root) {
    RunLinuxCommand("find '" + UnixPath(root.Path()) + "' -mindepth 1 -delete");
}

std::set<std::wstring> ListedNames(const FtpComponent& ftp) {
    std::set<std::wstring> names;
    for (std::int32_t i = 1; i <= ftp.EntryCount(); ++i) names.insert(ftp.EntryName(i));
    return names;
}

}  // namespace

TEST(FtpNames, UnsafeLocalNamesAreLeftOutOfTheListingAndRefusedByTheDownload) {
    TempDir root, local;
    // A redirection's target is not split at blanks or tabs.
    InServerFolder(root, "printf pkg > AGGIORNA.zip && printf bad > 'x.zip.' && printf bad > 'x.zip ' "
                         "&& printf bad > 'C:y.zip' && printf bad > 'CON.zip' && printf bad > nul "
                         "&& printf bad > $(printf 'ctl\\001.zip') && printf bad > $(printf 'tab\\011.zip')");
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");
    EXPECT_EQ(ListedNames(ftp), std::set<std::wstring>{L"AGGIORNA.zip"});

    const std::wstring unsafe[] = {L"x.zip.", L"x.zip ", L"C:y.zip", L"CON.zip",
                                   L"nul",    L"ctl\x01.zip", L"tab\t.zip"};
    for (const std::wstring& name : unsafe) {
        EXPECT_FALSE(ftp.RemoteFileExists(name)) << name;
        DWORD code = 0;
        try {
            ftp.DownloadFile(name, local.Path());
        } catch (const FtpError& error) {
            code = error.Code();
        }
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
        EXPECT_TRUE(ReadTree(local.Path()).empty()) << name;
    }
    ASSERT_NO_THROW(ftp.DownloadFile(L"AGGIORNA.zip", local.Path()));
    EXPECT_EQ(ReadTree(local.Path()), (std::map<std::wstring, std::string>{{L"AGGIORNA.zip", "pkg"}}));
    EmptyServerFolder(root);
}

// An older server lists in its own code page; the name is requested back with
// the bytes it was listed with, not re-encoded in UTF-8.
TEST(FtpNames, ANameInAnotherCodePageIsRequestedWithItsListedBytes) {
    TempDir root, local;
    InServerFolder(root, "printf ansi > $(printf 'caff\\350.zip')");
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");
    ASSERT_EQ(ftp.EntryCount(), 1);
    const std::wstring name = ftp.EntryName(1);
    EXPECT_EQ(name.substr(0, 4), L"caff");

    EXPECT_TRUE(ftp.RemoteFileExists(name));
    std::wstring size, modified;
    EXPECT_TRUE(ftp.RemoteFileStamp(name, size, modified));
    EXPECT_EQ(size, L"4");
    ASSERT_NO_THROW(ftp.DownloadFile(name, local.Path()));
    EXPECT_EQ(ReadFileBytes(local / name), "ansi");
    EmptyServerFolder(root);
}

TEST(FtpStamp, SizeAndTimeAreTheServersOwnTexts) {
    TempDir root;
    MakeTree(root.Path(), {{L"AGGIORNA.zip", "pkg"}, {L"sub\\", ""}});
    InServerFolder(root, "touch -d '2024-01-31 12:00:00 UTC' AGGIORNA.zip");
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");

    struct Case {
        std::wstring name;
        bool answered;
        std::wstring size, modified;
    };
    const Case cases[] = {
        {L"AGGIORNA.zip", true, L"3", L"20240131120000"},
        {L"MANCA.zip", false, L"", L""},
        {L"sub", false, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring size = L"old", modified = L"old";
        EXPECT_EQ(ftp.RemoteFileStamp(c.name, size, modified), c.answered) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        EXPECT_EQ(modified, c.modified) << c.name;
    }

    // A new package on the server: both texts change.
    InServerFolder(root, "printf newer-pkg > AGGIORNA.zip && touch -d '2024-02-01 08:30:00 UTC' AGGIORNA.zip");
    std::wstring size, modified;
    ASSERT_TRUE(ftp.RemoteFileStamp(L"AGGIORNA.zip", size, modified));
    EXPECT_EQ(size, L"9");
    EXPECT_EQ(modified, L"20240201083000");
}

// The exact spelling wins; otherwise the first file listed in other letters.
TEST(FtpStamp, ListedSpellingFindsTheServersSpellingOfAFile) {
    TempDir root;
    InServerFolder(root, "printf a > AGGIORNA.zip && printf b > Aggiorna.ZIP && printf c > Solo.zip "
                         "&& mkdir Cartella");
    FtpServer server(root.Path());
    FtpComponent ftp;
    Login(ftp, server);
    ftp.ChangeDirectory(L"\\");
    std::wstring firstAggiorna;
    for (std::int32_t i = 1; i <= ftp.EntryCount() && firstAggiorna.empty(); ++i)
        if (ftp.EntryName(i) == L"AGGIORNA.zip" || ftp.EntryName(i) == L"Aggiorna.ZIP")
            firstAggiorna = ftp.EntryName(i);
    ASSERT_FALSE(firstAggiorna.empty());

    struct Case {
        std::wstring asked, listed;
    };
    const Case cases[] = {
        {L"AGGIORNA.zip", L"AGGIORNA.zip"},
        {L"Aggiorna.ZIP", L"Aggiorna.ZIP"},
        {L"aggiorna.zip", firstAggiorna},
        {L"SOLO.ZIP", L"Solo.zip"},
        {L"Solo.zip", L"Solo.zip"},
        {L"cartella", L""},  // a folder, no file
        {L"altro.zip", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ftp.ListedSpelling(c.asked), c.listed) << c.asked;

    std::wstring size, modified;
    EXPECT_TRUE(ftp.RemoteFileStamp(ftp.ListedSpelling(L"solo.ZIP"), size, modified));
    EXPECT_EQ(size, L"1");
    EmptyServerFolder(root);
}
