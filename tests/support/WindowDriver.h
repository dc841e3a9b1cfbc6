// Drives another process's windows as an operator would: finds them by
// caption, types into boxes, presses buttons, reads and answers message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Handles.h"

namespace sorvane::test {

// Polls `condition` every 50 ms until it holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

std::wstring TextOf(HWND hwnd);
// A visible top-level window of `processId` with this caption (class optional).
HWND FindProcessWindow(DWORD processId, const std::wstring& caption, const wchar_t* cls = nullptr);
// A descendant window by control id.
HWND FindControl(HWND root, int id);
// Replaces a box's text as typing would; the program sees a change.
void TypeInto(HWND edit, const std::wstring& text);
// Presses a button (posted, so a modal box it opens does not block us).
void Press(HWND button);

// A message box of `processId` (caption "sorvane").
struct MessageBoxWindow {
    HWND hwnd = nullptr;
    std::wstring text;
    explicit operator bool() const { return hwnd != nullptr; }
    // Presses IDOK, IDYES or IDNO and waits until the box has gone.
    void Answer(int buttonId) const;
};
MessageBoxWindow WaitForMessageBox(DWORD processId, DWORD timeoutMs);

// Saves a screenshot of the whole (virtual) screen as PNG (a Linux path).
void SaveScreenshot(const std::string& pngPath);

}  // namespace sorvane::test

namespace sorvane::test {

// One start of sorvane.exe, driven from outside.
class ProgramSession {
public:
    ProgramSession() = default;
    ~ProgramSession();  // ends the program if it still runs
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Starts `<appFolder>\sorvane.exe` (with `arguments`) and waits for its main window.
    bool Start(const std::wstring& appFolder, DWORD timeoutMs = 30000, const std::wstring& arguments = L"");
    DWORD Pid() const { return pid_; }
    HWND Main() const { return main_; }
    HWND Control(int id) const;
    bool RunEnabled() const;
    // The run button once the window has checked the boxes' texts. The
    // button is disabled while a check is under way, so an enabled button is
    // awaited, and a disabled one holds only after a pause (`timeoutMs`) that
    // a check on the local disk never takes.
    bool RunEnabledOnceChecked(DWORD timeoutMs = 1500) const;
    // Presses the run button once it is enabled; returns the confirmation box.
    MessageBoxWindow PressRun(DWORD timeoutMs = 10000);
    // Answers every message box with OK up to "Procedura terminata..." (or
    // an undo's "Annullamento dell'aggiornamento completato") and
    // returns their texts, the final one last.
    std::vector<std::wstring> AnswerUntilFinal(DWORD timeoutMs,
                                               const std::function<void(const MessageBoxWindow&)>& beforeAnswer = {});
    bool Ended(DWORD timeoutMs) const;
    void Terminate();

private:
    UniqueHandleNull process_;
    DWORD pid_ = 0;
    HWND main_ = nullptr;
};

}  // namespace sorvane::test
