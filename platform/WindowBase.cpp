/*
 * Binds each window handle to its WindowBase object. CreateFrame registers the class on first use
 * and passes `this` through CreateWindowExW. WindowProc stores that pointer in GWLP_USERDATA at
 * WM_NCCREATE and routes every later message to HandleMessage, until WM_NCDESTROY or the
 * destructor cuts the link. Sizes come in twips and become pixels at the DPI fixed by UseDpi or
 * read from the display, so CreateFrame must run before MakeControl for controls to use the
 * window's DPI.
 */
#include "WindowBase.h"

#include <exception>

#include "Error.h"
#include "Gui.h"

namespace sorvane {

WindowBase::~WindowBase() {
    if (hwnd_) {
        // Cleared before DestroyWindow so the messages it sends reach DefWindowProcW, not an
        // object whose derived part has already been destroyed.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void WindowBase::CreateFrame(const wchar_t* className, const wchar_t* caption, DWORD style,
                             int clientWidthTwips, int clientHeightTwips, HWND owner, HICON icon,
                             DWORD exStyle) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof existing;
    // A class name already registered in this module keeps its first registration, including its
    // icon; a later icon argument is then ignored.
    if (!GetClassInfoExW(instance, className, &existing)) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.hIcon = icon;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        if (!RegisterClassExW(&wc)) ThrowLastError(className);
    }
    // dpi_ is fixed here and is used by every later MakeControl.
    dpi_ = fixedDpi_ ? fixedDpi_ : DisplayDpi();
    RECT rect = {0, 0, TwipsToPixels(clientWidthTwips, dpi_), TwipsToPixels(clientHeightTwips, dpi_)};
    // Grows the rectangle by the frame and caption, so the twips given size the client area rather
    // than the whole window.
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    if (!CreateWindowExW(exStyle, className, caption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                         rect.right - rect.left, rect.bottom - rect.top, owner, nullptr, instance,
                         this))
        ThrowLastError(className);
}

HWND WindowBase::MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style,
                             int id, int left, int top, int width, int height, HFONT font,
                             DWORD exStyle) const {
    HWND control = CreateWindowExW(
        exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, TwipsToPixels(left, dpi_),
        TwipsToPixels(top, dpi_), TwipsToPixels(width, dpi_), TwipsToPixels(height, dpi_), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) ThrowLastError(cls);
    if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

LRESULT CALLBACK WindowBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto self = static_cast<WindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto self = reinterpret_cast<WindowBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // After this message the handle is gone; clearing both sides keeps the destructor from
    // destroying it a second time.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    try {
        return self->HandleMessage(msg, wParam, lParam);
    } catch (const RuntimeError& error) {
        self->OnHandlerError(error.Text());
    } catch (const std::exception& error) {
        self->OnHandlerError(Widen(error.what()));
    } catch (...) {
        self->OnHandlerError(L"?");
    }
    // A message whose handler threw is answered with 0 once OnHandlerError has run.
    return 0;
}

std::wstring WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, &text[0], length + 1);
    // Keeps only what was copied, since the length reported first may be larger; a failed copy
    // leaves an empty string.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

}  // namespace sorvane
