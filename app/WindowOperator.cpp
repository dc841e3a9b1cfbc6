/*
 * Carries the worker thread's status, progress and questions to the window's thread. Push queues
 * events under the mutex, merging back-to-back Value events, and posts one drain message at a
 * time; Drain swaps the queue out and applies it in order. Ask and the locked-file calls use
 * SendMessageW, so the worker blocks until the window's thread has handled them. Answered signals
 * answerEvent_, which WaitOnLockedFile waits on until its timeout.
 */
#include "WindowOperator.h"

#include "MainWindow.h"

namespace sorvane {

WindowOperator::WindowOperator() : answerEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void WindowOperator::Push(Event event, bool drainNow) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a Value directly behind another Value is replaced. For example, Value 3 then Value
        // 4 leaves a single Value 4, while a Status between them keeps both.
        if (event.kind == Kind::Value && !queue_.empty() && queue_.back().kind == Kind::Value)
            queue_.back() = std::move(event);
        else
            queue_.push_back(std::move(event));
        // drainPosted_ keeps at most one drain message posted. Drain clears it under the same
        // lock, so an event pushed after the swap posts a new one.
        if (drainNow && !drainPosted_) post = drainPosted_ = true;
    }
    if (post) PostMessageW(window_, kDrainMessage, 0, 0);
}

void WindowOperator::SetStatus(const std::wstring& text) { Push({Kind::Status, text}, true); }
void WindowOperator::ShowProgress(bool visible) { Push({Kind::Visible, {}, visible ? 1 : 0}, true); }
void WindowOperator::SetProgressRange(std::int32_t max) { Push({Kind::Range, {}, max}, true); }
void WindowOperator::SetProgressValue(std::int32_t value) { Push({Kind::Value, {}, value}, false); }

int WindowOperator::Ask(const std::wstring& text, UINT buttons) {
    // This is the answer returned unless the window's thread writes another: IDOK for an OK-only
    // box, IDNO otherwise.
    AskRequest request{text, buttons, buttons == MB_OK ? IDOK : IDNO};
    SendMessageW(window_, kAskMessage, 0, reinterpret_cast<LPARAM>(&request));
    return request.answer;
}

void WindowOperator::ShowHolders(const std::vector<std::wstring>& holders, bool closeAsked) {
    shown_.holders = holders;
    shown_.closeAsked = closeAsked;
}

WaitAnswer WindowOperator::WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) {
    shown_.file = lockedFile;
    SendMessageW(window_, kShowLockedMessage, 0, reinterpret_cast<LPARAM>(&shown_));
    WaitForSingleObject(answerEvent_.get(), milliseconds);
    // The exchange resets the answer to None, so a timeout with no answer returns None and the
    // next wait starts clean.
    return static_cast<WaitAnswer>(answer_.exchange(static_cast<int>(WaitAnswer::None)));
}

void WindowOperator::EndLockedFileWait() {
    SendMessageW(window_, kEndLockedMessage, 0, 0);
    answer_ = static_cast<int>(WaitAnswer::None);
    shown_ = LockedFileShown();
}

void WindowOperator::Answered(WaitAnswer answer) {
    // Within one wait the stronger answer holds: a close of the window over
    // "Rinuncia", "Rinuncia" over a request to close.
    int current = answer_.load();
    // The loop retries only while the new answer is stronger than the stored one; a failed
    // compare_exchange_weak reloads current before the next test.
    while (static_cast<int>(answer) > current && !answer_.compare_exchange_weak(current, static_cast<int>(answer))) {
    }
    SetEvent(answerEvent_.get());
}

void WindowOperator::Drain(MainWindow& window) {
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(queue_);
        drainPosted_ = false;
    }
    for (const Event& event : events) {
        switch (event.kind) {
        case Kind::Status: window.SetStatusText(event.text); break;
        case Kind::Visible: window.SetProgressVisible(event.number != 0); break;
        case Kind::Range: window.SetProgressRange(event.number); break;
        case Kind::Value: window.SetProgressValue(event.number); break;
        }
    }
}

}  // namespace sorvane
