// The phase that moves the replaced product files into the backup tree, with
// the wait window operated from a second thread as the operator would.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Error.h"
#include "tests/wait/WaitFixture.h"
#include "wait/frmRinomina.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kWaitCaption[] = L"Attesa disponibilità Cartella di Morva";
const wchar_t kTitle[] = L"Acquisizione Controllo Programmi in Aggiornamento";
const wchar_t kFailed[] = L"Controllo Programmi in Aggiornamento Non Riuscito";

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
}

// Gives `to` the folders of `from`, as a derivation would have set them.
void CopyFolders(const frmMain& from, frmMain& to) {
    to.Fso = std::make_unique<FileSystem>();
    to.MorvaFolder = from.MorvaFolder;
    to.RunFolder = from.RunFolder;
    to.BackupFolder = from.BackupFolder;
    to.UpdatingUnzippedFolder = from.UpdatingUnzippedFolder;
}

bool WasWritten(const RecordingView& view, const std::wstring& text) {
    for (const auto& written : view.statusHistory)
        if (written == text) return true;
    return false;
}

// Operates the wait window from a second thread while the test's thread runs
// the phase. Every wait is bounded: running out of time records a failure and
// closes the window, so the phase still returns.
class Operator {
public:
    explicit Operator(std::function<void(Operator&)> script)
        : thread_([this, script] { Run(script); }) {}
    ~Operator() { PhaseEnded(); }

    // The test's thread calls this once the phase has returned.
    void PhaseEnded() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
    }

    HWND Window() {
        WaitFor([this] { return (window_ = FindWindowW(nullptr, kWaitCaption)) != nullptr; },
                "the wait window");
        return window_;
    }
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    std::wstring ShownPath() const { return TextOf(Control(frmRinomina::IdFilePath)); }
    bool Shows(const std::wstring& path) {
        return WaitFor([&] { return ShownPath() == path; }, "the path shown");
    }
    void ClickRinuncia() { SendMessageW(Control(frmRinomina::IdCommand1), BM_CLICK, 0, 0); }
    void WaitUntilClosed() {
        WaitFor([this] { return !IsWindow(window_); }, "the window to close");
    }

private:
    void Run(const std::function<void(Operator&)>& script) {
        try {
            script(*this);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the operator met: " << error.what();
            CloseWindow();
        }
    }
    static void CloseWindow() {
        if (HWND window = FindWindowW(nullptr, kWaitCaption)) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    bool WaitFor(const std::function<bool()>& condition, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const bool ended = ended_;
            if (condition()) return true;
            if (ended) {
                ADD_FAILURE() << "the phase ended before " << what;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "gave up waiting for " << what;
                CloseWindow();
                return false;
            }
            Sleep(20);
        }
    }

    std::atomic<bool> ended_{false};
    HWND window_ = nullptr;
    std::thread thread_;
};

// Counts the wait windows that this thread creates while it lives.
class WaitWindowsCreated {
public:
    WaitWindowsCreated() {
        count_ = 0;
        hook_ = SetWindowsHookExW(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    }
    ~WaitWindowsCreated() { UnhookWindowsHookEx(hook_); }
    int Count() const { return count_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND) {
            const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
            if (create->lpszName && !IS_INTRESOURCE(create->lpszName) &&
                std::wstring(create->lpszName) == kWaitCaption)
                ++count_;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline int count_ = 0;
    HHOOK hook_;
};

using ProgramsControl = WaitFixture;

TEST_F(ProgramsControl, FreeFilesMoveAtOnceWithoutTheWindow) {
    MakeTree(form.UpdatingUnzippedFolder, {{L"a.dll", "new a"},
                                           {L"only-in-update.txt", "new"},
                                           {L"Morva2000\\prog.exe", "new prog"},
                                           {L"Morva2000\\Report\\r.rpt", "new r"},
                                           {L"NewFolder\\n.dll", "new n"}});
    const Tree update = ReadTree(form.UpdatingUnzippedFolder);
    MakeTree(form.MorvaFolder, {{L"a.dll", "old a"},
                                {L"Morva2000\\prog.exe", "old prog"},
                                {L"Morva2000\\keep.ini", "keep"},
                                {L"Morva2000\\Report\\r.rpt", "old r"},
                                {L"Archivi\\data.dbf", "data"}});
    form.ProgramsControlOk = false;
    WaitWindowsCreated windows;

    EXPECT_TRUE(form.AcquireProgramsControl());

    EXPECT_EQ(windows.Count(), 0);
    EXPECT_EQ(ProductTree(), (Tree{{L"Archivi\\", "<dir>"},
                                   {L"Archivi\\data.dbf", "data"},
                                   {L"Morva2000\\", "<dir>"},
                                   {L"Morva2000\\Report\\", "<dir>"},
                                   {L"Morva2000\\keep.ini", "keep"}}));
    EXPECT_EQ(BackupTree(), (Tree{{L"a.dll", "old a"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\Report\\", "<dir>"},
                                  {L"Morva2000\\Report\\r.rpt", "old r"},
                                  {L"Morva2000\\prog.exe", "old prog"}}));
    EXPECT_EQ(ReadTree(form.UpdatingUnzippedFolder), update);
    EXPECT_EQ(view.status, kTitle);
    EXPECT_FALSE(form.mfrmRinomina);
}

TEST_F(ProgramsControl, NothingToReplaceLeavesOnlyTheFoldersBothTreesHave) {
    MakeTree(form.UpdatingUnzippedFolder, {{L"top.txt", "new"},
                                           {L"Morva2000\\new.exe", "new"},
                                           {L"Morva2000\\Sub\\x.dll", "new"},
                                           {L"Extra\\e.dll", "new"}});
    MakeTree(form.MorvaFolder, {{L"Morva2000\\old.exe", "old"}, {L"Archivi\\", ""}});
    const Tree product = ProductTree();

    EXPECT_TRUE(form.AcquireProgramsControl());

    EXPECT_EQ(ProductTree(), product);
    EXPECT_EQ(BackupTree(), (Tree{{L"Morva2000\\", "<dir>"}}));
}

TEST_F(ProgramsControl, AFileAlreadyInTheBackupTreeIsLeftInPlace) {
    MakeTree(form.UpdatingUnzippedFolder, {{L"a.dll", "new"}, {L"Morva2000\\prog.exe", "new"}});
    MakeTree(form.MorvaFolder, {{L"a.dll", "old a"}, {L"Morva2000\\prog.exe", "current"}});
    MakeTree(form.BackupFolder, {{L"Morva2000\\prog.exe", "saved earlier"}});

    EXPECT_TRUE(form.AcquireProgramsControl());

    EXPECT_EQ(ProductTree(), (Tree{{L"Morva2000\\", "<dir>"}, {L"Morva2000\\prog.exe", "current"}}));
    EXPECT_EQ(BackupTree(), (Tree{{L"a.dll", "old a"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\prog.exe", "saved earlier"}}));
}

TEST_F(ProgramsControl, ReadOnlyAndSystemBitsAreClearedOthersKept) {
    struct Case {
        const wchar_t* name;
        DWORD before, after;
    } cases[] = {
        {L"r.dll", attr::ReadOnly, 0},
        {L"s.dll", attr::System, 0},
        {L"rsh.dll", attr::ReadOnly | attr::System | attr::Hidden, attr::Hidden},
    };
    for (const auto& c : cases) {
        MakeTree(form.UpdatingUnzippedFolder, {{c.name, "new"}});
        MakeTree(form.MorvaFolder, {{c.name, "old"}});
        File(Product(c.name)).SetAttributes(c.before);
    }

    EXPECT_TRUE(form.AcquireProgramsControl());

    const DWORD watched = attr::ReadOnly | attr::System | attr::Hidden;
    for (const auto& c : cases)
        EXPECT_EQ(File(form.BackupFolder + L"\\" + c.name).Attributes() & watched, c.after) << c.name;
}

// A main window on the screen for the wait window to be placed over.
class ViewWithWindow : public RecordingView {
public:
    ViewWithWindow() {
        window_ = CreateWindowExW(0, L"STATIC", L"main window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  100, 100, 824, 560, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
    }
    ~ViewWithWindow() override { DestroyWindow(window_); }
    HWND OwnerWindow() const override { return window_; }

private:
    HWND window_;
};

POINT Centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST_F(ProgramsControl, AHeldFileIsShownUntilItsProgramLetsGo) {
    ViewWithWindow screen;
    frmMain onScreen(screen, L"127.0.0.1:1", appDir.Path());
    CopyFolders(form, onScreen);
    const Tree files = {{L"a.dll", "a"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(form.UpdatingUnzippedFolder, files);
    MakeTree(form.MorvaFolder, files);
    HeldFile program(Product(L"Morva2000\\prog.exe"));
    const HWND mainWindow = screen.OwnerWindow();
    const DWORD uiThread = GetCurrentThreadId();

    Operator op([&](Operator& op) {
        const HWND wait = op.Window();
        if (!wait) return;
        EXPECT_TRUE(op.Shows(Product(L"Morva2000\\prog.exe")));
        // A held file fails the attempt before anything moves.
        EXPECT_TRUE(IsFile(Product(L"a.dll")));

        EXPECT_EQ(GetWindow(wait, GW_OWNER), mainWindow);
        EXPECT_FALSE(IsWindowEnabled(mainWindow));
        const POINT waitCentre = Centre(wait), mainCentre = Centre(mainWindow);
        EXPECT_NEAR(waitCentre.x, mainCentre.x, 2);
        EXPECT_NEAR(waitCentre.y, mainCentre.y, 2);
        const HWND button = op.Control(frmRinomina::IdCommand1);
        EXPECT_EQ(TextOf(button), L"Rinuncia");
        EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        GUITHREADINFO focus = {};
        focus.cbSize = sizeof focus;
        GetGUIThreadInfo(uiThread, &focus);
        EXPECT_EQ(focus.hwndFocus, button);
        EXPECT_EQ(TextOf(op.Control(frmRinomina::IdLabel1 + 4)),
                  L"Impossibile procedere. È in uso il file seguente:");
        EXPECT_EQ(TextOf(op.Control(frmRinomina::IdLabel1 + 0)),
                  L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete:");
        const std::wstring examples = TextOf(op.Control(frmRinomina::IdLabel1 + 1));
        EXPECT_EQ(examples.substr(examples.size() - 5), L" ecc.");
        EXPECT_EQ(TextOf(op.Control(frmRinomina::IdLabel1 + 2)),
                  L"Questa finestra si chiuderà automaticamente, non appena sarà fatto questo.");
        EXPECT_EQ(TextOf(op.Control(frmRinomina::IdLabel1 + 3)),
                  L"Nell'impossibilità, occorre riavviare il server.");

        program.Release();
        op.WaitUntilClosed();
    });
    const bool result = onScreen.AcquireProgramsControl();
    op.PhaseEnded();

    EXPECT_TRUE(result);
    EXPECT_TRUE(IsWindowEnabled(mainWindow));
    EXPECT_EQ(ReadTree(form.BackupFolder), (Tree{{L"a.dll", "a"},
                                                 {L"Morva2000\\", "<dir>"},
                                                 {L"Morva2000\\prog.exe", "prog"}}));
    EXPECT_EQ(screen.status, kTitle);
    EXPECT_FALSE(onScreen.mfrmRinomina);
}

TEST_F(ProgramsControl, TwoHeldFilesAreShownInWalkOrder) {
    // Files of a folder come before its subfolders, whatever their names.
    const Tree files = {{L"z.dll", "z"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(form.UpdatingUnzippedFolder, files);
    MakeTree(form.MorvaFolder, files);
    HeldFile first(Product(L"z.dll"));
    HeldFile second(Product(L"Morva2000\\prog.exe"));

    Operator op([&](Operator& op) {
        if (!op.Window()) return;
        EXPECT_TRUE(op.Shows(Product(L"z.dll")));
        first.Release();
        EXPECT_TRUE(op.Shows(Product(L"Morva2000\\prog.exe")));
        second.Release();
        op.WaitUntilClosed();
    });
    const bool result = form.AcquireProgramsControl();
    op.PhaseEnded();

    EXPECT_TRUE(result);
    EXPECT_EQ(BackupTree(), (Tree{{L"z.dll", "z"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\prog.exe", "prog"}}));
}

TEST_F(ProgramsControl, GivingUpEndsFalseUnlessTheNextAttemptSucceeds) {
    struct Case {
        const char* name;
        bool freedFirst;
        std::function<void(Operator&)> giveUp;
        bool expected;
    } cases[] = {
        {"Rinuncia", false, [](Operator& op) { op.ClickRinuncia(); }, false},
        {"close box or Alt+F4", false,
         [](Operator& op) { PostMessageW(op.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
        {"Rinuncia just after the program let go", true,
         [](Operator& op) { op.ClickRinuncia(); }, true},
    };
    const Tree files = {{L"a.dll", "a"}, {L"Morva2000\\prog.exe", "prog"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTreeIfAny(form.UpdatingUnzippedFolder);
        DeleteTreeIfAny(form.RunFolder);
        MakeTree(form.UpdatingUnzippedFolder, files);
        MakeTree(form.MorvaFolder, files);
        File(Product(L"a.dll")).SetAttributes(attr::ReadOnly);
        HeldFile program(Product(L"Morva2000\\prog.exe"));
        form.ProgramsControlOk = true;  // what an earlier run of this program start left
        view.statusHistory.clear();

        Operator op([&](Operator& op) {
            if (!op.Window() || !op.Shows(Product(L"Morva2000\\prog.exe"))) return;
            if (c.freedFirst) program.Release();
            c.giveUp(op);
            op.WaitUntilClosed();
        });
        const bool result = form.AcquireProgramsControl();
        op.PhaseEnded();
        program.Release();

        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(WasWritten(view, kFailed), !c.expected);
        EXPECT_EQ(IsFile(Product(L"a.dll")), !c.expected);
        EXPECT_EQ(IsFile(Product(L"Morva2000\\prog.exe")), !c.expected);
        // Cleared at the first attempt, whatever the outcome.
        const std::wstring a = c.expected ? form.BackupFolder + L"\\a.dll" : Product(L"a.dll");
        EXPECT_EQ(File(a).Attributes() & attr::ReadOnly, 0u);
        EXPECT_FALSE(form.mfrmRinomina);
    }
}

TEST_F(ProgramsControl, AFailedMoveIsShownWithTheOtherFilesBackInPlace) {
    const Tree files = {{L"a.dll", "a"}, {L"b.dll", "b"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(form.UpdatingUnzippedFolder, files);
    MakeTree(form.MorvaFolder, files);
    // A folder of the file's name in the way: the file is free, but cannot move.
    MakeTree(form.BackupFolder, {{L"Morva2000\\prog.exe\\", ""}});
    const Tree product = ProductTree();

    Operator op([&](Operator& op) {
        if (!op.Window() || !op.Shows(Product(L"Morva2000\\prog.exe"))) return;
        op.ClickRinuncia();
        op.WaitUntilClosed();
    });
    const bool result = form.AcquireProgramsControl();
    op.PhaseEnded();

    EXPECT_FALSE(result);
    EXPECT_EQ(ProductTree(), product);
    EXPECT_EQ(BackupTree(), (Tree{{L"Morva2000\\", "<dir>"}, {L"Morva2000\\prog.exe\\", "<dir>"}}));
}

// The procedure around the phase, with every other phase standing in.
class RunWithOtherPhasesDone : public frmMain {
public:
    using frmMain::frmMain;
    bool AccessFtpServer() override { return true; }
    bool DownloadPackage() override { return true; }
    bool ExtractPackage() override { return true; }
    bool ArchiveReplacedPrograms() override { return archived = true; }
    bool IntegrateUpdate() override { return true; }
    bool CloseUpdate() override {
        ++closings;
        return true;
    }
    bool archived = false;
    int closings = 0;
};

TEST_F(ProgramsControl, ALockTestErrorDuringTheWaitTakesTheRestorePath) {
    RunWithOtherPhasesDone run(view, L"127.0.0.1:1", appDir.Path());
    CopyFolders(form, run);
    const Tree files = {{L"a.dll", "a"}, {L"b.dll", "b"}};
    MakeTree(form.UpdatingUnzippedFolder, files);
    MakeTree(form.MorvaFolder, files);
    WriteProtectedFile protection(Product(L"a.dll"));
    HeldFile program(Product(L"b.dll"));

    Operator op([&](Operator& op) {
        if (!op.Window() || !op.Shows(Product(L"b.dll"))) return;
        // From now on the lock test of a.dll, which comes first, fails
        // with "access denied": no hold, an error.
        protection.Protect();
        op.WaitUntilClosed();
    });
    run.RunUpdate();
    op.PhaseEnded();

    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].text.rfind(L"5 ", 0), 0u) << view.messages[0].text;
    EXPECT_NE(view.messages[0].text.find(Product(L"a.dll")), std::wstring::npos);
    EXPECT_EQ(view.messages[1].text, L"Procedura terminata non correttamente");
    EXPECT_TRUE(WasWritten(view, L"Ripristino Aggiornamento"));
    EXPECT_FALSE(run.archived);
    EXPECT_EQ(run.closings, 1);
    EXPECT_FALSE(run.ProgramsControlOk);
    EXPECT_FALSE(run.mfrmRinomina);
    EXPECT_EQ(FindWindowW(nullptr, kWaitCaption), nullptr);
}

}  // namespace
