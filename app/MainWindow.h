// The main window on the screen: its controls as the operator sees them, and
// a window procedure that only routes messages to frmMain's events.
#pragma once

#include <windows.h>

#include <string>

#include "app/OperatorView.h"
#include "platform/Handles.h"

namespace sorvane {

class MainWindow : public OperatorView {
public:
    MainWindow() = default;
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, hidden, with their creation texts.
    void Create(HINSTANCE instance);
    HWND Handle() const { return hwnd_; }

    std::wstring BoxText(Box box) const override;
    void SetBoxText(Box box, const std::wstring& text) override;
    void SetRunEnabled(bool enabled) override;
    void SetControlsEnabled(bool enabled) override;
    void SetStatusText(const std::wstring& text) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressRange(std::int32_t min, std::int32_t max) override;
    void SetProgressValue(std::int32_t value) override;
    int ShowMessage(const std::wstring& text, UINT buttons) override;
    void DoEvents() override;
    void Unload() override;
    HWND OwnerWindow() const override { return hwnd_; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls(HINSTANCE instance);
    HWND MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                     int left, int top, int width, int height, HFONT font, DWORD exStyle = 0);
    void OnCommand(int id, int code);
    void PaintLogo(HDC dc);
    HWND BoxWindow(Box box) const;
    // Runs a form event; no error ever leaves the window procedure.
    template <typename F>
    void Guarded(F&& event);

    HWND hwnd_ = nullptr;
    HWND picControls_ = nullptr;
    HWND labels_[3] = {};
    HWND txtMorvaFolder_ = nullptr;
    HWND txtUpdatingZipFile_ = nullptr;
    HWND txtArchiveZipFile_ = nullptr;
    HWND cmdExec_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND statusBar_ = nullptr;
    RECT logoRect_ = {};
    int dpi_ = 96;
    UniqueFont labelFont_, boldBoxFont_, boxFont_, statusFont_, buttonFont_;
    UniqueBitmap logo_;
    HICON icon_ = nullptr;
};

}  // namespace sorvane
