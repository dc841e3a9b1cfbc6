// The settings derived from the three boxes, against a real loopback FTP
// server and a product folder on the Q: drive.
#include <gtest/gtest.h>

#include "app/frmMain.h"
#include "tests/support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Before every test the Q: drive is emptied and given Morva2000 and Archivi, which is the layout
// the cases below accept as a product folder. The FTP root gets two files and one subfolder.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, {{L"Morva2000\\", ""}, {L"Archivi\\", ""}});
        WriteFileBytes(serverRoot / L"AGGIORNA.zip", "package");
        // The extension is upper case on purpose, so the list's case-insensitive lookup can be set
        // against the server's case-sensitive one.
        WriteFileBytes(serverRoot / L"ALTRO.ZIP", "other");
        // A folder entry on the server, which the file list has to skip.
        MakeTree(serverRoot.Path(), {{L"cartella\\", ""}});
    }

    // Loads the form against the loopback server (or a host nobody answers).
    std::unique_ptr<frmMain> Load(const std::wstring& host) {
        auto form = std::make_unique<frmMain>(view, host, appDir.Path());
        // Form_Load connects to the host and derives every field and box checked below, so it has
        // to run before any view.Type call.
        form->Form_Load();
        return form;
    }

    // The form's scratch folder ~Temp and its two unzip folders are derived from this folder.
    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    std::wstring q;
    RecordingView view;
};

}  // namespace

TEST_F(Settings, DefaultStartOnAProductDriveEnablesTheButton) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    // Every later expectation depends on the list read at load, so the test stops here if there
    // was no connection.
    ASSERT_TRUE(form->FtpConnected);
    EXPECT_EQ(form->MorvaFolder, L"Q:\\");
    // The stamp comes from the clock, so only its length is compared. The sample spelling is 25
    // characters long.
    EXPECT_EQ(form->RunStamp.size(), std::wstring(L"Morva_2022-01-26_14-48-42").size());
    EXPECT_EQ(view.boxes[Box::ArchiveZipFile], L"Q:\\" + form->RunStamp + L".zip");
    EXPECT_EQ(form->ArchiveZipPath, L"Q:\\" + form->RunStamp + L".zip");
    EXPECT_EQ(form->BackupFolder, L"Q:\\" + form->RunStamp + L"\\Backup");
    EXPECT_EQ(form->UpdatingZipName, L"AGGIORNA.zip");
    EXPECT_EQ(form->TempFolder, appDir / L"~Temp");
    EXPECT_EQ(form->UpdatingUnzippedFolder, appDir / L"~Temp\\UpdatingUnzipped");
    EXPECT_EQ(form->CheckSavingUnzippedFolder, appDir / L"~Temp\\CheckSavingUnzipped");
    // Only file entries are kept.
    EXPECT_EQ(form->ServerFiles->Count(), 2u);
    EXPECT_TRUE(view.runEnabled);
    EXPECT_EQ(view.status, L"");
}

TEST_F(Settings, EditsFollowTheProductFolderAndThePackage) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    const std::wstring stamp = form->RunStamp;

    // A null morvaFolder leaves the derived folder unchecked for that case.
    struct Case {
        const wchar_t* folder;
        const wchar_t* package;
        bool enabled;
        const wchar_t* morvaFolder;
    } cases[] = {
        {L"Q:", L"AGGIORNA", true, L"Q:\\"},
        {L"  Q:\\  ", L"AGGIORNA", true, L"Q:\\"},
        {L"Q:\\Morva2000", L"AGGIORNA", false, L"Q:\\Morva2000\\"},  // no markers there
        // The list ignores letter case; the server itself then decides, and
        // this one (like most servers outside Windows) tells case apart.
        {L"Q:", L"ALTRO.ZIP", true, nullptr},
        {L"Q:", L"altro", false, nullptr},
        {L"Q:", L"MANCANTE", false, nullptr},                        // not on the server
        {L"Q:", L"cartella", false, nullptr},                        // a folder, not a file
        {L"Q:", L"   ", false, nullptr},                             // blank package box
    };
    for (const auto& c : cases) {
        view.Type(Box::MorvaFolder, c.folder);
        view.Type(Box::UpdatingZipFile, c.package);
        EXPECT_EQ(view.runEnabled, c.enabled) << c.folder << L" / " << c.package;
        if (c.morvaFolder) EXPECT_EQ(form->MorvaFolder, c.morvaFolder) << c.folder;
        EXPECT_EQ(form->RunStamp, stamp);  // fixed for the whole program start
        // The archive box is derived again after every edit from the current product folder, even
        // when the button ends up disabled.
        EXPECT_EQ(view.boxes[Box::ArchiveZipFile], form->MorvaFolder + stamp + L".zip");
    }
}

// A blank package box disables the button but keeps the last name, here "altro" completed to
// "altro.zip".
TEST_F(Settings, BlankPackageBoxKeepsThePreviousName) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    view.Type(Box::UpdatingZipFile, L"altro");
    EXPECT_EQ(form->UpdatingZipName, L"altro.zip");
    view.Type(Box::UpdatingZipFile, L"   ");
    EXPECT_FALSE(view.runEnabled);
    EXPECT_EQ(form->UpdatingZipName, L"altro.zip");
}

TEST_F(Settings, PackageNames) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"AGGIORNA", L"AGGIORNA.zip"},
        {L"pack.rar", L"pack.rar"},
        {L"Q:\\x\\pack.ZIP", L"pack.ZIP"},
        {L"pack.", L"pack.zip"},
    };
    for (const auto& [text, name] : cases) {
        // The box is set directly, without Type, so only the name rule is tested. A bare name gets
        // ".zip", any other extension is kept, a path is cut to its last part with case kept, and
        // "pack." becomes "pack.zip".
        view.boxes[Box::UpdatingZipFile] = text;  // read as it stands, not trimmed
        EXPECT_EQ(form->NormalizePackageName(), name) << text;
    }
}

TEST_F(Settings, ArchiveBoxIsRewrittenAtOnce) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    // Whatever is typed in the archive box is at once replaced by the derived path, and the button
    // is unaffected.
    view.Type(Box::ArchiveZipFile, L"C:\\altrove.zip");
    EXPECT_EQ(view.boxes[Box::ArchiveZipFile], form->ArchiveZipPath);
    EXPECT_TRUE(view.runEnabled);
}

TEST_F(Settings, UnreachableServerNeverEnablesTheButton) {
    // A downloaded package in the scratch folder does not help either.
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "old download");
    // A host that nobody answers, so FtpConnected stays false. No text typed afterwards can enable
    // the button, and no message box is shown.
    auto form = Load(L"127.0.0.1:1");
    EXPECT_FALSE(form->FtpConnected);
    EXPECT_FALSE(view.runEnabled);
    view.Type(Box::MorvaFolder, L"Q:\\");
    view.Type(Box::UpdatingZipFile, L"AGGIORNA.zip");
    EXPECT_FALSE(view.runEnabled);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(Settings, PackageRemovedFromTheServerAfterLoadDisablesTheButton) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    ASSERT_TRUE(view.runEnabled);
    // The list read at load still names the file, so disabling the button here means the check
    // follows what the server holds when the box changes.
    DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
    view.Type(Box::UpdatingZipFile, L"AGGIORNA.zip");
    EXPECT_FALSE(view.runEnabled);
}

TEST_F(Settings, HostileTextLeavesTheButtonDisabled) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    const std::wstring cases[] = {
        L"Q:\\a<b>|c?*\"",
        L"\\\\nessunserver\\condivisione\\Morva",
        L"Q:\\" + std::wstring(300, L'x'),
        L"K:\\",  // a drive that does not exist
        L"Q:\\Morva2000\\..\\..\\nessuna",
        std::wstring(L"Q:\\") + L'\x1f',
    };
    for (const auto& text : cases) {
        // Each case starts from a state that enables the button, so a disabled button can only
        // come from the text under test. The cases are forbidden characters, a share no one
        // serves, a path longer than MAX_PATH, an absent drive, a ".." climb to a missing folder,
        // and a control character.
        view.Type(Box::MorvaFolder, L"Q:");
        ASSERT_TRUE(view.runEnabled);
        view.Type(Box::MorvaFolder, text);
        EXPECT_FALSE(view.runEnabled) << text;
        view.Type(Box::UpdatingZipFile, text);
        EXPECT_FALSE(view.runEnabled) << text;
        // This restores the package box before the next case. The product box is reset at the top
        // of the loop.
        view.Type(Box::UpdatingZipFile, L"AGGIORNA");
    }
}

TEST_F(Settings, EmptyProductBoxMeansTheRootOfTheCurrentDrive) {
    FtpServer server(serverRoot.Path());
    auto form = Load(server.Host());
    std::wstring saved = FileSystem::CurrentDirectory();
    // With the current directory set to Q:\Archivi, an empty box resolves to its drive root, Q:\.
    FileSystem::SetCurrentDirectory(L"Q:\\Archivi");
    view.Type(Box::MorvaFolder, L"");
    EXPECT_EQ(form->MorvaFolder, L"Q:\\");
    EXPECT_TRUE(view.runEnabled);
    // Put back so later tests see the directory they started in.
    FileSystem::SetCurrentDirectory(saved);
}

TEST(ServerFileListTest, NamesDifferingOnlyInCaseKeepTheFirst) {
    ServerFileList list;
    // Keys ignore case: the first spelling is stored and a second spelling is rejected. Item
    // returns the stored spelling, and CollectionHasKey returns false for a null list.
    EXPECT_TRUE(list.Add(L"AGGIORNA.ZIP"));
    EXPECT_FALSE(list.Add(L"aggiorna.zip"));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Item(L"Aggiorna.Zip"), L"AGGIORNA.ZIP");
    EXPECT_TRUE(frmMain::CollectionHasKey(&list, L"aggiorna.ZIP"));
    EXPECT_FALSE(frmMain::CollectionHasKey(&list, L"altro.zip"));
    EXPECT_FALSE(frmMain::CollectionHasKey(nullptr, L"AGGIORNA.ZIP"));
}

TEST(RunStampTest, Format) {
    SYSTEMTIME t = {};
    t.wYear = 2022, t.wMonth = 1, t.wDay = 26, t.wHour = 14, t.wMinute = 48, t.wSecond = 42;
    EXPECT_EQ(MakeRunStamp(t), L"Morva_2022-01-26_14-48-42");
    t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
    // Every field is zero-padded to two digits, so 9:05:07 becomes 09-05-07.
    EXPECT_EQ(MakeRunStamp(t), L"Morva_2022-01-26_09-05-07");
}
