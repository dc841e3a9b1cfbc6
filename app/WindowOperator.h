// The operator as the worker thread reaches them: everything goes through
// the main window's thread, which alone touches the windows.
//
// How it works: status texts, the bar's visibility and range, and its value
// go into one queue that the window's thread drains. Value changes between
// two other events are merged into one, so the queue stays short however
// fast the worker counts; a status text or a change of the bar's visibility
// or range has the window drain the queue at once, while value changes wait
// for the window's next refresh tick. Questions and the locked-file window
// are sent (SendMessage): the worker waits until the window's thread has
// handled them, and that thread first drains the queue so the operator sees
// the status line that led to the question.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Handles.h"
#include "Operator.h"

namespace sorvane {

class MainWindow;

// The window's thread messages of the operator.
enum OperatorMessage : UINT {
    kDrainMessage = WM_APP + 1,  // posted: drain the queue
    kAskMessage,                 // sent: lParam is an AskRequest*
    kShowLockedMessage,          // sent: lParam is a const LockedFileShown*
    kEndLockedMessage,           // sent
};

// What the locked-file window shows at one wait.
struct LockedFileShown {
    std::wstring file;
    std::vector<std::wstring> holders;
    bool closeAsked = false;
};

struct AskRequest {
    std::wstring text;
    UINT buttons = MB_OK;
    int answer = IDOK;
};

// How often the window's thread takes the bar's latest value.
constexpr UINT kProgressRefreshMs = 75;

class WindowOperator : public Operator {
public:
    WindowOperator();
    void AttachWindow(HWND window) { window_ = window; }

    // ---- the worker's side ----
    void SetStatus(const std::wstring& text) override;
    void ShowProgress(bool visible) override;
    void SetProgressRange(std::int32_t max) override;
    void SetProgressValue(std::int32_t value) override;
    int Ask(const std::wstring& text, UINT buttons) override;
    WaitAnswer WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) override;
    void EndLockedFileWait() override;
    void ShowHolders(const std::vector<std::wstring>& holders, bool closeAsked) override;
    unsigned CloseMinutes() const override { return closeMinutes_; }
    // "/chiudi:<minuti>" in the window: the minutes the button gives.
    void SetCloseMinutes(unsigned minutes) { closeMinutes_ = minutes; }

    // ---- the window's side ----
    // Applies everything queued, in order.
    void Drain(MainWindow& window);
    // The operator answered in the locked-file window.
    void Answered(WaitAnswer answer);

private:
    enum class Kind { Status, Visible, Range, Value };
    struct Event {
        Kind kind;
        std::wstring text;
        std::int32_t number = 0;
    };
    void Push(Event event, bool drainNow);

    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<Event> queue_;
    bool drainPosted_ = false;
    UniqueHandleNull answerEvent_;
    std::atomic<int> answer_{static_cast<int>(WaitAnswer::None)};
    // The worker's: shown with the next wait.
    LockedFileShown shown_;
    unsigned closeMinutes_ = kDefaultCloseMinutes;
};

}  // namespace sorvane
