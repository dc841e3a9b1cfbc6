// The settings derived from the main window's boxes, against the listing of
// a real loopback FTP server and a product folder on the Q: drive.
#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "PackageDownload.h"
#include "RunPlan.h"
#include "Settings.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Fixed stamp handed to every derivation, so each plan path is predictable: the archive, for
// example, is the product folder plus this stamp plus ".zip".
const wchar_t kStamp[] = L"Morva_2022-01-26_14-48-42";

// Each test calls List against a server on serverRoot before Derive, because Derive reads the
// `files` that List left; without that call it derives against an empty listing.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        // Morva2000 and Archivi are the marker folders; a product box pointing below them, as
        // Q:\Morva2000, finds none and its run is not allowed.
        MakeTree(q, {{L"Morva2000\\", ""}, {L"Archivi\\", ""}});
        WriteFileBytes(serverRoot / L"AGGIORNA.zip", "package");
        WriteFileBytes(serverRoot / L"ALTRO.ZIP", "other");
        // A folder on the server: the listing drops it, so it is not counted and cannot be chosen
        // as the package.
        MakeTree(serverRoot.Path(), {{L"cartella\\", ""}});
    }

    // The listing the start-up connection takes.
    ServerFileList List(const std::wstring& host) {
        FtpComponent ftp;
        ServerFileList files;
        // `connected` and `why` record how the connection went; the listing is returned either
        // way.
        connected = ConnectAndListServer(ftp, host, files, &why);
        return files;
    }

    DerivedSettings Derive(const std::wstring& folder, const std::wstring& package) {
        // The boxes' raw text goes in untrimmed; trimming, the trailing backslash and the package
        // extension are left to DeriveSettings.
        return DeriveSettings({appDir.Path(), folder, package, kStamp}, files);
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    std::wstring q;
    ServerFileList files;
    bool connected = false;
    std::wstring why;
};

}  // namespace

TEST_F(Settings, DefaultStartOnAProductDriveAllowsTheRun) {
    FtpServer server(serverRoot.Path());
    files = List(server.Host());
    ASSERT_TRUE(connected);
    // Only file entries are kept.
    EXPECT_EQ(files.Count(), 2u);

    // "Q:" without a backslash still gives MorvaFolder "Q:\", and every product path below is
    // built on that.
    const DerivedSettings d = Derive(L"Q:", L"AGGIORNA");
    ASSERT_TRUE(d.plan);
    EXPECT_TRUE(d.runAllowed);
    const RunPlan& plan = *d.plan;
    EXPECT_EQ(plan.MorvaFolder, L"Q:\\");
    EXPECT_EQ(plan.RunStamp, kStamp);
    EXPECT_EQ(plan.RunFolder, std::wstring(L"Q:\\") + kStamp);
    EXPECT_EQ(plan.ArchiveZipPath, std::wstring(L"Q:\\") + kStamp + L".zip");
    EXPECT_EQ(plan.BackupFolder, std::wstring(L"Q:\\") + kStamp + L"\\Backup");
    EXPECT_EQ(plan.PackageName, L"AGGIORNA.zip");
    EXPECT_EQ(plan.TempFolder, appDir / L"~Temp");
    EXPECT_EQ(plan.UpdatingUnzippedFolder, appDir / L"~Temp\\UpdatingUnzipped");
    EXPECT_EQ(plan.CheckSavingUnzippedFolder, appDir / L"~Temp\\CheckSavingUnzipped");
    EXPECT_EQ(plan.PackagePath(), appDir / L"~Temp\\AGGIORNA.zip");
    EXPECT_EQ(plan.ArchiverPath(), appDir / L"WinRAR.exe");
}

TEST_F(Settings, TheBoxesDecideTheRun) {
    FtpServer server(serverRoot.Path());
    files = List(server.Host());
    struct Case {
        const wchar_t* folder;
        const wchar_t* package;
        bool allowed;
        const wchar_t* morvaFolder;
        const wchar_t* packageName;
    } cases[] = {
        {L"Q:", L"AGGIORNA", true, L"Q:\\", L"AGGIORNA.zip"},
        {L"  Q:\\  ", L"AGGIORNA", true, L"Q:\\", L"AGGIORNA.zip"},
        {L"Q:\\Morva2000", L"AGGIORNA", false, L"Q:\\Morva2000\\", nullptr},  // no markers there
        {L"Q:", L"ALTRO.ZIP", true, nullptr, L"ALTRO.ZIP"},
        // Typed in another letter case: asked for under the server's spelling.
        {L"Q:", L"altro", true, nullptr, L"ALTRO.ZIP"},
        {L"Q:", L"aggiorna.ZIP", true, nullptr, L"AGGIORNA.zip"},
        {L"Q:", L"MANCANTE", false, nullptr, L"MANCANTE.zip"},  // not on the server
        {L"Q:", L"cartella", false, nullptr, nullptr},          // a folder, not a file
        {L"Q:", L"   ", false, nullptr, L""},                   // blank package box
    };
    // Every case gets a plan, even a refused one; only runAllowed says whether the run may start.
    for (const auto& c : cases) {
        const DerivedSettings d = Derive(c.folder, c.package);
        ASSERT_TRUE(d.plan) << c.folder;
        EXPECT_EQ(d.runAllowed, c.allowed) << c.folder << L" / " << c.package;
        // The marker folders alone, whatever the package box says.
        EXPECT_EQ(d.morvaFolder, d.plan->MorvaFolder == L"Q:\\") << c.folder << L" / " << c.package;
        if (c.morvaFolder) {
            EXPECT_EQ(d.plan->MorvaFolder, c.morvaFolder) << c.folder;
        }
        if (c.packageName) {
            EXPECT_EQ(d.plan->PackageName, c.packageName) << c.package;
        }
        EXPECT_EQ(d.plan->ArchiveZipPath, d.plan->MorvaFolder + kStamp + L".zip");
    }
}

TEST_F(Settings, PackageNames) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"AGGIORNA", L"AGGIORNA.zip"},
        {L"pack.rar", L"pack.rar"},
        {L"Q:\\x\\pack.ZIP", L"pack.ZIP"},
        {L"pack.", L"pack.zip"},
    };
    // A bare name or one ending in a dot gets ".zip"; an existing extension keeps its case, and a
    // path is cut to its last part.
    for (const auto& [text, name] : cases) EXPECT_EQ(NormalizePackageName(text), name) << text;
}

TEST_F(Settings, UnreachableServerNeverAllowsTheRun) {
    // A downloaded package in the scratch folder does not help either.
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "old download");
    files = List(L"127.0.0.1:1");
    EXPECT_FALSE(connected);
    // The status line says why: the Windows sockets code with the system's text.
    EXPECT_EQ(why.rfind(L"10061 ", 0), 0u) << Narrow(why);
    EXPECT_GT(why.size(), 6u);
    // Both spellings of the same folder and package are refused, so no way of typing them gets
    // round the failed connection.
    EXPECT_FALSE(Derive(L"Q:", L"AGGIORNA").runAllowed);
    EXPECT_FALSE(Derive(L"Q:\\", L"AGGIORNA.zip").runAllowed);
}

TEST_F(Settings, HostileTextNeverAllowsTheRun) {
    FtpServer server(serverRoot.Path());
    files = List(server.Host());
    const std::wstring cases[] = {
        L"Q:\\a<b>|c?*\"",
        L"\\\\nessunserver\\condivisione\\Morva",
        L"Q:\\" + std::wstring(300, L'x'),
        L"K:\\",  // a drive that does not exist
        L"Q:\\Morva2000\\..\\..\\nessuna",
        std::wstring(L"Q:\\") + L'\x1f',
    };
    // The good pair is allowed first, so each refusal below comes from the hostile text alone.
    ASSERT_TRUE(Derive(L"Q:", L"AGGIORNA").runAllowed);
    for (const auto& text : cases) {
        // Each text is tried in the product box and in the package box.
        EXPECT_FALSE(Derive(text, L"AGGIORNA").runAllowed) << text;
        EXPECT_FALSE(Derive(L"Q:", text).runAllowed) << text;
    }
}

TEST_F(Settings, EmptyProductBoxMeansTheRootOfTheCurrentDrive) {
    FtpServer server(serverRoot.Path());
    files = List(server.Host());
    const DerivedSettings d = [&] {
        // The current folder is changed only inside the lambda, so it ends before the checks; the
        // empty box then resolves to the root of that folder's drive, Q:\.
        CurrentFolder current(L"Q:\\Archivi");
        return Derive(L"", L"AGGIORNA");
    }();
    ASSERT_TRUE(d.plan);
    EXPECT_EQ(d.plan->MorvaFolder, L"Q:\\");
    EXPECT_TRUE(d.runAllowed);
}

TEST(ServerFileListTest, NamesDifferingOnlyInCaseKeepTheFirst) {
    ServerFileList list;
    // The list compares names without regard to case: the second Add is refused and Item returns
    // the spelling stored first.
    EXPECT_TRUE(list.Add(L"AGGIORNA.ZIP"));
    EXPECT_FALSE(list.Add(L"aggiorna.zip"));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Item(L"Aggiorna.Zip"), L"AGGIORNA.ZIP");
    EXPECT_TRUE(list.Contains(L"aggiorna.ZIP"));
    EXPECT_FALSE(list.Contains(L"altro.zip"));
    // The server is asked for a spelling it listed: the typed one when it
    // listed exactly that, else the first one listed.
    EXPECT_EQ(list.Spelling(L"aggiorna.zip"), L"aggiorna.zip");
    EXPECT_EQ(list.Spelling(L"Aggiorna.zip"), L"AGGIORNA.ZIP");
}

TEST(RunStampTest, FormatPatternAndTheOperatorsReading) {
    SYSTEMTIME t = {};
    // Each field is written with two digits, so 9:05:07 becomes 09-05-07; IsRunStamp accepts a
    // lowercase prefix but not a short or non-digit last field.
    t.wYear = 2022, t.wMonth = 1, t.wDay = 26, t.wHour = 14, t.wMinute = 48, t.wSecond = 42;
    EXPECT_EQ(MakeRunStamp(t), L"Morva_2022-01-26_14-48-42");
    t.wHour = 9, t.wMinute = 5, t.wSecond = 7;
    EXPECT_EQ(MakeRunStamp(t), L"Morva_2022-01-26_09-05-07");
    EXPECT_TRUE(IsRunStamp(L"Morva_2022-01-26_09-05-07"));
    EXPECT_TRUE(IsRunStamp(L"morva_2022-01-26_09-05-07"));
    EXPECT_FALSE(IsRunStamp(L"Morva_2022-01-26_09-05-0"));
    EXPECT_FALSE(IsRunStamp(L"Morva_2022-01-26_09-05-0x"));
    EXPECT_FALSE(IsRunStamp(L"Morva2000"));
    // The operator's reading is day/month/year "alle" hour:minute:second.
    EXPECT_EQ(RunStampForOperator(L"Morva_2022-01-26_09-05-07"), L"26/01/2022 alle 09:05:07");
}
