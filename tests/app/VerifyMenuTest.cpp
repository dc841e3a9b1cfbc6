// The main window's menu: "Strumenti", "Verifica programmi installati",
// a standard menu a test or an operator's automation drives with its
// command, above a client area that keeps every control whole.
#include <gtest/gtest.h>

#include "Gui.h"
#include "MainWindow.h"
#include "MainWindowIds.h"

using namespace sorvane;

namespace {

class VerifyEvents : public MainWindowEvents {
public:
    void OnBoxChanged(Box) override {}
    void OnRunClicked() override {}
    void OnVerifyClicked() override { ++verifyClicks; }
    bool OnCloseRequested() override { return true; }
    bool OnQueryEndSession() override { return true; }
    void OnEndSession() override {}
    LRESULT OnThreadMessage(UINT, WPARAM, LPARAM) override { return 0; }
    void OnTimer(UINT_PTR) override {}
    void OnDestroyed() override {}

    int verifyClicks = 0;
};

std::wstring MenuText(HMENU menu, UINT item, UINT flag) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, item, text, 128, flag);
    return text;
}

}  // namespace

TEST(VerifyMenu, TheToolsMenuAboveTheWholeWindow) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        VerifyEvents events;
        MainWindow main(GetModuleHandleW(nullptr), events, dpi);
        const HMENU bar = GetMenu(main.Handle());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(MenuText(bar, 0, MF_BYPOSITION), kToolsMenuText);
        EXPECT_EQ(MenuText(bar, IdVerify, MF_BYCOMMAND), L"&Verifica programmi installati");

        // The client area keeps the size the window was designed with
        // (6915 x 5040 twips), the bar above it.
        RECT client = {};
        GetClientRect(main.Handle(), &client);
        EXPECT_EQ(client.right, TwipsToPixels(6915, dpi));
        EXPECT_EQ(client.bottom, TwipsToPixels(5040, dpi));

        // The command a click on the item sends.
        SendMessageW(main.Handle(), WM_COMMAND, MAKEWPARAM(IdVerify, 0), 0);
        EXPECT_EQ(events.verifyClicks, 1);
        main.SetVerifyEnabled(false);
        EXPECT_NE(GetMenuState(bar, IdVerify, MF_BYCOMMAND) & MF_GRAYED, 0u);
        main.SetVerifyEnabled(true);
        EXPECT_EQ(GetMenuState(bar, IdVerify, MF_BYCOMMAND) & MF_GRAYED, 0u);
    }
}
