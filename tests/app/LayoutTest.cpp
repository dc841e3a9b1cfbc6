// Every label of both windows, and the main window's button that connects
// again, shows its whole text, measured with the font the window actually
// selected, at 96 and at 144 DPI.
#include <gtest/gtest.h>

#include "LockedFileWindow.h"
#include "MainWindow.h"
#include "MainWindowIds.h"
#include "WindowBase.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using sorvane::test::FindControl;

namespace {

class NoEvents : public MainWindowEvents {
public:
    void OnBoxChanged(Box) override {}
    void OnRunClicked() override {}
    bool OnCloseRequested() override { return true; }
    bool OnQueryEndSession() override { return true; }
    void OnEndSession() override {}
    LRESULT OnThreadMessage(UINT, WPARAM, LPARAM) override { return 0; }
    void OnTimer(UINT_PTR) override {}
    void OnDestroyed() override {}
};

// The room the label's text needs, wrapped to its width as a static control
// wraps it (one line when `singleLine`), against the room it has.
void ExpectTextFits(HWND label, bool singleLine) {
    ASSERT_NE(label, nullptr);
    const std::wstring text = WindowText(label);
    RECT client;
    GetClientRect(label, &client);
    RECT needed = client;
    const HDC dc = GetDC(label);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_NOPREFIX | (singleLine ? DT_SINGLELINE : DT_WORDBREAK));
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    EXPECT_LE(needed.right - needed.left, client.right - client.left) << text;
    EXPECT_LE(needed.bottom - needed.top, client.bottom - client.top) << text;
}

}  // namespace

TEST(Layout, EveryLabelShowsItsWholeText) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        NoEvents events;
        MainWindow main(GetModuleHandleW(nullptr), events, dpi);
        EXPECT_EQ(main.Dpi(), dpi);
        for (int id : {IdMorvaFolderLabel, IdPackageLabel, IdArchiveLabel}) {
            ExpectTextFits(FindControl(main.Handle(), id), false);
        }
        // Shown only when the server could not be reached, on one line.
        ExpectTextFits(FindControl(main.Handle(), IdReconnect), true);
        ExpectTextFits(FindControl(main.Handle(), IdExec), true);
        // The undo's own texts ("/restore:") in the same places.
        main.UseUndoTexts();
        for (int id : {IdMorvaFolderLabel, IdPackageLabel, IdArchiveLabel}) {
            ExpectTextFits(FindControl(main.Handle(), id), false);
        }
        ExpectTextFits(FindControl(main.Handle(), IdExec), true);
        EXPECT_EQ(WindowText(FindControl(main.Handle(), IdExec)), L"Ripristina la situazione precedente");

        LockedFileWindow wait(main.Handle(), [](WaitAnswer) {}, dpi);
        for (int i = 0; i < 5; ++i)
            ExpectTextFits(GetDlgItem(wait.Handle(), LockedFileWindow::IdLabelFirst + i), true);
        for (int id : {LockedFileWindow::IdHoldersLabel, LockedFileWindow::IdGiveUp, LockedFileWindow::IdAskToClose})
            ExpectTextFits(GetDlgItem(wait.Handle(), id), true);
    }
}
