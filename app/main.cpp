// sorvane: updates an installed Morva product from the vendor's FTP server.
#include <windows.h>
#include <commctrl.h>

#include "BuildConfig.h"
#include "app/MainWindow.h"
#include "app/frmMain.h"
#include "platform/Error.h"
#include "platform/Gui.h"
#include "platform/Process.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    try {
        sorvane::MainWindow window;
        window.Create(instance);
        sorvane::frmMain form(window, SORVANE_FTP_HOST, sorvane::ProgramFolder());
        form.Form_Load();
        ShowWindow(window.Handle(), show);
        UpdateWindow(window.Handle());

        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            HWND root = GetAncestor(msg.hwnd, GA_ROOT);
            if (root && IsDialogMessageW(root, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return 0;
    } catch (const sorvane::RuntimeError& error) {
        sorvane::ShowProgramMessage(nullptr, error.Text(), MB_OK);
    } catch (const std::exception& error) {
        sorvane::ShowProgramMessage(nullptr, sorvane::Widen(error.what()), MB_OK);
    }
    return 1;
}
