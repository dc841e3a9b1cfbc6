// The whole program as an operator uses it: the real sorvane.exe with its
// compiled-in loopback FTP host, the stand-in archiver beside it, Q: mapped
// to a sample product folder, driven from this separate process.
#include <gtest/gtest.h>

#include <regex>

#include <windows.h>
#include <tlhelp32.h>

#include "MainWindowIds.h"
#include "Error.h"
#include "PackageExtraction.h"
#include "FileSystem.h"
#include "Index.h"
#include "Process.h"
#include "RunLock.h"
#include "ScopeExit.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const DWORD kRunTimeoutMs = 120000;

const std::wregex kArchive(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)");
const std::wregex kLog(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)");
// The list of what a successful run installed, beside its archive.
const std::wregex kList(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)");

// The product tree without the backup archives, lists and logs that runs
// leave behind, and the record of the server's index seen (raised when the
// index is accepted, before a run starts).
Tree WithoutArchives(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();)
        it = std::regex_match(it->first, kArchive) || std::regex_match(it->first, kLog) ||
                     std::regex_match(it->first, kList) || it->first == L"sorvane-versioni.txt"
                 ? tree.erase(it)
                 : std::next(it);
    return tree;
}


std::vector<std::wstring> Archives(const Tree& tree) {
    std::vector<std::wstring> names;
    for (const auto& entry : tree)
        if (std::regex_match(entry.first, kArchive)) names.push_back(entry.first);
    return names;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        for (const auto& [path, content] : kProduct) MakeTree(q, {{path, content}});
        MakeTree(packageTree.Path(), kPackage);
        MakePackage(serverRoot / L"AGGIORNA.zip");
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    void TearDown() override { program.Terminate(); }

    // A fresh program folder, product and server for the next case.
    void Restart() {
        program.Terminate();
        server.reset();
        DeleteTreeIfAny(appDir / L"~Temp");
        for (const wchar_t* name : {L"standin.exe", L"rarwrapper.txt", L"commandlines.txt"})
            DeleteFileW((appDir / name).c_str());
        SetUp();
    }

    void MakePackage(const std::wstring& zip) {
        ASSERT_EQ(ZipFolder(packageTree.Path(), zip), 0u);
    }

    void Start() {
        ASSERT_TRUE(program.Start(appDir.Path()));
        main = program.Main();
        pid = program.Pid();
    }

    bool RunEnabled() const { return program.RunEnabled(); }

    // The archiver's wrapper as WinRAR.exe, the stand-in beside it.
    void PlaceWrapper(const std::string& instructions) {
        FileSystem().MoveFile(appDir / L"WinRAR.exe", appDir / L"standin.exe");
        FileSystem().CopyFile(TestBinFolder() + L"\\rarwrapper.exe", appDir / L"WinRAR.exe");
        WriteFileBytes(appDir / L"rarwrapper.txt", instructions);
    }

    // Presses the run button and confirms.
    void RunUpdate() {
        MessageBoxWindow confirm = program.PressRun();
        if (!confirm) SaveScreenshot("/tmp/sorvane-no-confirmation.png");
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm.text, L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?");
        confirm.Answer(IDYES);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(confirm.hwnd); }, 5000));
    }

    std::vector<std::wstring> AnswerUntilFinal() { return program.AnswerUntilFinal(kRunTimeoutMs); }
    bool Ended() const { return program.Ended(15000); }

    // The run folder of this program start, read from the archive box.
    std::wstring RunFolder() const {
        std::wstring archive = TextOf(FindControl(main, IdArchiveZipFile));
        return archive.substr(0, archive.size() - 4);
    }

    HWND WaitWindow(DWORD timeoutMs) const {
        HWND wait = nullptr;
        WaitUntil([&] { return (wait = FindProcessWindow(pid, kWaitCaption)) != nullptr; }, timeoutMs);
        return wait;
    }

    // The text of the wait window's label that names the held file.
    static bool ShowsPath(HWND wait, const std::wstring& path) {
        struct Find {
            const std::wstring* path;
            bool found;
        } find{&path, false};
        EnumChildWindows(
            wait,
            [](HWND child, LPARAM param) -> BOOL {
                auto f = reinterpret_cast<Find*>(param);
                if (TextOf(child) == *f->path) f->found = true;
                return !f->found;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.found;
    }

    static HWND ButtonOf(HWND window, const std::wstring& text) {
        HWND button = nullptr;
        while ((button = FindWindowExW(window, button, L"Button", nullptr)) != nullptr)
            if (TextOf(button) == text) return button;
        return nullptr;
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::unique_ptr<FtpServer> server;
    ProgramSession program;
    DWORD pid = 0;
    HWND main = nullptr;
};

}  // namespace

TEST_F(EndToEnd, SuccessfulUpdateInstallsThePackageAndKeepsTheOldFiles) {
    Start();
    RunUpdate();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_TRUE(Ended());

    Tree after = ReadTree(q);
    Tree expected = kProduct;
    for (const auto& entry : kPackage) expected[entry.first] = entry.second;
    for (auto& [path, content] : expected)
        if (path.back() == L'\\') content = "<dir>";
    EXPECT_EQ(WithoutArchives(after), expected);
    auto archives = Archives(after);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_FALSE(IsFolder(appDir / L"~Temp"));

    // Info-ZIP reads the backup archive: exactly the replaced old files.
    TempDir unpacked(L"unzip");
    EXPECT_EQ(RunLinuxCommand("unzip -qq -o '" + UnixPath(q + archives[0]) + "' -d '" +
                              UnixPath(unpacked.Path()) + "'"),
              0);
    // Folders that both trees have come along, empty when nothing in them was replaced.
    EXPECT_EQ(ReadTree(unpacked.Path()), (Tree{{L"Morva2000\\", "<dir>"},
                                               {L"Morva2000\\Stampe\\", "<dir>"},
                                               {L"Morva2000\\lib\\", "<dir>"},
                                               {L"Morva2000\\lib\\util.dll", "old util"},
                                               {L"Morva2000\\prog.exe", "old prog"}}));
}

// A run that died left an older package of the same name and a stray
// unpacked file in the scratch folder; the server holds a newer package.
// The server's package is what gets installed, and nothing else.
TEST_F(EndToEnd, AStaleLeftoverPackageIsNeverInstalled) {
    TempDir olderTree(L"vecchio");
    MakeTree(olderTree.Path(), {{L"Morva2000\\prog.exe", "an older package's prog"}});
    MakeTree(appDir / L"~Temp", {});
    ASSERT_EQ(ZipFolder(olderTree.Path(), appDir / L"~Temp\\AGGIORNA.zip"), 0u);
    MakeTree(appDir / L"~Temp\\UpdatingUnzipped", {{L"Morva2000\\estraneo.dll", "stray"}});

    Start();
    RunUpdate();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");
    EXPECT_FALSE(IsFile(q + L"Morva2000\\estraneo.dll"));
}

TEST_F(EndToEnd, RunButtonFollowsTheBoxesAndNoStartsNothing) {
    Start();
    ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 10000));
    HWND folderBox = FindControl(main, IdMorvaFolder);
    HWND packageBox = FindControl(main, IdUpdatingZipFile);
    // The boxes are checked off the window's thread: the button is disabled
    // from the keystroke until the answer, and then follows it.
    TypeInto(folderBox, L"Q:\\Archivi");
    EXPECT_FALSE(RunEnabled());
    EXPECT_FALSE(program.RunEnabledOnceChecked());
    TypeInto(folderBox, L" Q:\\ ");
    EXPECT_FALSE(RunEnabled());
    EXPECT_TRUE(program.RunEnabledOnceChecked());
    TypeInto(packageBox, L"MANCANTE");
    EXPECT_FALSE(program.RunEnabledOnceChecked());
    TypeInto(packageBox, L"AGGIORNA.zip");
    EXPECT_TRUE(program.RunEnabledOnceChecked());
    // Typed in other letters than the server lists it: asked for under the server's.
    TypeInto(packageBox, L"aggiorna");
    EXPECT_TRUE(program.RunEnabledOnceChecked());

    MessageBoxWindow confirm = program.PressRun();
    ASSERT_TRUE(confirm);
    confirm.Answer(IDNO);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(confirm.hwnd); }, 5000));
    Sleep(500);
    EXPECT_FALSE(FindProcessWindow(pid, L"sorvane", L"#32770"));
    EXPECT_FALSE(IsFolder(appDir / L"~Temp"));
    EXPECT_EQ(WithoutArchives(ReadTree(q)).size(), kProduct.size());
    EXPECT_TRUE(IsWindow(main));

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Ended());
}

// Windows asks whether the session may end: yes while idle, no during a run.
bool SessionMayEnd(HWND window) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return answer != FALSE;
}

TEST_F(EndToEnd, HeldFileReleasedWhileTheWaitWindowShowsItCompletesTheUpdate) {
    HeldFile held(q + L"Morva2000\\lib\\util.dll");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 30000));
    EXPECT_TRUE(SessionMayEnd(main));
    RunUpdate();
    HWND wait = WaitWindow(30000);
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ShowsPath(wait, q + L"Morva2000\\lib\\util.dll"); }, 5000));
    // Neither closing the main window nor ending the session is allowed
    // while the update runs.
    EXPECT_FALSE(SessionMayEnd(main));
    PostMessageW(main, WM_CLOSE, 0, 0);
    Sleep(1500);
    EXPECT_TRUE(IsWindow(main));
    held.Release();
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(wait); }, 5000));
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_TRUE(Ended());
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");
}

// Each failure must leave the product exactly as it was (the backup archive
// of a run that got that far stays beside it).
TEST_F(EndToEnd, FailuresLeaveTheProductAsItWas) {
    enum class Failure { PackageMissing, DamagedPackage, HeldFileGivenUp, VerificationFails, IntegrationFailsMidway };
    struct Case {
        Failure failure;
        const char* name;
        std::vector<std::wstring> messages;  // before the final one
    };
    const Case cases[] = {
        {Failure::PackageMissing, "package missing on the server",
         {L"File di Aggiornamento non trovato nel Server FTP"}},
        {Failure::DamagedPackage, "damaged package", {}},
        {Failure::HeldFileGivenUp, "held file and Rinuncia", {}},
        {Failure::VerificationFails, "verification fails", {}},
        {Failure::IntegrationFailsMidway, "integration fails midway", {L"<error>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const Tree before = ReadTree(q);
        std::unique_ptr<HeldFile> held;

        if (c.failure == Failure::DamagedPackage) {
            std::string zip = ReadFileBytes(serverRoot / L"AGGIORNA.zip");
            WriteFileBytes(serverRoot / L"AGGIORNA.zip", zip.substr(0, zip.size() / 2));
        }
        if (c.failure == Failure::VerificationFails) {
            // The archiver's wrapper changes the check copy of a backed-up file.
            PlaceWrapper("flip Morva2000\\prog.exe\n");
        }
        if (c.failure == Failure::IntegrationFailsMidway) {
            // A file where the package has a folder, put into the backup
            // folder (and its check copy) as the archive is verified: the
            // copy over the backup folder fails after the files of the
            // folder above were replaced.
            PlaceWrapper("plant Morva2000\\nuovo\n");
        }
        if (c.failure == Failure::HeldFileGivenUp) held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
        Start();
        // The listing at the start has the package; it leaves the server afterwards.
        ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 30000));
        if (c.failure == Failure::PackageMissing) DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
        RunUpdate();
        if (c.failure == Failure::HeldFileGivenUp) {
            HWND wait = WaitWindow(30000);
            ASSERT_NE(wait, nullptr);
            HWND giveUp = ButtonOf(wait, L"Rinuncia");
            ASSERT_NE(giveUp, nullptr);
            Press(giveUp);
        }
        std::vector<std::wstring> messages = AnswerUntilFinal();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), L"Procedura terminata non correttamente");
        messages.pop_back();
        ASSERT_EQ(messages.size(), c.messages.size());
        for (size_t i = 0; i < messages.size(); ++i)
            if (c.messages[i] != L"<error>") {
                EXPECT_EQ(messages[i], c.messages[i]);
            }
        EXPECT_TRUE(IsWindow(main));
        EXPECT_EQ(TextOf(FindControl(main, IdStatus)), L"Ripristino Aggiornamento Terminato");

        held.reset();
        // Only the verified archive's old files come back: nothing else that
        // lay in the backup folder.
        EXPECT_EQ(WithoutArchives(ReadTree(q)), WithoutArchives(before));
    }
}

// A link is an entry of its own: a package that holds one is refused before
// anything moves, and one in the product where the package has a folder
// stops the run; what either points to is never touched.
TEST_F(EndToEnd, LinksAreNeverFollowed) {
    TempDir elsewhere(L"altrove");
    const Tree outside = {{L"util.dll", "someone else's util"}, {L"segreto.txt", "someone else's secret"}};
    // Under Wine a link to a file shows as a plain file; a link to a folder
    // shows as a link, and only the Linux side can remove it.
    const struct {
        const char* name;
        bool inPackage;
    } cases[] = {{"a link in the package", true}, {"a link in the product", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        MakeTree(elsewhere.Path(), outside);
        std::string link;
        // Only the Linux side can remove a link to a folder: it goes however the case ends.
        ScopeExit removeLink([&] {
            if (!link.empty()) RunLinuxCommand("rm -f '" + link + "'");
        });
        if (c.inPackage) {
            PlaceWrapper("link Morva2000\\collegamento " + UnixPath(elsewhere.Path()) + "\n");
            link = UnixPath(appDir.Path()) + "/~Temp/UpdatingUnzipped/Morva2000/collegamento";
        } else {
            DeleteTreeIfAny(q + L"Morva2000\\lib");
            link = UnixPath(q + L"Morva2000\\lib");
            ASSERT_EQ(RunLinuxCommand("ln -s '" + UnixPath(elsewhere.Path()) + "' '" + link + "'"), 0);
        }
        const Tree before = ReadTree(q);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 30000));
        RunUpdate();
        const std::vector<std::wstring> messages = AnswerUntilFinal();
        // Under Wine the scratch folder's link cannot be deleted, which is
        // shown too; on Windows it goes as a link.
        ASSERT_GE(messages.size(), 2u);
        if (c.inPackage)
            EXPECT_EQ(messages[0], LinkInPackageMessage(L"Morva2000\\collegamento"));
        else
            EXPECT_NE(messages[0].find(L"collegamento ad altra posizione"), std::wstring::npos) << Narrow(messages[0]);
        EXPECT_EQ(messages.back(), L"Procedura terminata non correttamente");
        EXPECT_EQ(ReadTree(elsewhere.Path()), outside);
        EXPECT_EQ(WithoutArchives(ReadTree(q)), WithoutArchives(before));
    }
}

namespace {

const wchar_t kStopSwitch[] = L"SORVANE_TEST_STOP_AFTER_STEP";

// The processes called WinRAR.exe (the archiver, or its wrapper) that run
// now; with `kill`, they are ended.
int ArchiverProcesses(bool kill = false) {
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (lstrcmpiW(entry.szExeFile, L"WinRAR.exe") != 0) continue;
        ++count;
        if (kill) {
            UniqueHandleNull process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
            if (process) TerminateProcess(process.get(), 99);
        }
    }
    return count;
}

class Interrupted : public EndToEnd {
protected:
    // The test variant of the program, the only one with crash points.
    void SetUp() override {
        EndToEnd::SetUp();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-crashtest.exe", appDir / L"sorvane.exe");
    }

    static Tree Before() { return ProductBefore(); }
    static Tree After() { return ProductAfter(); }

    // Starts the program so that it stops dead right after the journal
    // records `step`, as a power cut there would stop it.
    void StartStoppingAfter(const wchar_t* step) {
        SetEnvironmentVariableW(kStopSwitch, step);
        Start();
        SetEnvironmentVariableW(kStopSwitch, nullptr);
    }

    // Accepts the offer to put the product in order; returns the outcome's text.
    std::wstring AcceptRecovery() {
        MessageBoxWindow offer = WaitForMessageBox(pid, 60000);
        EXPECT_TRUE(offer);
        if (!offer) return {};
        EXPECT_EQ(offer.text.rfind(L"L'aggiornamento dei Programmi Morva del ", 0), 0u)
            << Narrow(offer.text);
        offer.Answer(IDYES);
        MessageBoxWindow outcome = WaitForMessageBox(pid, kRunTimeoutMs);
        EXPECT_TRUE(outcome);
        if (!outcome) return {};
        outcome.Answer(IDOK);
        return outcome.text;
    }

    // Nothing of a run is left in the product folder but verified archives.
    static bool NoRunFolder(const Tree& tree) {
        const std::wregex runFolder(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\\.*)");
        for (const auto& entry : tree)
            if (std::regex_match(entry.first, runFolder)) return false;
        return true;
    }
};

}  // namespace

// The program is stopped dead at each step its journal records; started
// again, it puts the product exactly as before the update or, once the new
// files were going in, exactly as after it; a further run then completes.
TEST_F(Interrupted, EveryStepRecoversToBeforeOrAfter) {
    struct Case {
        const wchar_t* step;
        bool asAfter;       // recovery completes the update
        size_t archives;    // archives kept
        const char* wrapper;  // archiver wrapper's instructions, if any
    } cases[] = {
        {L"moving-aside", false, 0, nullptr},
        // Never verified, the archive stays, as it does when the run ends by
        // itself; the log names it as not verified.
        {L"archive-written", false, 1, nullptr},
        {L"archive-verified", false, 1, nullptr},
        {L"integration-begun", false, 1, nullptr},
        {L"finalize-move", true, 1, nullptr},
        // The restore path of a run whose verification failed: its archive,
        // never verified, stays as well.
        {L"restore-move", false, 1, "flip Morva2000\\prog.exe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.step));
        Restart();
        if (c.wrapper) PlaceWrapper(c.wrapper);
        StartStoppingAfter(c.step);
        RunUpdate();
        ASSERT_TRUE(program.Ended(kRunTimeoutMs));
        if (std::wstring(c.step) == L"integration-begun") {
            // The killed run's log ends at the phase it was killed in.
            std::string log;
            for (const auto& entry : ReadTree(q))
                if (std::regex_match(entry.first, kLog)) log = entry.second;
            const size_t lastLine = log.rfind('\n', log.size() - 2);
            EXPECT_NE(log.find("fase: Integrazione Aggiornamento", lastLine), std::string::npos) << log;
        }
        if (c.wrapper) {
            FileSystem().DeleteFile(appDir / L"WinRAR.exe");
            FileSystem().MoveFile(appDir / L"standin.exe", appDir / L"WinRAR.exe");
        }

        Start();
        const std::wstring outcome = AcceptRecovery();
        EXPECT_EQ(outcome.rfind(c.asAfter ? L"Ripristino terminato: l'aggiornamento"
                                          : L"Ripristino terminato: i Programmi Morva sono come prima",
                                0),
                  0u)
            << Narrow(outcome);
        const Tree recovered = ReadTree(q);
        EXPECT_EQ(WithoutArchives(recovered), c.asAfter ? After() : Before());
        EXPECT_EQ(Archives(recovered).size(), c.archives);
        EXPECT_TRUE(NoRunFolder(recovered));

        if (!c.asAfter) {
            RunUpdate();
            EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
            EXPECT_EQ(WithoutArchives(ReadTree(q)), After());
        }
    }
}

// A recovery stopped dead itself is taken up again at the next start.
TEST_F(Interrupted, ARecoveryStoppedMidwayIsTakenUpAgain) {
    StartStoppingAfter(L"integration-begun");
    RunUpdate();
    ASSERT_TRUE(program.Ended(kRunTimeoutMs));

    // The recovery rebuilds the backup folder from the archive, records that
    // the old files go back, and stops there.
    StartStoppingAfter(L"restore-move");
    MessageBoxWindow offer = WaitForMessageBox(pid, 60000);
    ASSERT_TRUE(offer);
    offer.Answer(IDYES);
    ASSERT_TRUE(program.Ended(kRunTimeoutMs));

    Start();
    EXPECT_EQ(AcceptRecovery().rfind(L"Ripristino terminato: i Programmi Morva sono come prima", 0), 0u);
    EXPECT_EQ(WithoutArchives(ReadTree(q)), Before());
}

// While the archiver works, the program is killed from outside: the
// archiver ends with it, and the next start puts the product back.
// The archive is the only whole copy of the old files once integration
// writes over the backup folder: it is flushed to the disk before the
// journal says it was written, and so before it says it was verified. (A
// killed program keeps the system's cache, so only the order of the calls
// can show this.)
TEST_F(Interrupted, TheArchiveIsOnTheDiskBeforeTheJournalReliesOnIt) {
    Restart();
    const std::wstring changes = appDir / L"changes.txt";
    SetEnvironmentVariableW(L"SORVANE_TEST_CHANGE_LIST", changes.c_str());
    Start();
    SetEnvironmentVariableW(L"SORVANE_TEST_CHANGE_LIST", nullptr);
    ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 30000));
    RunUpdate();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));

    const std::string list = ReadFileBytes(changes);
    const std::regex archiveFlush(R"(- flush \S+ \d+ Q:\\Morva_[-_\d]+\.zip\r\n)");
    std::smatch flush;
    ASSERT_TRUE(std::regex_search(list, flush, archiveFlush)) << list;
    const size_t written = list.find(" journal archive-written "), verified = list.find(" journal archive-verified ");
    ASSERT_NE(written, std::string::npos) << list;
    ASSERT_NE(verified, std::string::npos) << list;
    EXPECT_LT(static_cast<size_t>(flush.position(0)), written);
    EXPECT_LT(written, verified);
}

TEST_F(Interrupted, TheArchiverDoesNotOutliveTheProgram) {
    PlaceWrapper("sleep 4000\n");
    Start();
    RunUpdate();
    ASSERT_TRUE(WaitUntil(
        [&] { return TextOf(FindControl(main, IdStatus)) == L"Archiviazione Programmi Sostituendi"; },
        kRunTimeoutMs));
    // The archiving WinRAR.exe has started (it sleeps before doing anything).
    ASSERT_TRUE(WaitUntil([] { return ArchiverProcesses() > 0; }, 10000));
    program.Terminate();
    EXPECT_TRUE(WaitUntil([] { return ArchiverProcesses() == 0; }, 10000));
    ArchiverProcesses(/*kill*/ true);  // whatever is left must not hold the test runner
    Sleep(5000);
    // The wrapper writes its command line last: the archiving one never ran to its end.
    const std::string lines =
        IsFile(appDir / L"commandlines.txt") ? ReadFileBytes(appDir / L"commandlines.txt") : "";
    EXPECT_EQ(lines.find(" a -r "), std::string::npos) << lines;

    Start();
    EXPECT_EQ(AcceptRecovery().rfind(L"Ripristino terminato: i Programmi Morva sono come prima", 0), 0u);
    EXPECT_EQ(WithoutArchives(ReadTree(q)), Before());
}

// A second program on the same product, while a run goes on (here waiting
// for a held file): it neither recovers nor starts a run.
TEST_F(Interrupted, ASecondProgramLeavesALiveRunAlone) {
    HeldFile held(q + L"Morva2000\\prog.exe");
    Start();
    RunUpdate();
    ASSERT_NE(WaitWindow(30000), nullptr);
    const ProgramSession& first = program;
    (void)first;

    TempDir secondApp(L"app2");
    FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", secondApp / L"sorvane.exe");
    PlaceArchiver(secondApp.Path());
    ProgramSession second;
    ASSERT_TRUE(second.Start(secondApp.Path()));
    MessageBoxWindow told = WaitForMessageBox(second.Pid(), 60000);
    if (!told) SaveScreenshot("/tmp/second-program.png");
    ASSERT_TRUE(told);
    EXPECT_EQ(told.text.rfind(L"Un altro aggiornamento dei Programmi Morva è in corso", 0), 0u)
        << Narrow(told.text);
    told.Answer(IDOK);
    // Its run button asks nothing and starts nothing either.
    MessageBoxWindow again = second.PressRun(30000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.text.rfind(L"Un altro aggiornamento dei Programmi Morva è in corso", 0), 0u);
    again.Answer(IDOK);
    second.Terminate();

    held.Release();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_EQ(WithoutArchives(ReadTree(q)), After());
}

// The new files cannot all go in (a folder of the product refuses new
// files): the old ones come back, the added ones go, and the operator is
// told the truth.
TEST_F(Interrupted, ARefusedClosingMoveRollsBack) {
    const std::string folder = UnixPath(q + L"Morva2000\\Stampe");
    ASSERT_EQ(RunLinuxCommand("chattr +i '" + folder + "'"), 0);
    Start();
    RunUpdate();
    const std::vector<std::wstring> messages = AnswerUntilFinal();
    RunLinuxCommand("chattr -i '" + folder + "'");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), L"Procedura terminata non correttamente");
    EXPECT_TRUE(IsWindow(main));
    EXPECT_EQ(TextOf(FindControl(main, IdStatus)), L"Ripristino Aggiornamento Terminato");
    const Tree after = ReadTree(q);
    EXPECT_EQ(WithoutArchives(after), Before());
    EXPECT_EQ(Archives(after).size(), 1u);
    EXPECT_TRUE(NoRunFolder(after));
}

// Two failed runs in one program start each keep their own archive.
TEST_F(Interrupted, TwoFailedRunsKeepBothArchives) {
    PlaceWrapper("flip Morva2000\\prog.exe\n");
    Start();
    std::vector<std::string> archives;
    for (int run = 0; run < 2; ++run) {
        RunUpdate();
        EXPECT_EQ(AnswerUntilFinal().back(), L"Procedura terminata non correttamente");
        const Tree now = ReadTree(q);
        ASSERT_EQ(Archives(now).size(), static_cast<size_t>(run + 1));
        for (const auto& name : Archives(now))
            if (run == 0) archives.push_back(now.at(name));
        if (run == 1) {
            EXPECT_EQ(now.at(Archives(now).front()), archives.front());
        }
    }
    EXPECT_EQ(WithoutArchives(ReadTree(q)), Before());
}

namespace {

// The windows of a process that a person could see.
int VisibleWindows(DWORD processId) {
    struct Count {
        DWORD pid;
        int visible;
    } count{processId, 0};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto c = reinterpret_cast<Count*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == c->pid && IsWindowVisible(hwnd)) ++c->visible;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.visible;
}

class Unattended : public EndToEnd {
protected:
    // Runs "sorvane.exe <arguments>" to its end, watching that it never shows
    // a window; returns its exit code.
    // `programFolder`: another copy of the program than appDir's.
    DWORD RunSilently(const std::wstring& arguments, const std::function<void()>& meanwhile = {},
                      const std::wstring& programFolder = L"") {
        const std::wstring folder = programFolder.empty() ? appDir.Path() : programFolder;
        StartOptions options;
        options.currentDirectory = folder;
        UniqueHandleNull process = StartProcess(L"\"" + folder + L"\\sorvane.exe\" " + arguments, options);
        const DWORD pid = GetProcessId(process.get());
        bool called = false;
        while (WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT) {
            maxVisible = std::max(maxVisible, VisibleWindows(pid));
            if (meanwhile && !called) {
                called = true;
                meanwhile();
            }
        }
        DWORD code = 99;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }

    // The run's log in the product folder (the only one there).
    std::string ProductLog() const {
        for (const auto& entry : ReadTree(q))
            if (std::regex_match(entry.first, kLog)) return entry.second;
        return {};
    }

    int maxVisible = 0;
};

}  // namespace

TEST_F(Unattended, ExitCodesTellTheOutcome) {
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        bool updated;
        const char* productLogSays;  // a line of the run's log, when a run started
    };
    const Case cases[] = {
        {"success", L"/silent", 0, true, "  risposta automatica: Sì"},
        {"wrong switch", L"/silent /attesa:5", 3, false, nullptr},
        {"package not on the server", L"-SILENT -package:MANCANTE", 3, false, nullptr},
        {"folder without the product", L"/silent \"/folder:Q:\\Archivi\"", 3, false, nullptr},
        {"a held file never let go", L"/silent /wait:0", 1, false,
         "  attesa massima (/wait:) trascorsa: si rinuncia senza operatore"},
        {"the server down", L"/silent", 4, false, nullptr},
        {"a run folder that needs support", L"/silent", 2, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        if (std::string(c.name) == "the server down") server.reset();
        if (std::string(c.name) == "a run folder that needs support") {
            // A journal this program cannot read with certainty: nothing is
            // acted on, and no run starts until support has seen it.
            MakeTree(q + L"Morva_2024-01-02_03-04-05", {{L"Backup\\Morva2000\\prog.exe", "old prog"}});
            WriteFileBytes(q + L"Morva_2024-01-02_03-04-05\\journal.txt",
                           "sorvane journal 2\r\nstamp Morva_2024-01-02_03-04-05\r\nproduct Q:\\\r\n"
                           "package AGGIORNA.zip\r\narchive Q:\\Morva_2024-01-02_03-04-05.zip\r\n"
                           "step moving-aside 2024-01-02 03:04:06\r\nstep teleport 2024-01-02 03:04:07\r\n");
        }
        const Tree before = WithoutArchives(ReadTree(q));
        std::unique_ptr<HeldFile> held;
        if (std::string(c.name) == "a held file never let go")
            held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
        maxVisible = 0;

        EXPECT_EQ(RunSilently(c.arguments), c.exitCode);

        EXPECT_EQ(maxVisible, 0);
        held.reset();
        EXPECT_EQ(WithoutArchives(ReadTree(q)), c.updated ? ProductAfter() : before);
        if (c.productLogSays) {
            // Nobody was asked, and the log says so.
            const std::string log = ProductLog();
            EXPECT_NE(log.find(c.productLogSays), std::string::npos) << log;
            EXPECT_EQ(log.find("l'operatore"), std::string::npos) << log;
            EXPECT_EQ(log.find("  risposta: "), std::string::npos) << log;
        }
    }
}

// A held file let go within the time allowed: the update completes, and the
// log (with a second copy where /log: says) tells the story to its outcome.
TEST_F(Unattended, AHeldFileLetGoInTimeAndTheLog) {
    auto held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
    const std::wstring copy = appDir / L"notte.log";
    EXPECT_EQ(RunSilently(L"/silent /wait:1 \"/log:" + copy + L"\"",
                          [&] {
                              Sleep(2500);
                              held.reset();
                          }),
              0u);
    EXPECT_EQ(maxVisible, 0);
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");

    const std::string log = ProductLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u);  // Notepad shows the accents
    // The test build's sorvane.exe installs unsigned packages, and says so.
    const char* inOrder[] = {"sorvane ",
                             ", pacchetti non firmati), senza operatore",
                             "radice delle chiavi: nessuna; chiavi del server FTP: " SORVANE_FTP_TLS_PIN_TEXT,
                             "domanda senza operatore: Confermi l'aggiornamento dei Programmi Morva dal sito FTP?",
                             "  risposta automatica: Sì",
                             "fase: Ricezione File di Aggiornamento",
                             "fase: Estrazione File di Aggiornamento",
                             "fase: Acquisizione Controllo Programmi in Aggiornamento",
                             "file in uso: Q:\\Morva2000\\prog.exe",
                             "fase: Archiviazione Programmi Sostituendi",
                             "sostituito: Morva2000\\prog.exe (8 byte)",
                             "fase: Integrazione Aggiornamento",
                             "aggiunto: Morva2000\\nuovo\\extra.dll (9 byte)",
                             "fase: Finalizzazione Aggiornamento",
                             "esito: aggiornato",
                             "codice di uscita: 0"};
    size_t at = 0;
    for (const char* text : inOrder) {
        const size_t found = log.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n" << log;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(ReadFileBytes(copy), log);
}

// A run folder that cannot be vouched for (here files without a journal):
// nothing changes, exit 2, and the log (its copy too) names the folder and
// sends the operator to support, as the window's message would.
TEST_F(Unattended, ARunFolderThatNeedsSupportIsNamedInTheLog) {
    const std::wstring runFolder = q + L"Morva_2024-01-02_03-04-07";
    WriteFileBytes(runFolder + L"\\Backup\\Morva2000\\prog.exe", "old prog");
    const Tree before = ReadTree(q);
    const std::wstring copy = appDir / L"notte.log";

    EXPECT_EQ(RunSilently(L"/silent \"/log:" + copy + L"\""), 2u);

    EXPECT_EQ(ReadTree(q), before);
    const std::string log = ReadFileBytes(copy);
    EXPECT_NE(log.find("rivolgersi all'assistenza Karvel"), std::string::npos) << log;
    EXPECT_NE(log.find(Narrow(runFolder)), std::string::npos) << log;
    EXPECT_NE(log.find("codice di uscita: 2"), std::string::npos) << log;
}

namespace {

// Every file and folder below `folder` with the size and time of each file:
// what changes shows, while a held file (which cannot be read) is listed.
Tree Listing(const std::wstring& folder, const std::wstring& prefix = L"") {
    Tree tree;
    const FolderListing listing = Folder(folder).List();
    for (const ListedEntry& file : listing.files) {
        if (prefix.empty() && IsProgramRecord(file.name)) continue;  // the program's own
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(FileSystem().BuildPath(folder, file.name).c_str(), GetFileExInfoStandard, &data);
        tree[prefix + file.name] = std::to_string(file.size) + " bytes, written " +
                                   std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" +
                                   std::to_string(data.ftLastWriteTime.dwLowDateTime);
    }
    for (const ListedEntry& sub : listing.folders) {
        tree[prefix + sub.name + L"\\"] = "<dir>";
        for (auto& entry : Listing(FileSystem().BuildPath(folder, sub.name), prefix + sub.name + L"\\"))
            tree.insert(std::move(entry));
    }
    return tree;
}

}  // namespace

// Two programs on one product. The first one holds it from its run button's
// press: at its confirmation (no run folder yet) and while its run waits for
// a held file, a second one started unattended from its own program folder
// exits 1 and changes nothing in the product (its log, saying why, lies in
// its own folder). The first one's run then completes.
TEST_F(Unattended, ASecondProgramOnAProductInUpdateExitsOneAndChangesNothing) {
    TempDir secondApp(L"app2");
    FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", secondApp / L"sorvane.exe");
    PlaceArchiver(secondApp.Path());
    auto secondProgramChangesNothing = [&](const std::wstring& firstLog) {
        Tree before = Listing(q);
        before.erase(firstLog);  // the first one's log may take a line meanwhile
        EXPECT_EQ(RunSilently(L"/silent /wait:0", {}, secondApp.Path()), 1u);
        Tree after = Listing(q);
        after.erase(firstLog);
        EXPECT_EQ(after, before);
        std::string secondLog;
        for (const auto& entry : ReadTree(secondApp.Path()))
            if (std::regex_match(entry.first, kLog)) secondLog = entry.second;
        EXPECT_NE(secondLog.find("Un altro aggiornamento dei Programmi Morva"), std::string::npos) << secondLog;
        EXPECT_NE(secondLog.find("codice di uscita: 1"), std::string::npos) << secondLog;
        DeleteTreeIfAny(secondApp / L"~Temp");
        for (const auto& entry : ReadTree(secondApp.Path()))
            if (std::regex_match(entry.first, kLog)) DeleteFileW((secondApp / entry.first).c_str());
    };

    HeldFile held(q + L"Morva2000\\prog.exe");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return RunEnabled(); }, 30000));
    MessageBoxWindow confirm = program.PressRun();
    ASSERT_TRUE(confirm);
    {
        SCOPED_TRACE("at the first one's confirmation");
        secondProgramChangesNothing(L"");
    }
    confirm.Answer(IDYES);
    ASSERT_NE(WaitWindow(30000), nullptr);
    {
        SCOPED_TRACE("while the first one's run waits for a held file");
        secondProgramChangesNothing(RunFolder().substr(q.size()) + L".log");
    }

    held.Release();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_EQ(WithoutArchives(ReadTree(q)), ProductAfter());
}

// The log of a run that never started, in the program's folder, or empty.
std::string ProgramFolderLog(const std::wstring& appFolder) {
    for (const auto& entry : ReadTree(appFolder))
        if (std::regex_match(entry.first, kLog)) return entry.second;
    return {};
}

TEST_F(Unattended, UsageForHelpOrWrongArguments) {
    // "/?" asks for the usage text (sorvane.com prints it): no log, exit 0.
    const std::wstring copy = appDir / L"uso.log";
    EXPECT_EQ(RunSilently(L"/? \"/log:" + copy + L"\""), 0u);
    EXPECT_FALSE(IsFile(copy));
    EXPECT_EQ(ProgramFolderLog(appDir.Path()), "");
    EXPECT_EQ(maxVisible, 0);

    // A backslash before the closing quote makes /silent part of the folder:
    // refused, where the switch lost would open a window nobody answers.
    EXPECT_EQ(RunSilently(L"\"/folder:Q:\\Morva U\\\" /silent"), 3u);
    EXPECT_EQ(maxVisible, 0);
    EXPECT_NE(ProgramFolderLog(appDir.Path()).find("/silent"), std::string::npos);
}

// A second copy of the log that cannot be written is a wrong argument: the
// run never starts, and the log in the program's folder says why.
TEST_F(Unattended, ALogCopyThatCannotBeWrittenStopsBeforeAnythingRuns) {
    TempDir refusing(L"registri");
    const std::string refusingFolder = UnixPath(refusing.Path());
    const struct {
        const char* name;
        std::wstring copy;
        const char* says;
    } cases[] = {
        {"its folder is missing", appDir / L"mancante\\notte.log", "/log: non può essere scritto: "},
        {"its folder refuses new files", refusing / L"notte.log", "/log: non può essere scritto: "},
        // A record of the product's, and a run's own log: not even opened.
        {"a record of the program's own", q + L"sorvane-versioni.txt", "/log: è un file del programma di aggiornamento: "},
        {"a run's log in the product folder", q + L"Morva_2026-12-12_18-30-00.log",
         "/log: è un file del programma di aggiornamento: "},
    };
    ASSERT_EQ(RunLinuxCommand("chattr +i '" + refusingFolder + "'"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        const Tree before = ReadTree(q);
        EXPECT_EQ(RunSilently(L"/silent \"/log:" + c.copy + L"\""), 3u);
        EXPECT_EQ(ReadTree(q), before);
        EXPECT_FALSE(IsFile(c.copy));
        const std::string log = ProgramFolderLog(appDir.Path());
        EXPECT_NE(log.find(c.says + Narrow(c.copy)), std::string::npos) << log;
        for (const auto& entry : ReadTree(appDir.Path()))
            if (std::regex_match(entry.first, kLog)) DeleteFileW((appDir / entry.first).c_str());
    }
    RunLinuxCommand("chattr -i '" + refusingFolder + "'");
}

// sorvane.com, typed as "sorvane" in a customer's batch file: cmd finds it
// before sorvane.exe, the batch file reads the program's exit code in
// %ERRORLEVEL% and prints what the program printed.
TEST_F(Unattended, TheConsoleCompanionPassesTheOutputAndTheExitCode) {
    FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.com", appDir / L"sorvane.com");
    WriteFileBytes(appDir / L"notte.bat", "@echo off\r\ncd /d " + Narrow(appDir.Path()) +
                                              "\r\nsorvane %*\r\necho ERRORLEVEL=%ERRORLEVEL%\r\n"
                                              "exit /b %ERRORLEVEL%\r\n");
    const struct {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        const char* printed;
    } cases[] = {
        {"the usage", L"/?", 0, "Codici di uscita"},
        {"an update", L"/silent", 0, "sorvane: aggiornato (codice di uscita 0)"},
        {"the server down", L"/silent", 4, "sorvane: server FTP non raggiungibile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "the server down") server.reset();
        std::string output;
        // The temporary folder's path holds no blank: no quotes for cmd to strip.
        const DWORD code =
            RunProcessCapturingOutput(L"cmd.exe /c " + (appDir / L"notte.bat") + L" " + c.arguments, output);
        EXPECT_EQ(code, c.exitCode) << output;
        EXPECT_NE(output.find("ERRORLEVEL=" + std::to_string(c.exitCode)), std::string::npos) << output;
        EXPECT_NE(output.find(c.printed), std::string::npos) << output;
    }
    EXPECT_EQ(WithoutArchives(ReadTree(q)), ProductAfter());
}

// Each unattended run's outcome goes to the event log as well. Wine's
// event log only traces the calls (WINEDEBUG=+eventlog): the trace shows
// the entry, and the exit code is the run's own.
TEST_F(Unattended, TheOutcomeGoesToTheEventLog) {
    const std::string trace = UnixPath(appDir.Path()) + "/eventi.txt";
    const struct {
        const char* name;
        DWORD exitCode;
        const char* entry;
    } cases[] = {
        {"an update", 0, "ReportEventW L\"sorvane: aggiornato (codice di uscita 0)"},
        {"the server down", 4, "ReportEventW L\"sorvane: server FTP non raggiungibile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "the server down") server.reset();
        EXPECT_EQ(RunLinuxCommand("cd '" + UnixPath(appDir.Path()) +
                                      "' && WINEDEBUG=+eventlog /usr/bin/wine ./sorvane.exe /silent 2> '" + trace +
                                      "'",
                                  180000),
                  static_cast<int>(c.exitCode));
        const std::string text = ReadFileBytes(appDir / L"eventi.txt");
        EXPECT_NE(text.find(c.entry), std::string::npos) << text;
    }
}

namespace {

// The vendor publishes `zip` with sorvane-sign and the demo index key: the
// index beside it names it on the channel "stabile", one version above the
// index already there.
DWORD SignWithDemoKey(const std::wstring& zip) {
    StartOptions options;
    options.showWindow = SW_HIDE;
    const std::wstring fixtures = TestBinFolder() + L"\\signing-fixtures\\";
    const std::wstring index = zip.substr(0, zip.find_last_of(L'\\') + 1) + kIndexFileName;
    const std::wstring previous = IsFile(index) ? L" --previous \"" + index + L"\"" : L"";
    UniqueHandleNull tool = StartProcess(L"\"" + TestBinFolder() + L"\\sorvane-sign.exe\" index-sign \"" + fixtures +
                                             L"demo-index-private.key\" \"" + fixtures + L"demo-root-1.txt\" \"" +
                                             index + L"\" 14" + previous + L" --package stabile \"" + zip + L"\"",
                                         options);
    WaitForSingleObject(tool.get(), 60000);
    DWORD code = 99;
    GetExitCodeProcess(tool.get(), &code);
    return code;
}

// The program built with the demo root, against a server whose package the
// vendor indexed with sorvane-sign.
class SignedEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
    }
    DWORD SignOnServer() { return SignWithDemoKey(serverRoot / L"AGGIORNA.zip"); }
};

// The same program without an operator: the run log tells what happened.
class SignedUnattended : public Unattended {
protected:
    void SetUp() override {
        Unattended::SetUp();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
    }
};

}  // namespace

TEST_F(SignedEndToEnd, ASignedPackageInstallsAnAlteredOneIsRefused) {
    ASSERT_EQ(SignOnServer(), 0u);
    Start();
    RunUpdate();
    EXPECT_EQ(AnswerUntilFinal(), (std::vector<std::wstring>{L"Procedura terminata"}));
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");

    // The same package with one byte changed on the server, its index kept.
    Restart();
    FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
    ASSERT_EQ(SignOnServer(), 0u);
    std::string zip = ReadFileBytes(serverRoot / L"AGGIORNA.zip");
    zip[zip.size() / 2] = static_cast<char>(~zip[zip.size() / 2]);
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", zip);
    const Tree before = ReadTree(q);
    Start();
    RunUpdate();
    const std::vector<std::wstring> messages = AnswerUntilFinal();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back(), L"Procedura terminata non correttamente");
    EXPECT_EQ(WithoutArchives(ReadTree(q)), WithoutArchives(before));
    EXPECT_FALSE(IsFile(appDir / L"~Temp\\AGGIORNA.zip"));
}

// Why a signed package was not installed is in the run log: the status
// line's words and the reason behind them, the sizes or digests that
// disagree.
TEST_F(SignedUnattended, TheReasonOfARefusedPackageIsInTheLog) {
    struct Case {
        const char* name;
        std::vector<std::string> inLog;  // in this order
    };
    const Case cases[] = {
        {"the index's entry beside an older package",
         {"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel: "
          "il server annuncia una dimensione diversa da quella firmata",
          "motivo: Dimensione annunciata <old>, firmata <signed>: AGGIORNA.zip"}},
        {"a package uploaded half",
         {"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel: "
          "il server annuncia una dimensione diversa da quella firmata",
          "motivo: Dimensione annunciata <half>, firmata <signed>: AGGIORNA.zip"}},
        {"the index's entry beside another package of the same size",
         {"fase: Verifica Firma File di Aggiornamento", "motivo: SHA-256 del pacchetto ",
          "messaggio: Il file di aggiornamento AGGIORNA.zip ricevuto dal server non"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();  // the program with the key again (SetUp)
        const std::wstring zipPath = serverRoot / L"AGGIORNA.zip";
        ASSERT_EQ(SignWithDemoKey(zipPath), 0u);
        const std::string zip = ReadFileBytes(zipPath);
        std::string onServer = zip;
        if (std::string(c.name) == "the index's entry beside an older package") onServer = zip.substr(0, zip.size() - 300) + "vecchio";
        if (std::string(c.name) == "a package uploaded half") onServer = zip.substr(0, zip.size() / 2);
        if (std::string(c.name) == "the index's entry beside another package of the same size")
            onServer[zip.size() / 2] = static_cast<char>(~onServer[zip.size() / 2]);
        WriteFileBytes(zipPath, onServer);
        const Tree before = WithoutArchives(ReadTree(q));

        EXPECT_NE(RunSilently(L"/silent"), 0u);
        EXPECT_EQ(WithoutArchives(ReadTree(q)), before);
        const std::string log = ProductLog();
        size_t at = 0;
        for (std::string text : c.inLog) {
            for (const auto& [mark, value] : {std::pair<std::string, size_t>{"<old>", onServer.size()},
                                              {"<half>", onServer.size()},
                                              {"<signed>", zip.size()}}) {
                const size_t found = text.find(mark);
                if (found != std::string::npos) text.replace(found, mark.size(), std::to_string(value));
            }
            const size_t found = log.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << log;
            if (found != std::string::npos) at = found;
        }
    }
}
