// What the worker reports reaches the window: every status text in order,
// the bar throttled to the window's refresh ticks, its last value always.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "MainWindowIds.h"
#include "WindowOperator.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using sorvane::test::FindControl;

namespace {

// The window's side, as the program's controller has it.
class Drainer : public MainWindowEvents {
public:
    // Stands in for the controller: both the drain thread message and each timer tick empty the
    // operator's queue into the window. Until Attach sets window_, both are ignored.
    explicit Drainer(WindowOperator& op) : op_(op) {}
    void Attach(MainWindow& window) { window_ = &window; }

    void OnBoxChanged(Box) override {}
    void OnRunClicked() override {}
    bool OnCloseRequested() override { return true; }
    bool OnQueryEndSession() override { return true; }
    void OnEndSession() override {}
    LRESULT OnThreadMessage(UINT msg, WPARAM, LPARAM) override {
        if (msg == kDrainMessage && window_) op_.Drain(*window_);
        return 0;
    }
    void OnTimer(UINT_PTR) override {
        if (window_) op_.Drain(*window_);
    }
    void OnDestroyed() override {}

private:
    WindowOperator& op_;
    MainWindow* window_ = nullptr;
};

// What reaches the status bar and the progress bar.
std::vector<std::wstring> statusTexts;
// File-scope globals, because a window procedure receives no context of its own. Each call is
// recorded before being passed on to the original procedure.
std::vector<int> barPositions;
WNDPROC statusProc = nullptr, barProc = nullptr;

LRESULT CALLBACK SpyStatus(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == SB_SETTEXTW) statusTexts.emplace_back(reinterpret_cast<const wchar_t*>(lParam));
    return CallWindowProcW(statusProc, hwnd, msg, wParam, lParam);
}
LRESULT CALLBACK SpyBar(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == PBM_SETPOS) barPositions.push_back(static_cast<int>(wParam));
    return CallWindowProcW(barProc, hwnd, msg, wParam, lParam);
}


}  // namespace

TEST(WindowOperatorTest, StatusTextsAllArriveAndTheBarIsThrottled) {
    WindowOperator op;
    Drainer events(op);
    MainWindow window(GetModuleHandleW(nullptr), events);
    events.Attach(window);
    op.AttachWindow(window.Handle());
    // SetWindowLongPtrW returns the previous procedure, which each spy then chains to, so the
    // controls still paint what they receive.
    statusProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        FindControl(window.Handle(), IdStatus), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpyStatus)));
    barProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        FindControl(window.Handle(), IdProgress), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpyBar)));
    // Timer id 1 fires every kProgressRefreshMs and reaches OnTimer, which gives the throttled bar
    // its ticks.
    SetTimer(window.Handle(), 1, kProgressRefreshMs, nullptr);

    // Far more steps than refresh ticks in the run, so one bar update per step would break the
    // bound below.
    const int steps = 200000;
    std::atomic<bool> done{false};
    const ULONGLONG start = GetTickCount64();
    std::thread worker([&] {
        op.SetStatus(L"Integrazione Aggiornamento");
        op.ShowProgress(true);
        op.SetProgressRange(steps);
        for (int i = 1; i <= steps; ++i) {
            op.SetProgressValue(i);
            if (i % 50000 == 0) op.SetStatus(L"passo " + std::to_wstring(i));
        }
        op.SetStatus(L"Finalizzazione Aggiornamento Terminata");
        done = true;
    });
    MSG msg;
    // Messages are pumped until the worker is done and for at least 300 ms, so ticks and drain
    // messages are handled while the worker reports.
    while (!done || GetTickCount64() - start < 300) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(5);
    }
    worker.join();
    // A last drain picks up whatever the worker queued after the final tick, so the closing status
    // text and the final position both arrive.
    op.Drain(window);
    const ULONGLONG elapsed = GetTickCount64() - start;

    EXPECT_EQ(statusTexts, (std::vector<std::wstring>{L"Integrazione Aggiornamento", L"passo 50000",
                                                      L"passo 100000", L"passo 150000",
                                                      L"passo 200000",
                                                      L"Finalizzazione Aggiornamento Terminata"}));
    ASSERT_FALSE(barPositions.empty());
    // The final value always reaches the bar. The bound below allows one position per elapsed
    // tick, plus 2 for slack, plus one for each status text.
    EXPECT_EQ(barPositions.back(), steps);
    // One position per refresh tick, plus one with each status text: never
    // one per step.
    EXPECT_LE(barPositions.size(), elapsed / kProgressRefreshMs + 2 + statusTexts.size());
}
