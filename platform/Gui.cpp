/*
 * Converts twips and points to pixels at the screen's DPI, creates fonts, shows message boxes
 * under the program's title, and pumps this thread's messages, offering each first to its
 * top-level window's dialog handling.
 */
#include "Gui.h"

#include <cmath>

namespace sorvane {

int DisplayDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int TwipsToPixels(int twips, int dpi) { return MulDiv(twips, dpi, 1440); }

UniqueFont MakeFont(const wchar_t* face, double points, bool bold, int dpi) {
    // A negative height asks for the character height rather than the cell height; for example, 9
    // points at 96 dpi gives -12.
    int height = -static_cast<int>(std::lround(points * dpi / 72.0));
    return UniqueFont(CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
}

int ShowProgramMessage(HWND owner, const std::wstring& text, UINT buttons) {
    return MessageBoxW(owner, text.c_str(), kProgramTitle, buttons | MB_SETFOREGROUND);
}

void RunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
        // A message that the root window's dialog handling consumed is neither translated nor
        // dispatched.
        if (root && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace sorvane
