// Test helper: a windowed program of the product that holds a file open with
// no sharing, and answers a request to close as its kind of user would.
//   holdprogram.exe "<path>" closes|saves|stays [seconds] [anything else...]
// closes: ends at WM_CLOSE; saves: ends `seconds` (3) after it, as if its
// user saved first; stays: ignores it. Whatever follows is ignored, so a test
// can tag the command line ("postazione=PC-2").
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace {

enum class Answer { Closes, Saves, Stays };

Answer answer = Answer::Closes;
UINT saveSeconds = 3;
bool saving = false;
constexpr UINT_PTR kSavedTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        if (answer == Answer::Closes) DestroyWindow(window);
        if (answer == Answer::Saves && !saving) {
            saving = true;
            SetTimer(window, kSavedTimer, saveSeconds * 1000, nullptr);
        }
        return 0;
    case WM_TIMER:
        if (wParam == kSavedTimer) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 1;
    if (std::wcscmp(argv[2], L"saves") == 0) answer = Answer::Saves;
    else if (std::wcscmp(argv[2], L"stays") == 0) answer = Answer::Stays;
    else if (std::wcscmp(argv[2], L"closes") != 0) return 1;
    if (answer == Answer::Saves && argc > 3) {
        const unsigned long seconds = std::wcstoul(argv[3], nullptr, 10);
        if (seconds > 0) saveSeconds = static_cast<UINT>(seconds);
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"sorvane-holdprogram";
    if (!RegisterClassW(&windowClass)) return 3;
    wchar_t caption[64];
    std::swprintf(caption, 64, L"holdprogram %ls", argv[2]);
    HWND window = CreateWindowW(windowClass.lpszClassName, caption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 120, nullptr, nullptr, instance, nullptr);
    if (!window) return 3;
    ShowWindow(window, show == SW_HIDE ? SW_SHOWNOACTIVATE : show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CloseHandle(file);
    LocalFree(argv);
    return 0;
}
