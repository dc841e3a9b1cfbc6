// The programs that hold a product's files, with real processes: a small
// windowed program copied into a product folder and started from there,
// holding a file; found by where its executable lies, named with its user,
// session and command line; asked to close as its user would; started again.
#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "ProgramHolders.h"
#include "Process.h"
#include "Text.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr DWORD kGenerousMs = 20000;

struct WindowLook {
    DWORD processId;
    bool found = false;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
    auto* look = reinterpret_cast<WindowLook*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == look->processId && IsWindowVisible(window)) look->found = true;
    return TRUE;
}

bool HasVisibleWindow(DWORD processId) {
    WindowLook look{processId};
    EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&look));
    return look.found;
}

// A process the test started (or found started again), ended by the test
// whatever happens to it.
class RunningProgram {
public:
    explicit RunningProgram(UniqueHandleNull process) : process_(std::move(process)) {}
    RunningProgram(RunningProgram&&) = default;
    ~RunningProgram() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), kGenerousMs);
        }
    }
    DWORD Id() const { return GetProcessId(process_.get()); }
    HANDLE Handle() const { return process_.get(); }
    bool EndsWithin(DWORD ms) const { return WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }
    // Ready once its window shows (it opened the file before it made the window).
    void WaitUntilReady() const {
        for (DWORD waited = 0; waited < kGenerousMs; waited += 50) {
            if (HasVisibleWindow(Id())) return;
            if (EndsWithin(50)) {
                DWORD code = 0;
                GetExitCodeProcess(process_.get(), &code);
                throw std::runtime_error("the holder program ended with " + std::to_string(code) +
                                         " before it showed its window");
            }
        }
        throw std::runtime_error("the holder program showed no window");
    }

private:
    UniqueHandleNull process_;
};

class ProgramHoldersTest : public ::testing::Test {
protected:
    // "Morva2" beside "Morva": its programs do not lie below "Morva".
    std::wstring Product() const { return root / L"Morva"; }
    std::wstring Elsewhere() const { return root / L"Morva2"; }

    // The holder program copied to `path`, started from there holding
    // `heldFile`, answering WM_CLOSE as `arguments` say.
    RunningProgram Start(const std::wstring& path, const std::wstring& heldFile, const std::wstring& arguments) {
        if (!IsFile(path)) {
            MakeTree(path.substr(0, path.find_last_of(L'\\')), {});
            if (!CopyFileW((TestBinFolder() + L"\\holdprogram.exe").c_str(), path.c_str(), TRUE))
                ThrowLastError(path);
        }
        if (!IsFile(heldFile)) WriteFileBytes(heldFile, "dati");
        RunningProgram program(StartProcess(CommandLine(path, heldFile, arguments)));
        program.WaitUntilReady();
        return program;
    }
    static std::wstring CommandLine(const std::wstring& path, const std::wstring& heldFile,
                                    const std::wstring& arguments) {
        return L"\"" + path + L"\" \"" + heldFile + L"\" " + arguments;
    }

    TempDir root{L"titolari"};
};

// A source that names nobody, as Wine's Restart Manager does: the fallback answers.
class NamesNobody final : public HolderSource {
public:
    std::vector<ProgramHolder> HoldersOf(const std::vector<std::wstring>&) override { return {}; }
};

// A source that names the given processes and nothing else of them.
class NamesIds final : public HolderSource {
public:
    explicit NamesIds(std::vector<DWORD> ids) : ids_(std::move(ids)) {}
    std::vector<ProgramHolder> HoldersOf(const std::vector<std::wstring>&) override {
        std::vector<ProgramHolder> holders;
        for (DWORD id : ids_) {
            ProgramHolder holder;
            holder.program = L"Contabilità Morva";
            holder.processId = id;
            holders.push_back(holder);
        }
        return holders;
    }

private:
    std::vector<DWORD> ids_;
};

std::wstring ThisUser() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size)) ThrowLastError(L"GetUserNameW");
    return name;
}

DWORD ThisSession() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

}  // namespace

TEST_F(ProgramHoldersTest, TheFallbackNamesTheProgramsRunningFromTheProductFolderOnly) {
    const std::wstring inside = Product() + L"\\bin\\Contab.exe";
    const RunningProgram held = Start(inside, Product() + L"\\archivio.dat", L"closes postazione=PC-2");
    const RunningProgram other = Start(Elsewhere() + L"\\Contab.exe", Elsewhere() + L"\\altro.dat", L"closes");

    // The folder as an operator or a record may spell it.
    for (const std::wstring& folder : {Product(), Product() + L"\\", Lower(Product()), root.Path() + L"\\.\\Morva"}) {
        SCOPED_TRACE(Narrow(folder));
        const std::vector<ProgramHolder> found = ProgramsRunningFrom(folder);
        ASSERT_EQ(found.size(), 1u);
        const ProgramHolder& holder = found[0];
        EXPECT_EQ(holder.processId, held.Id());
        EXPECT_EQ(holder.program, L"Contab.exe");
        EXPECT_EQ(Lower(holder.imagePath), Lower(inside));
        EXPECT_EQ(holder.user, ThisUser());
        EXPECT_EQ(holder.session, ThisSession());
        EXPECT_EQ(holder.commandLine, CommandLine(inside, Product() + L"\\archivio.dat", L"closes postazione=PC-2"));
    }
    EXPECT_TRUE(ProgramsRunningFrom(root / L"Morv").empty());

    NamesNobody nobody;
    const std::vector<ProgramHolder> holders = FindLocalHolders({{Product() + L"\\archivio.dat"}, Product(), L""}, nobody);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].processId, held.Id());
    EXPECT_NE(holders[0].commandLine.find(L"postazione=PC-2"), std::wstring::npos);
}

// What a source leaves out is filled in; each process once; never the caller.
TEST_F(ProgramHoldersTest, TheSourcesHoldersAreFilledInOnceEachAndNeverTheCaller) {
    const RunningProgram held = Start(Product() + L"\\Contab.exe", Product() + L"\\archivio.dat", L"stays");
    NamesIds source({held.Id(), GetCurrentProcessId(), held.Id()});
    const std::vector<ProgramHolder> holders = FindLocalHolders({{Product() + L"\\archivio.dat"}, L"", L""}, source);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].processId, held.Id());
    EXPECT_EQ(holders[0].program, L"Contabilità Morva");  // the source's name stays
    EXPECT_EQ(Lower(holders[0].imagePath), Lower(Product() + L"\\Contab.exe"));
    EXPECT_EQ(holders[0].user, ThisUser());
    EXPECT_NE(holders[0].commandLine.find(L"stays"), std::wstring::npos);
}

TEST_F(ProgramHoldersTest, TheTagKeepsOnlyTheProgramsOfItsWorkstation) {
    const RunningProgram first = Start(Product() + L"\\Contab.exe", Product() + L"\\uno.dat", L"closes postazione=PC-1");
    const RunningProgram second = Start(Product() + L"\\Contab.exe", Product() + L"\\due.dat", L"closes postazione=PC-2");
    NamesNobody nobody;
    const HolderSearch search{{Product() + L"\\uno.dat", Product() + L"\\due.dat"}, Product(), L"postazione=PC-2"};
    const std::vector<ProgramHolder> holders = FindLocalHolders(search, nobody);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].processId, second.Id());
    EXPECT_EQ(FindLocalHolders({search.files, Product(), L""}, nobody).size(), 2u);
    EXPECT_TRUE(FindLocalHolders({search.files, Product(), L"postazione=PC-3"}, nobody).empty());
}

TEST_F(ProgramHoldersTest, AskingToCloseEndsAProgramAsItsUserWouldAndNeverKillsIt) {
    const RunningProgram closes = Start(Product() + L"\\Chiude.exe", Product() + L"\\a.dat", L"closes");
    const RunningProgram saves = Start(Product() + L"\\Salva.exe", Product() + L"\\b.dat", L"saves 3");
    const RunningProgram stays = Start(Product() + L"\\Resta.exe", Product() + L"\\c.dat", L"stays");
    for (const RunningProgram* program : {&closes, &saves, &stays}) EXPECT_TRUE(AskProgramToClose(program->Id()));

    EXPECT_TRUE(closes.EndsWithin(kGenerousMs));
    // Its user is still saving: it ends after its three seconds, not at once.
    EXPECT_FALSE(saves.EndsWithin(500));
    EXPECT_TRUE(saves.EndsWithin(3000 + kGenerousMs));
    EXPECT_FALSE(stays.EndsWithin(2000));
    EXPECT_TRUE(ProgramIsRunning(stays.Id(), Product() + L"\\Resta.exe"));
    EXPECT_TRUE(IsFile(Product() + L"\\c.dat"));

    // A program with no window left has nothing to be asked.
    EXPECT_FALSE(AskProgramToClose(closes.Id()));
    EXPECT_FALSE(ProgramIsRunning(closes.Id(), L""));
}

TEST_F(ProgramHoldersTest, AProgramClosedIsStartedAgainWithItsCommandLineAndOutlivesItsStarter) {
    // As the companion is: in the job that ends its children with it.
    TieChildrenToThisProgram();
    const std::wstring path = Product() + L"\\Contab.exe";
    std::vector<ProgramHolder> before;
    {
        const RunningProgram first = Start(path, Product() + L"\\archivio.dat", L"closes postazione=PC-2");
        before = ProgramsRunningFrom(Product());
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(ProgramIsRunning(first.Id(), path));
        EXPECT_FALSE(ProgramIsRunning(first.Id(), Elsewhere() + L"\\Contab.exe"));
        BOOL inJob = FALSE;
        ASSERT_TRUE(IsProcessInJob(first.Handle(), nullptr, &inJob)) << GetLastError();
        EXPECT_TRUE(inJob);  // what starting again must avoid
        ASSERT_TRUE(AskProgramToClose(first.Id()));
        ASSERT_TRUE(first.EndsWithin(kGenerousMs));
        EXPECT_FALSE(ProgramIsRunning(first.Id(), path));
    }

    StartProgramAgain(before[0]);
    std::vector<RunningProgram> again;
    for (DWORD waited = 0; again.empty() && waited < kGenerousMs; waited += 100) {
        Sleep(100);
        for (const ProgramHolder& holder : ProgramsRunningFrom(Product())) {
            UniqueHandleNull process(
                OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, holder.processId));
            ASSERT_TRUE(process);
            again.emplace_back(std::move(process));
            EXPECT_EQ(holder.commandLine, before[0].commandLine);
        }
    }
    ASSERT_EQ(again.size(), 1u);
    again[0].WaitUntilReady();
    EXPECT_TRUE(ProgramIsRunning(again[0].Id(), path));
    BOOL inJob = TRUE;
    ASSERT_TRUE(IsProcessInJob(again[0].Handle(), nullptr, &inJob)) << GetLastError();
    EXPECT_FALSE(inJob);
}

TEST_F(ProgramHoldersTest, AProgramThatCannotStartAgainIsAnErrorNamingIt) {
    ProgramHolder gone;
    gone.program = L"Contab.exe";
    gone.imagePath = Product() + L"\\Contab.exe";
    gone.commandLine = L"\"" + gone.imagePath + L"\" postazione=PC-2";
    MakeTree(Product(), {});
    try {
        StartProgramAgain(gone);
        FAIL() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_NE(error.Text().find(gone.imagePath), std::wstring::npos);
    }
}

// Wine 8's Restart Manager names nobody; Windows' names the holder. Either
// way it answers without failing, and the fallback covers the first.
TEST_F(ProgramHoldersTest, TheRestartManagerAnswersWithoutFailing) {
    const std::wstring file = Product() + L"\\archivio.dat";
    const RunningProgram held = Start(Product() + L"\\Contab.exe", file, L"stays");
    RestartManagerHolders restartManager;
    std::vector<ProgramHolder> named;
    ASSERT_NO_THROW(named = restartManager.HoldersOf({file}));
    EXPECT_TRUE(restartManager.HoldersOf({}).empty());
    std::printf("the Restart Manager names %zu holder(s) of a held file\n", named.size());
    for (const ProgramHolder& holder : named) std::printf("  %s, process %lu\n", Narrow(holder.program).c_str(),
                                                         static_cast<unsigned long>(holder.processId));

    const std::vector<ProgramHolder> holders = FindLocalHolders({{file}, Product(), L""});
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].processId, held.Id());
}
