// Who holds a product file, as an office meets it: the updater on one
// workstation, companions ("/sentinella") on three others, each seeing only
// its own workstation's programs, and the programs of the product that hold
// the files the update replaces: one that closes when asked, one that
// closes a few seconds later (its user saves first), one that never does.
// One Wine prefix has one process table, so the test variant tags each
// workstation's programs on their command lines and gives each companion
// its names through the environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "ProgramHolders.h"
#include "ScopeExit.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const DWORD kRunTimeoutMs = 120000;
// The companions' notice shows this long before they ask (test equipment:
// a minute in the program).
const wchar_t kNoticeSeconds[] = L"3";
const int kIdHolders = 113;     // the wait window's list of holders
const int kIdAskToClose = 114;  // "Chiedi di chiudere"

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// The test variant's names of a simulated workstation and its user, and
// the tag of its programs.
Environment WorkstationEnvironment(const std::wstring& workstation, const std::wstring& user) {
    return {{L"SORVANE_TEST_POSTAZIONE", workstation},
            {L"SORVANE_TEST_UTENTE", user},
            {L"SORVANE_TEST_TAG", L"postazione=" + workstation}};
}

// Sets `environment` in this process for as long as it lives: what a
// program started meanwhile inherits.
class EnvironmentSet {
public:
    explicit EnvironmentSet(const Environment& environment) : environment_(environment) {
        for (const auto& variable : environment_) SetEnvironmentVariableW(variable.first.c_str(), variable.second.c_str());
    }
    ~EnvironmentSet() {
        for (const auto& variable : environment_) SetEnvironmentVariableW(variable.first.c_str(), nullptr);
    }

private:
    Environment environment_;
};

// A process of the test, ended by it whatever happens.
class Started {
public:
    Started(const std::wstring& commandLine, const std::wstring& folder, const Environment& environment = {}) {
        EnvironmentSet set(environment);
        StartOptions options;
        options.currentDirectory = folder;
        process_ = StartProcess(commandLine, options);
        pid_ = GetProcessId(process_.get());
    }
    ~Started() { Kill(); }
    DWORD Pid() const { return pid_; }
    bool Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    void Kill() {
        if (Running()) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), 10000);
        }
    }

private:
    UniqueHandleNull process_;
    DWORD pid_ = 0;
};

// Every line of another process's list box.
std::vector<std::wstring> ListLines(HWND list) {
    std::vector<std::wstring> lines;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        const LRESULT length = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&line[0]));
        line.resize(length > 0 ? static_cast<size_t>(length) : 0);
        lines.push_back(line);
    }
    return lines;
}

std::string Joined(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    return Narrow(text);
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The programs of `workstation` (by their tag) that run from `folder`.
std::vector<ProgramHolder> ProgramsOf(const std::wstring& folder, const std::wstring& workstation) {
    std::vector<ProgramHolder> found;
    for (const ProgramHolder& holder : ProgramsRunningFrom(folder))
        if (holder.commandLine.find(L"postazione=" + workstation) != std::wstring::npos) found.push_back(holder);
    return found;
}

std::wstring ThisComputer() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    return name;
}

std::wstring ThisUser() {
    wchar_t name[257] = {};
    DWORD size = 257;
    GetUserNameW(name, &size);
    return name;
}

class Holders : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        WriteFileBytes(q + L"Morva2000\\Stampe\\fattura.rpt", "old report");
        Tree package = kPackage;
        package[L"Morva2000\\Stampe\\fattura.rpt"] = "new report";
        MakeTree(packageTree.Path(), package);
        ASSERT_EQ(ZipFolder(packageTree.Path(), serverRoot / L"AGGIORNA.zip"), 0u);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
        for (const wchar_t* name : {L"Contab.exe", L"Magazzino.exe", L"Paghe.exe"})
            FileSystem().CopyFile(TestBinFolder() + L"\\holdprogram.exe", q + L"Morva2000\\" + name);
    }

    // A companion for `workstation` on the product folder, as that
    // workstation spells it (`folder`, Q:\ when empty).
    std::unique_ptr<Started> Companion(const std::wstring& workstation, const std::wstring& user,
                                       const std::wstring& folder = L"") {
        const std::wstring companion = appDir / L"sorvane.exe";
        Environment environment = WorkstationEnvironment(workstation, user);
        environment.emplace_back(L"SORVANE_TEST_AVVISO_SECONDI", kNoticeSeconds);
        return std::make_unique<Started>(
            L"\"" + companion + L"\" /sentinella /folder:" + (folder.empty() ? q : folder), appDir.Path(),
            environment);
    }

    // A program of the product on `workstation` holding `file`; `answer`
    // "closes", "saves" or "stays"; `root` the product folder as that
    // workstation spells it (Q:\ when empty).
    std::unique_ptr<Started> Program(const std::wstring& name, const std::wstring& file, const std::wstring& answer,
                                     const std::wstring& workstation, const std::wstring& root = L"") {
        const std::wstring at = root.empty() ? q : root;
        auto program = std::make_unique<Started>(L"\"" + at + L"Morva2000\\" + name + L"\" \"" + at + file + L"\" " +
                                                     answer + L" 3 postazione=" + workstation,
                                                 at + L"Morva2000");
        EXPECT_TRUE(WaitUntil([&] { return FindProcessWindow(program->Pid(), L"holdprogram " + answer) != nullptr; },
                              20000));
        return program;
    }

    // The programs that companions started again are nobody's child here:
    // whatever a test left, they end with it (under Wine they would also
    // keep CTest's output open).
    void TearDown() override {
        EndProductPrograms();
    }

    void EndProductPrograms(const std::wstring& root = L"") {
        for (const ProgramHolder& left : ProgramsRunningFrom((root.empty() ? q : root) + L"Morva2000")) {
            UniqueHandleNull handle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, left.processId));
            if (handle) {
                TerminateProcess(handle.get(), 1);
                WaitForSingleObject(handle.get(), 10000);
            }
        }
    }

    // The newest run log in the product folder, read alone: programs still
    // hold files of the product.
    std::string ProductLog() const {
        std::wstring newest;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((q + L"Morva_*.log").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return {};
        do {
            newest = std::max(newest, std::wstring(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return ReadFileBytes(q + newest);
    }

    std::wstring q;
    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::unique_ptr<FtpServer> server;
};

}  // namespace

// The wait window names each holder with its workstation and user; a
// companion that is gone is named as such, never as a holder; the request
// to close, once each notice has shown who asked, releases the two
// programs that close, the third stays named until "Rinuncia"; after the
// run exactly the two closed ones run again.
TEST_F(Holders, TheWaitWindowNamesEachHolderAndTheClosedOnesRunAgain) {
    auto contab = Program(L"Contab.exe", L"Morva2000\\prog.exe", L"closes", L"PC-2");
    auto magazzino = Program(L"Magazzino.exe", L"Morva2000\\lib\\util.dll", L"saves", L"PC-3");
    auto paghe = Program(L"Paghe.exe", L"Morva2000\\Stampe\\fattura.rpt", L"stays", L"PC-4");
    auto pc2 = Companion(L"PC-2", L"mario");
    auto pc3 = Companion(L"PC-3", L"lucia");
    auto pc4 = Companion(L"PC-4", L"anna");
    // A companion that was killed leaves its presence file behind.
    auto pc5 = Companion(L"PC-5", L"piero");
    Sleep(3000);
    pc5->Kill();

    // The updater is a fifth workstation, whose own programs are none.
    EnvironmentSet updater(WorkstationEnvironment(L"PC-1", L"operatore"));
    ProgramSession program;
    ASSERT_TRUE(program.Start(appDir.Path(), 30000, L"/chiudi:0"));
    const DWORD pid = program.Pid();
    MessageBoxWindow confirm = program.PressRun();
    ASSERT_TRUE(confirm);
    confirm.Answer(IDYES);

    HWND wait = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (wait = FindProcessWindow(pid, kWaitCaption)) != nullptr; }, 60000));
    const HWND list = GetDlgItem(wait, kIdHolders);
    EXPECT_TRUE(WaitUntil([&] { return Contains(ListLines(list), L"PC-2, mario: Contab.exe"); }, 30000))
        << Joined(ListLines(list));
    EXPECT_TRUE(Contains(ListLines(list), L"PC-5: sentinella non attiva"));
    for (const std::wstring& line : ListLines(list)) EXPECT_EQ(line.find(L"PC-5,"), std::wstring::npos);
    SaveScreenshot("/tmp/sorvane-attesa-con-chi-tiene-i-file.png");

    SendMessageW(GetDlgItem(wait, kIdAskToClose), BM_CLICK, 0, 0);
    // Each notice names who asked: the updater's workstation and user.
    HWND notice = nullptr;
    EXPECT_TRUE(WaitUntil(
        [&] { return (notice = FindProcessWindow(pc2->Pid(), L"sorvane", L"sorvane-avviso")) != nullptr; }, 30000));
    const std::wstring noticeText = notice ? TextOf(FindControl(notice, 100)) : L"";
    EXPECT_NE(noticeText.find(L"Richiesta da: PC-1, operatore"), std::wstring::npos) << Narrow(noticeText);
    // The first two let their files go; the third stays named.
    EXPECT_TRUE(WaitUntil([&] { return !contab->Running() && !magazzino->Running(); }, 40000));
    EXPECT_TRUE(WaitUntil([&] { return Contains(ListLines(list), L"PC-4, anna: Paghe.exe"); }, 30000))
        << Joined(ListLines(list));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(wait, kIdAskToClose)));
    Sleep(2000);
    EXPECT_TRUE(paghe->Running());
    EXPECT_TRUE(IsWindow(wait));

    SendMessageW(FindWindowExW(wait, nullptr, L"Button", L"Rinuncia"), BM_CLICK, 0, 0);
    const std::vector<std::wstring> messages = program.AnswerUntilFinal(kRunTimeoutMs);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), L"Procedura terminata non correttamente");

    // Once the run let the product go, each companion starts again what it closed.
    EXPECT_TRUE(WaitUntil([&] { return ProgramsOf(q + L"Morva2000", L"PC-2").size() == 1 &&
                                       ProgramsOf(q + L"Morva2000", L"PC-3").size() == 1; },
                          30000));
    const auto again = ProgramsOf(q + L"Morva2000", L"PC-2");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].program, L"Contab.exe");
    EXPECT_NE(again[0].commandLine.find(L"Morva2000\\prog.exe\" closes 3 postazione=PC-2"), std::wstring::npos);
    const auto pc4Programs = ProgramsOf(q + L"Morva2000", L"PC-4");
    ASSERT_EQ(pc4Programs.size(), 1u);
    EXPECT_EQ(pc4Programs[0].processId, paghe->Pid());

    const std::string log = ProductLog();
    for (const char* line : {"file in uso: Q:\\Morva2000\\prog.exe", "  in uso da: PC-2, mario: Contab.exe",
                             "  in uso da: PC-5: sentinella non attiva",
                             "  chiesto ai programmi di chiudersi entro 0 minuti",
                             "  in uso da: PC-4, anna: Paghe.exe", "  l'operatore rinuncia"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    EndProductPrograms();
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "old prog");
}

// With no companion anywhere, the updater names this computer's own
// programs that run from the product folder; unattended, "/chiudi:" asks
// nobody then, and the wait ends as "/wait:" says.
TEST_F(Holders, WithoutCompanionsTheUpdaterNamesItsOwnProgramsInTheLog) {
    auto contab = Program(L"Contab.exe", L"Morva2000\\prog.exe", L"closes", L"PC-1");
    const DWORD code = RunProgram(appDir.Path(), L"/silent /wait:1 /chiudi:0 /folder:" + q);
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(contab->Running());
    const std::string log = ProductLog();
    const std::string named = "  in uso da: " + Narrow(ThisComputer()) + ", " + Narrow(ThisUser()) +
                              ": Contab.exe (processo " + std::to_string(contab->Pid()) + ")";
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
    contab->Kill();
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "old prog");
}

// A workstation that maps the share with another letter: its companion and
// its program see the product as M:\, the updater as Q:\. The question,
// the answer, the request and the lock's token meet all the same; the
// program closes, the update goes through, and it runs again from M:.
TEST_F(Holders, ACompanionOnAnotherDriveLetterClosesItsProgramAndStartsItAgain) {
    MappedDrive m(L'M', q);
    auto contab = Program(L"Contab.exe", L"Morva2000\\prog.exe", L"closes", L"PC-2", m.Root());
    auto pc2 = Companion(L"PC-2", L"mario", m.Root());
    ScopeExit endThem([&] { EndProductPrograms(m.Root()); });
    Sleep(2000);

    EnvironmentSet updater(WorkstationEnvironment(L"PC-1", L"operatore"));
    EXPECT_EQ(RunProgram(appDir.Path(), L"/silent /wait:2 /chiudi:0 /folder:" + q), 0u);
    EXPECT_FALSE(contab->Running());
    EXPECT_TRUE(WaitUntil([&] { return ProgramsOf(m.Root() + L"Morva2000", L"PC-2").size() == 1; }, 30000));
    const std::string log = ProductLog();
    // The request goes out at the wait's first second: the program may be
    // gone before its companion has answered who holds the file.
    for (const char* line : {"file in uso: Q:\\Morva2000\\prog.exe", "  chiesto ai programmi di chiudersi entro 0 minuti",
                             "attesa terminata dopo", "esito: aggiornato"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EndProductPrograms(m.Root());
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");
}
