// Undoing an update, end to end: the real sorvane.exe updates a product from
// the loopback server, then "/restore:Morva_<stamp>.zip" puts it back from the
// update's archive and list, unattended and in the window.
#include <gtest/gtest.h>

#include <regex>

#include <windows.h>

#include "Error.h"
#include "FileSystem.h"
#include "MainWindowIds.h"
#include "Process.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {


const std::wregex kStampFile(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.(zip|txt|log))");
const std::wregex kArchive(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)");


// The product without what the runs leave beside it: archives, their lists,
// logs, and the program's own records of the package installed and of the
// server's index seen.
Tree ProductOf(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();)
        it = std::regex_match(it->first, kStampFile) || it->first == L"sorvane-ultimo-aggiornamento.txt" ||
                     it->first == L"sorvane-versioni.txt"
                 ? tree.erase(it)
                 : std::next(it);
    return tree;
}

// The archives in the product folder, oldest first.
std::vector<std::wstring> Archives(const Tree& tree) {
    std::vector<std::wstring> names;
    for (const auto& entry : tree)
        if (std::regex_match(entry.first, kArchive)) names.push_back(entry.first);
    return names;
}

class Undo : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        MakeTree(packageTree.Path(), kPackage);
        MakePackage();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    // The server's package, from packageTree.
    void MakePackage() {
        DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
        const DWORD code = ZipFolder(packageTree.Path(), serverRoot / L"AGGIORNA.zip");
        ASSERT_EQ(code, 0u);
    }

    DWORD RunSilently(const std::wstring& arguments) { return RunProgram(appDir.Path(), arguments); }

    // An update, then the name of the archive it left (the newest).
    std::wstring Update() {
        EXPECT_EQ(RunSilently(L"/silent"), 0u);
        const std::vector<std::wstring> archives = Archives(ReadTree(q));
        return archives.empty() ? L"" : archives.back();
    }

    // The log of the newest run in the product folder.
    std::string NewestLog() const { return NewestLogIn(q).text; }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::unique_ptr<FtpServer> server;
    ProgramSession program;
};

}  // namespace

// Update, undo: the product byte for byte as before, added files and folders
// gone (they are in the undo's archive). Undo the undo: as after the update.
// Neither undo needs the server.
TEST_F(Undo, UpdateUndoAndUndoTheUndo) {
    const std::wstring update = Update();
    ASSERT_FALSE(update.empty());
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_TRUE(IsFile(q + update.substr(0, update.size() - 4) + L".txt"));
    server.reset();

    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 0u) << NewestLog();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    const std::vector<std::wstring> archives = Archives(ReadTree(q));
    ASSERT_EQ(archives.size(), 2u);
    EXPECT_NE(NewestLog().find("esito: aggiornato"), std::string::npos) << NewestLog();

    EXPECT_EQ(RunSilently(L"/silent \"/restore:" + q + archives.back() + L"\""), 0u) << NewestLog();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
}

// A file whose full path is past MAX_PATH is replaced, archived, verified
// and put back like any other.
TEST_F(Undo, AFilePastMaxPathIsUpdatedBackedUpAndPutBack) {
    std::wstring file = L"Morva2000";
    while (q.size() + file.size() < 280) file += L"\\una cartella dal nome piuttosto lungo";
    file += L"\\modulo.dll";
    MakeTree(q, {{file, "old module"}});
    MakeTree(packageTree.Path(), {{file, "new module, longer"}});
    MakePackage();
    const std::wstring update = Update();
    ASSERT_FALSE(update.empty()) << NewestLog();
    EXPECT_EQ(ReadFileBytes(q + file), "new module, longer");
    EXPECT_NE(NewestLog().find("sostituito: " + Narrow(file) + " (10 byte)"), std::string::npos) << NewestLog();

    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 0u) << NewestLog();
    EXPECT_EQ(ReadFileBytes(q + file), "old module");
    EXPECT_EQ(NewestLog().find("\\\\?\\"), std::string::npos) << NewestLog();
}

// Only the most recent update can be undone: an older archive is refused,
// naming the newer one, and nothing changes.
TEST_F(Undo, AnOlderArchiveIsRefused) {
    const std::wstring first = Update();
    Sleep(1100);  // another stamp
    const std::wstring second = Update();
    ASSERT_NE(first, second);
    const Tree before = ReadTree(q);
    EXPECT_EQ(RunSilently(L"/silent /restore:" + first), 1u);
    Tree after = ReadTree(q);
    // Only the refused run's log is new, in the program's folder.
    EXPECT_EQ(after, before);
    std::string log;
    for (const auto& entry : ReadTree(appDir.Path()))
        if (entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == L".log") log = entry.second;
    EXPECT_NE(log.find(Narrow(second)), std::string::npos) << log;
    EXPECT_NE(log.find("codice di uscita: 1"), std::string::npos) << log;
}

// The run counter deleted after two updates: the next update numbers itself
// above every list in the folder, so it is the most recent one, and its
// undo is allowed.
TEST_F(Undo, ADeletedCounterNumbersTheNextUpdateAboveEveryList) {
    Update();
    Sleep(1100);
    Update();
    ASSERT_TRUE(DeleteFileW((q + L"sorvane-sequenza.txt").c_str()));
    Sleep(1100);
    const std::wstring third = Update();
    ASSERT_EQ(Archives(ReadTree(q)).size(), 3u);
    const std::string list = ReadFileBytes(q + third.substr(0, third.size() - 4) + L".txt");
    EXPECT_NE(list.find("\r\nsequence 3\r\n"), std::string::npos) << list;
    EXPECT_EQ(ReadFileBytes(q + L"sorvane-sequenza.txt"), "3\r\n");

    EXPECT_EQ(RunSilently(L"/silent /restore:" + third), 0u) << NewestLog();
    EXPECT_NE(NewestLog().find("esito: aggiornato"), std::string::npos) << NewestLog();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_EQ(ReadFileBytes(q + L"sorvane-sequenza.txt"), "4\r\n");
}

// A file changed since the update is named; unattended, nothing changes.
TEST_F(Undo, AChangedInstalledFileIsNamedAndUnattendedStops) {
    const std::wstring update = Update();
    WriteFileBytes(q + L"Morva2000\\Stampe\\nuovo.rpt", "changed by the customer");
    const Tree before = ReadTree(q);
    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 1u);
    EXPECT_EQ(ReadTree(q), before);
    std::string log;
    for (const auto& entry : ReadTree(appDir.Path()))
        if (entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == L".log") log = entry.second;
    EXPECT_NE(log.find("Morva2000\\Stampe\\nuovo.rpt"), std::string::npos) << log;
}

// An archive without its list (a failed run's, or one from before lists):
// the replaced files come back, nothing is taken away.
TEST_F(Undo, AnArchiveWithoutItsListRestoresOnlyTheReplacedFiles) {
    const std::wstring update = Update();
    ASSERT_TRUE(DeleteFileW((q + update.substr(0, update.size() - 4) + L".txt").c_str()));
    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 0u) << NewestLog();
    Tree expected = ProductAfter();
    for (const wchar_t* replaced : {L"Morva2000\\prog.exe", L"Morva2000\\lib\\util.dll"})
        expected[replaced] = kProduct.at(replaced);
    EXPECT_EQ(ProductOf(ReadTree(q)), expected);
}

// In the window: the archive's name and the run button, the confirmation
// naming the update's date, a held file met by the locked-file window, and
// the undo's own closing words.
TEST_F(Undo, TheWindowAndAHeldFile) {
    const std::wstring update = Update();
    server.reset();
    auto held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
    ASSERT_TRUE(program.Start(appDir.Path(), 30000, L"/restore:" + update));
    EXPECT_EQ(TextOf(program.Control(IdUpdatingZipFile)), update);
    // The window's own words for an undo.
    EXPECT_EQ(TextOf(program.Control(IdMorvaFolderLabel)), L"Cartella Principale di Morva");
    EXPECT_EQ(TextOf(program.Control(IdPackageLabel)), L"Archivio dell'aggiornamento da annullare");
    EXPECT_EQ(TextOf(program.Control(IdArchiveLabel)),
              L"Nome file di Salvataggio situazione corrente, prima del ripristino");
    EXPECT_EQ(TextOf(program.Control(IdExec)), L"Ripristina la situazione precedente");
    MessageBoxWindow confirm = program.PressRun(30000);
    ASSERT_TRUE(confirm);
    const std::wstring stamp = update.substr(6, 19);  // yyyy-mm-dd_hh-mm-ss
    const std::wstring when = stamp.substr(8, 2) + L"/" + stamp.substr(5, 2) + L"/" + stamp.substr(0, 4) + L" alle " +
                              stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    EXPECT_EQ(confirm.text,
              L"Ripristinare i Programmi Morva com'erano prima dell'aggiornamento del " + when + L"?");
    confirm.Answer(IDYES);
    HWND wait = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (wait = FindProcessWindow(program.Pid(), kWaitCaption)) != nullptr; }, 60000));
    held.reset();
    EXPECT_EQ(program.AnswerUntilFinal(120000),
              (std::vector<std::wstring>{L"Annullamento dell'aggiornamento completato"}));
    EXPECT_TRUE(program.Ended(15000));
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
}

namespace {

// The program built with the demo root, the package indexed on the server.
class SignedUndo : public Undo {
protected:
    void SetUp() override {
        Undo::SetUp();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
        StartOptions options;
        options.showWindow = SW_HIDE;
        const std::wstring fixtures = TestBinFolder() + L"\\signing-fixtures\\";
        UniqueHandleNull tool = StartProcess(
            L"\"" + TestBinFolder() + L"\\sorvane-sign.exe\" index-sign \"" + fixtures + L"demo-index-private.key\" \"" +
                fixtures + L"demo-root-1.txt\" \"" + (serverRoot / L"sorvane-index.txt") +
                L"\" 14 --package stabile \"" + (serverRoot / L"AGGIORNA.zip") + L"\"",
            options);
        WaitForSingleObject(tool.get(), 60000);
        DWORD code = 99;
        GetExitCodeProcess(tool.get(), &code);
        ASSERT_EQ(code, 0u);
    }
};

}  // namespace

// After an unattended undo, the same package is not installed again by
// itself: the next unattended run installs nothing, exit 1, and says why.
TEST_F(SignedUndo, AnUndonePackageIsNotInstalledAgainUnattended) {
    const std::wstring update = Update();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 0u) << NewestLog();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    EXPECT_NE(ReadFileBytes(q + L"sorvane-ultimo-aggiornamento.txt").find("undone "), std::string::npos);

    EXPECT_EQ(RunSilently(L"/silent"), 1u);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    EXPECT_NE(NewestLog().find("stato annullato su questa cartella"), std::string::npos) << NewestLog();
}

namespace {

// The newest log in the program's folder: a run that never started writes there.
std::string NewestProgramLog(const std::wstring& appFolder) {
    std::wstring newest;
    std::string log;
    for (const auto& entry : ReadTree(appFolder))
        if (entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == L".log" && entry.first > newest) {
            newest = entry.first;
            log = entry.second;
        }
    return log;
}

}  // namespace

// A nightly task: the same unattended command after the update finds the
// package installed already. Each night exits 0 and says "già aggiornato";
// the product folder stays as the update left it (no run folder, archive,
// list or log), nothing is left in the scratch folder, and the update can
// still be undone.
TEST_F(SignedUndo, ANightlyLoopInstallsOnceAndKeepsTheUndo) {
    const std::wstring update = Update();
    ASSERT_FALSE(update.empty());
    const Tree installed = ReadTree(q);
    for (int night = 1; night <= 3; ++night) {
        SCOPED_TRACE(night);
        Sleep(1100);  // a run would have a stamp of its own
        EXPECT_EQ(RunSilently(L"/silent"), 0u);
        EXPECT_EQ(ReadTree(q), installed);
        const std::string log = NewestProgramLog(appDir.Path());
        EXPECT_NE(log.find("gi\xC3\xA0 aggiornato: AGGIORNA.zip"), std::string::npos) << log;
        EXPECT_NE(log.find("codice di uscita: 0"), std::string::npos) << log;
        EXPECT_FALSE(IsFolder(appDir / L"~Temp"));
    }
    EXPECT_EQ(Archives(ReadTree(q)), std::vector<std::wstring>{update});

    EXPECT_EQ(RunSilently(L"/silent /restore:" + update), 0u) << NewestLog();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
}

// A product file changed by hand after the update: the package goes in again.
TEST_F(SignedUndo, AChangedProductIsUpdatedAgain) {
    const std::wstring update = Update();
    WriteFileBytes(q + L"Morva2000\\prog.exe", "changed by hand");
    Sleep(1100);
    EXPECT_EQ(RunSilently(L"/silent"), 0u) << NewestLog();
    EXPECT_EQ(Archives(ReadTree(q)).size(), 2u);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_NE(NewestLog().find("esito: aggiornato"), std::string::npos) << NewestLog();
}

// In the window the operator is told and asked: No (the default) leaves
// everything as it is and the window open; Yes installs the package again.
TEST_F(SignedUndo, TheWindowAsksBeforeInstallingAgain) {
    const std::wstring update = Update();
    const Tree installed = ReadTree(q);
    ASSERT_TRUE(program.Start(appDir.Path()));
    MessageBoxWindow ask = program.PressRun(30000);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask.text.rfind(L"L'aggiornamento AGGIORNA.zip (pubblicato il ", 0), 0u) << Narrow(ask.text);
    EXPECT_NE(ask.text.find(L"\u00E8 gi\u00E0 installato"), std::wstring::npos) << Narrow(ask.text);
    ask.Answer(IDNO);
    EXPECT_TRUE(program.RunEnabledOnceChecked(30000));
    EXPECT_FALSE(WaitForMessageBox(program.Pid(), 1000));
    EXPECT_EQ(ReadTree(q), installed);

    Sleep(1100);
    ask = program.PressRun(30000);
    ASSERT_TRUE(ask);
    ask.Answer(IDYES);
    EXPECT_EQ(program.AnswerUntilFinal(120000), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_TRUE(program.Ended(15000));
    EXPECT_EQ(Archives(ReadTree(q)).size(), 2u);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
}
