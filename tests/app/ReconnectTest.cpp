// The server down when the program starts: the window says so in a line that
// fits, and connects again when asked, without a new start of the program.
// The program's controller and window run in this process, against the FTP
// test daemon on loopback.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>

#include "MainWindowIds.h"
#include "UpdateController.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The window lives on this thread: its messages are handled while we wait.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
}

// The width the status line's text needs, in the font the bar selected,
// against the room its one part has inside the borders.
void ExpectStatusFits(HWND statusBar) {
    const std::wstring text = TextOf(statusBar);
    RECT part = {};
    SendMessageW(statusBar, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part));
    int borders[3] = {};
    SendMessageW(statusBar, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
    RECT needed = {};
    const HDC dc = GetDC(statusBar);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(statusBar, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(statusBar, dc);
    EXPECT_LE(needed.right - needed.left, part.right - part.left - 2 * borders[2] - 2 * borders[0]) << text;
}

// The tip over the status line (a tooltip the main window owns).
std::wstring StatusTip(HWND main, HWND statusBar) {
    struct Find {
        HWND main, tip;
    } find{main, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto f = reinterpret_cast<Find*>(param);
            wchar_t cls[64] = {};
            GetClassNameW(hwnd, cls, 64);
            if (lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0 && GetWindow(hwnd, GW_OWNER) == f->main) f->tip = hwnd;
            return f->tip == nullptr;
        },
        reinterpret_cast<LPARAM>(&find));
    if (!find.tip) return L"<no tip>";
    wchar_t buffer[1024] = {};
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = main;
    tool.uId = reinterpret_cast<UINT_PTR>(statusBar);
    tool.lpszText = buffer;
    SendMessageW(find.tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return buffer;
}

bool Visible(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

}  // namespace

TEST(Reconnect, ServerDownAtStartThenUpAgain) {
    TempDir app{L"app"};
    TempDir product{L"prodotto"};
    TempDir serverRoot{L"ftp"};
    MakeTree(product.Path(), {{L"Morva2000\\prog.exe", "old prog"}, {L"Archivi\\dati.dbf", "dati"}});
    WriteFileBytes(serverRoot / L"AGGIORNA.zip", "package");
    PlaceArchiver(app.Path());
    // A port nobody listens on now: a server that was there and went.
    int port = 0;
    {
        FtpServer gone(serverRoot.Path());
        port = gone.Port();
    }

    ProgramSettings settings;
    settings.ftpHost = L"127.0.0.1:" + std::to_wstring(port);
    settings.appFolder = app.Path();
    settings.program = {L"test", L""};
    UpdateController controller(GetModuleHandleW(nullptr), settings);
    controller.Start(SW_SHOWNOACTIVATE, product.Path(), L"AGGIORNA");
    const HWND main = FindProcessWindow(GetCurrentProcessId(), kMainWindowCaption);
    ASSERT_NE(main, nullptr);
    const HWND status = FindControl(main, IdStatus);
    const HWND reconnect = FindControl(main, IdReconnect);
    const HWND run = FindControl(main, IdExec);
    ASSERT_NE(reconnect, nullptr);
    EXPECT_EQ(TextOf(reconnect), kReconnectText);
    EXPECT_FALSE(Visible(reconnect));

    // The server down: a line that fits, the reason in its tip, the button
    // beside it, and no run.
    ASSERT_TRUE(PumpUntil([&] { return Visible(reconnect); }, 30000));
    EXPECT_EQ(TextOf(status), L"Accesso a Server FTP di Karvel non riuscito");
    ExpectStatusFits(status);
    const std::wstring tip = StatusTip(main, status);
    EXPECT_EQ(tip.rfind(L"Accesso a Server FTP di Karvel non riuscito: 10061", 0), 0u) << tip;
    EXPECT_FALSE(IsWindowEnabled(run));

    // Tried again while the server is still down: the same.
    Press(reconnect);
    ASSERT_TRUE(PumpUntil([&] { return !Visible(reconnect); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return Visible(reconnect); }, 30000));
    EXPECT_EQ(TextOf(status), L"Accesso a Server FTP di Karvel non riuscito");
    EXPECT_FALSE(IsWindowEnabled(run));

    // The server is back on its port: one press, and the run button follows
    // the boxes as after a start that found the server.
    FtpBehaviour back;
    back.port = port;
    FtpServer server(serverRoot.Path(), back);
    Press(reconnect);
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(run) != FALSE; }, 30000));
    EXPECT_FALSE(Visible(reconnect));
    EXPECT_EQ(TextOf(status), L"");
    EXPECT_EQ(StatusTip(main, status), L"");
}
