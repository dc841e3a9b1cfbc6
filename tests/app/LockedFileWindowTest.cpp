// The locked-file window as the operator meets it: placed over the main
// window, which it disables, naming the held file and who holds it, and
// reporting "Rinuncia", the request to close and every other way of closing it.
#include <gtest/gtest.h>

#include <vector>

#include "LockedFileWindow.h"
#include "WindowBase.h"

using namespace sorvane;

namespace {

// Handles this thread's pending messages.
void Pump() {
    // Messages go through IsDialogMessageW on their top-level window first, so a posted Enter or
    // Tab is handled as a dialog handles it; the queue is drained only of what is already pending,
    // then the loop ends.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        HWND root = GetAncestor(msg.hwnd, GA_ROOT);
        // Without this step the "Enter" case's WM_KEYDOWN would reach the window unprocessed and
        // never press the default button.
        if (root && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Integer midpoint of the window rectangle in screen coordinates: the owner at 100,100 sized 824
// by 560 gives (512, 380), and the test allows 2 pixels for rounding when the wait window is
// centred on it.
POINT Centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Each test gets a fresh visible STATIC window to own the wait window, and it is destroyed after
// the test, so no test inherits another's disabled owner.
class LockedFileWindowTest : public ::testing::Test {
protected:
    LockedFileWindowTest() {
        owner = CreateWindowExW(0, L"STATIC", L"main window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                                100, 824, 560, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~LockedFileWindowTest() override { DestroyWindow(owner); }

    // The callback appends every reported answer to `answers`; pumping after Show lets the
    // placement and focus messages run before any check reads them.
    std::unique_ptr<LockedFileWindow> Open(const std::wstring& path) {
        auto window = std::make_unique<LockedFileWindow>(
            owner, [this](WaitAnswer answer) { answers.push_back(answer); });
        window->Show(path);
        Pump();
        return window;
    }
    HWND Control(const LockedFileWindow& window, int id) const {
        return GetDlgItem(window.Handle(), id);
    }

    HWND owner = nullptr;
    std::vector<WaitAnswer> answers;
};

}  // namespace

TEST_F(LockedFileWindowTest, ShowsTheHeldFileOverItsDisabledOwner) {
    const std::wstring path = L"Q:\\Morva2000\\prog.exe";
    auto window = Open(path);
    const HWND wait = window->Handle();

    EXPECT_EQ(WindowText(wait), L"Attesa disponibilità Cartella di Morva");
    EXPECT_EQ(GetWindow(wait, GW_OWNER), owner);
    // The owner stays disabled for as long as the wait window exists; only the reset at the end
    // gives it back.
    EXPECT_FALSE(IsWindowEnabled(owner));
    const POINT waitCentre = Centre(wait), ownerCentre = Centre(owner);
    EXPECT_NEAR(waitCentre.x, ownerCentre.x, 2);
    EXPECT_NEAR(waitCentre.y, ownerCentre.y, 2);
    EXPECT_EQ(WindowText(Control(*window, LockedFileWindow::IdLockedFile)), path);
    const HWND button = Control(*window, LockedFileWindow::IdGiveUp);
    EXPECT_EQ(WindowText(button), L"Rinuncia");
    // BS_TYPEMASK keeps only the button-type bits, so other style flags do not spoil the
    // comparison.
    EXPECT_EQ(GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetFocus(), button);
    const int first = LockedFileWindow::IdLabelFirst;
    EXPECT_EQ(WindowText(Control(*window, first + 4)),
              L"Impossibile procedere. È in uso il file seguente:");
    EXPECT_EQ(WindowText(Control(*window, first + 0)),
              L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete:");
    EXPECT_EQ(WindowText(Control(*window, first + 1)), L"Contabilità, Magazzino, Paghe, Fatture ecc.");
    EXPECT_EQ(WindowText(Control(*window, first + 2)),
              L"Questa finestra si chiuderà automaticamente, non appena sarà fatto questo.");
    EXPECT_EQ(WindowText(Control(*window, first + 3)),
              L"Nell'impossibilità, occorre riavviare il server.");

    // Who holds it, a line each, and the request to close them, which is
    // offered until it was made.
    const HWND holders = Control(*window, LockedFileWindow::IdHolders);
    const HWND askToClose = Control(*window, LockedFileWindow::IdAskToClose);
    EXPECT_EQ(WindowText(Control(*window, LockedFileWindow::IdHoldersLabel)), L"In uso da:");
    EXPECT_EQ(WindowText(askToClose), L"Chiedi di chiudere");
    window->SetHolders({L"PC-2, mario: Contab.exe", L"PC-3: sentinella non attiva"}, false);
    ASSERT_EQ(SendMessageW(holders, LB_GETCOUNT, 0, 0), 2);
    // LB_GETTEXT is given no buffer size: the longer line here has 27 characters, well inside the
    // 64 available.
    wchar_t line[64] = {};
    SendMessageW(holders, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line));
    EXPECT_STREQ(line, L"PC-3: sentinella non attiva");
    EXPECT_TRUE(IsWindowEnabled(askToClose));
    // The list is replaced, not added to (2 lines become 1), and true marks the request as already
    // made, which disables its button.
    window->SetHolders({L"PC-2, mario: Contab.exe"}, true);
    EXPECT_EQ(SendMessageW(holders, LB_GETCOUNT, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(askToClose));

    window->SetLockedFile(L"Q:\\Archivi\\altro.dbf");
    EXPECT_EQ(WindowText(Control(*window, LockedFileWindow::IdLockedFile)), L"Q:\\Archivi\\altro.dbf");
    // Neither setter reports an answer; only a closing action does.
    EXPECT_TRUE(answers.empty());

    window.reset();
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// Each case opens its own window and expects exactly one answer: pressing Rinuncia or Enter gives
// up, the request button asks, and any other way of closing reports Closed.
TEST_F(LockedFileWindowTest, RinunciaGivesUpEveryOtherCloseCloses) {
    struct Case {
        const char* name;
        void (*act)(HWND wait, HWND button);
        WaitAnswer answer;
    } cases[] = {
        {"Rinuncia", [](HWND, HWND button) { SendMessageW(button, BM_CLICK, 0, 0); },
         WaitAnswer::GiveUp},
        {"Enter", [](HWND wait, HWND) { PostMessageW(wait, WM_KEYDOWN, VK_RETURN, 0); },
         WaitAnswer::GiveUp},
        {"close box or Alt+F4", [](HWND wait, HWND) { SendMessageW(wait, WM_SYSCOMMAND, SC_CLOSE, 0); },
         WaitAnswer::Closed},
        {"WM_CLOSE", [](HWND wait, HWND) { SendMessageW(wait, WM_CLOSE, 0, 0); }, WaitAnswer::Closed},
        {"Chiedi di chiudere",
         [](HWND wait, HWND) { SendMessageW(GetDlgItem(wait, LockedFileWindow::IdAskToClose), BM_CLICK, 0, 0); },
         WaitAnswer::AskToClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        auto window = Open(L"Q:\\Morva2000\\prog.exe");
        // The Rinuncia button is passed to every action, though only the first uses it.
        c.act(window->Handle(), Control(*window, LockedFileWindow::IdGiveUp));
        Pump();
        EXPECT_EQ(answers, std::vector<WaitAnswer>{c.answer});
        // The worker closes the window once it has the answer.
        EXPECT_TRUE(IsWindow(window->Handle()));
    }
}
