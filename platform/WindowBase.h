// What every window of the program shares: its class registered once, the
// `this` pointer stored at creation and every message handed to the derived
// window's HandleMessage, controls laid out in twips at the display's DPI,
// and no exception ever crossing into the system's code.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

class WindowBase {
public:
    WindowBase() = default;
    virtual ~WindowBase();
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    HWND Handle() const { return hwnd_; }
    int Dpi() const { return dpi_; }

protected:
    // Lays the window out for `dpi` instead of the display's (0 keeps the
    // display's); called before CreateFrame.
    void UseDpi(int dpi) {
        if (dpi > 0) fixedDpi_ = dpi;
    }
    // Registers the class (once per name) and creates the window, with this
    // object receiving its messages from WM_NCCREATE on.
    void CreateFrame(const wchar_t* className, const wchar_t* caption, DWORD style,
                     int clientWidthTwips, int clientHeightTwips, HWND owner, HICON icon = nullptr,
                     DWORD exStyle = 0);
    // A child control placed in twips.
    HWND MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                     int left, int top, int width, int height, HFONT font, DWORD exStyle = 0) const;

    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // Called when a handler threw; the window decides what the operator sees.
    virtual void OnHandlerError(const std::wstring& text) {}

    HWND hwnd_ = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    int dpi_ = 96;
    int fixedDpi_ = 0;
};

// The text of a window or control.
std::wstring WindowText(HWND hwnd);

}  // namespace sorvane
