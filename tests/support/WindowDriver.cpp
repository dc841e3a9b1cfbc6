/*
 * Drives sorvane.exe from outside as an operator would. Windows are found by polling: EnumWindows
 * and EnumChildWindows callbacks fill a search record with the first top-level window of a process
 * with a given caption and class, or the first descendant with a control id. Text is set and read
 * with timed sends, and clicks are posted, so a hung or modal window cannot block the test.
 * ProgramSession starts the program and keeps its process handle, pid and main window, which its
 * later calls use to press the run button and answer each message box with OK until a final text;
 * the destructor kills it if still running.
 */
#include "support/WindowDriver.h"

#include <vector>

#include "Error.h"
#include "Process.h"
#include "support/TestSupport.h"

namespace sorvane::test {

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    // The condition is tested before the deadline, so it runs at least once even when timeoutMs is
    // 0.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

std::wstring TextOf(HWND hwnd) {
    // Zero-filled so that a timed-out or failed WM_GETTEXT gives an empty string; longer texts are
    // cut to 4095 characters.
    wchar_t buffer[4096] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                        reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &result);
    return buffer;
}

namespace {

struct Search {
    DWORD processId;
    const std::wstring* caption;
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND hwnd, LPARAM param) {
    auto search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Returning TRUE keeps the enumeration going; only a match returns FALSE, which stops it at
    // the first window that fits.
    if (pid != search->processId || !IsWindowVisible(hwnd)) return TRUE;
    if (search->cls) {
        wchar_t cls[256];
        GetClassNameW(hwnd, cls, 256);
        if (lstrcmpiW(cls, search->cls) != 0) return TRUE;
    }
    wchar_t caption[512];
    GetWindowTextW(hwnd, caption, 512);
    // The caption must match exactly, case included; a caption longer than 511 characters is read
    // truncated and so never matches.
    if (*search->caption != caption) return TRUE;
    search->found = hwnd;
    return FALSE;
}

struct ChildSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchChild(HWND hwnd, LPARAM param) {
    auto search = reinterpret_cast<ChildSearch*>(param);
    // Every descendant is visited, not only direct children, so a control inside a nested panel is
    // found too.
    if (GetDlgCtrlID(hwnd) != search->id) return TRUE;
    search->found = hwnd;
    return FALSE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, const std::wstring& caption, const wchar_t* cls) {
    Search search{processId, &caption, cls, nullptr};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindControl(HWND root, int id) {
    ChildSearch search{id, nullptr};
    EnumChildWindows(root, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void TypeInto(HWND edit, const std::wstring& text) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, 30000, &result);
}

void Press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void MessageBoxWindow::Answer(int buttonId) const {
    // Sends the dialog the same WM_COMMAND a real click would, with the button's handle; posted,
    // so the box's modal loop never blocks this thread.
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hwnd, buttonId)));
    // Gone before we look for the next box, so it is never taken for that one.
    WaitUntil([&] { return !IsWindow(hwnd); }, 5000);
}

MessageBoxWindow WaitForMessageBox(DWORD processId, DWORD timeoutMs) {
    MessageBoxWindow box;
    WaitUntil(
        [&] {
            // "#32770" is the window class of standard dialogs, message boxes among them.
            box.hwnd = FindProcessWindow(processId, L"sorvane", L"#32770");
            return box.hwnd != nullptr;
        },
        timeoutMs);
    if (box.hwnd) {
        // The message text is the static control with id 0xFFFF; the box is
        // ready for an answer once that shows its text (ours are never empty).
        WaitUntil(
            [&] {
                HWND text = GetDlgItem(box.hwnd, 0xFFFF);
                // The assignment inside the test keeps the text that was last read in the returned
                // box.
                return text && !(box.text = TextOf(text)).empty();
            },
            5000);
    }
    return box;
}

void SaveScreenshot(const std::string& pngPath) {
    // ImageMagick on the test machine takes the Xvfb screen.
    RunLinuxCommand("import -window root '" + pngPath + "'", 20000);
}

}  // namespace sorvane::test

#include "MainWindowIds.h"

namespace sorvane::test {

ProgramSession::~ProgramSession() { Terminate(); }

bool ProgramSession::Start(const std::wstring& appFolder, DWORD timeoutMs, const std::wstring& arguments) {
    StartOptions options;
    options.currentDirectory = appFolder;
    try {
        // The executable path is quoted so a folder with spaces works; arguments follow after one
        // space only when given.
        process_ = StartProcess(L"\"" + appFolder + L"\\sorvane.exe\"" + (arguments.empty() ? L"" : L" " + arguments),
                                options);
    } catch (const RuntimeError&) {
        return false;
    }
    pid_ = GetProcessId(process_.get());
    return WaitUntil([&] { return (main_ = FindProcessWindow(pid_, kMainWindowCaption)) != nullptr; },
                     timeoutMs);
}

HWND ProgramSession::Control(int id) const { return FindControl(main_, id); }

bool ProgramSession::RunEnabled() const { return IsWindowEnabled(Control(IdExec)) != FALSE; }

bool ProgramSession::RunEnabledOnceChecked(DWORD timeoutMs) const {
    return WaitUntil([&] { return RunEnabled(); }, timeoutMs);
}

MessageBoxWindow ProgramSession::PressRun(DWORD timeoutMs) {
    // An empty box (false) tells the caller the button never became enabled in time.
    if (!WaitUntil([&] { return RunEnabled(); }, timeoutMs)) return {};
    Press(Control(IdExec));
    return WaitForMessageBox(pid_, timeoutMs);
}

std::vector<std::wstring> ProgramSession::AnswerUntilFinal(
    DWORD timeoutMs, const std::function<void(const MessageBoxWindow&)>& beforeAnswer) {
    std::vector<std::wstring> texts;
    for (;;) {
        MessageBoxWindow box = WaitForMessageBox(pid_, timeoutMs);
        // A timeout ends the loop with the texts gathered so far, so the last one is then not a
        // final text.
        if (!box) return texts;
        texts.push_back(box.text);
        if (beforeAnswer) beforeAnswer(box);
        box.Answer(IDOK);
        // rfind at position 0 is a prefix test: any text that starts with "Procedura terminata"
        // ends the loop.
        if (box.text.rfind(L"Procedura terminata", 0) == 0 ||
            box.text == L"Annullamento dell'aggiornamento completato")
            return texts;
    }
}

bool ProgramSession::Ended(DWORD timeoutMs) const {
    return process_ && WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

void ProgramSession::Terminate() {
    // Only a process still running (WAIT_TIMEOUT on a zero wait) is killed, with exit code 99, and
    // awaited up to 10 s before its handle is dropped.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 10000);
    }
    process_.reset();
}

}  // namespace sorvane::test
