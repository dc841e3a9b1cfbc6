// The main window on the screen: its controls as the operator sees them, and
// a window procedure that only routes what happens to its events.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Handles.h"
#include "WindowBase.h"

namespace sorvane {

enum class Box { MorvaFolder, UpdatingZipFile, ArchiveZipFile };

// What happens in the main window, as the program's controller takes it.
class MainWindowEvents {
public:
    virtual ~MainWindowEvents() = default;
    virtual void OnBoxChanged(Box box) = 0;
    virtual void OnRunClicked() = 0;
    // "Riprova l'Accesso": the start-up connection once more.
    virtual void OnReconnectClicked() {}
    // "Strumenti", "Verifica programmi installati".
    virtual void OnVerifyClicked() {}
    virtual void OnRepairClicked() {}
    // False keeps the window open.
    virtual bool OnCloseRequested() = 0;
    // False refuses to let the session end now.
    virtual bool OnQueryEndSession() = 0;
    // The session ends whatever the program answered.
    virtual void OnEndSession() = 0;
    // A message that the program's own threads posted or sent (WM_APP and up).
    virtual LRESULT OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual void OnTimer(UINT_PTR id) = 0;
    // The window is going; the program ends.
    virtual void OnDestroyed() = 0;
};

class MainWindow : public WindowBase {
public:
    // Creates the window and its controls, hidden, with their creation texts,
    // laid out for the display's DPI (or `dpi`, when given).
    MainWindow(HINSTANCE instance, MainWindowEvents& events, int dpi = 0);
    ~MainWindow() override;

    std::wstring BoxText(Box box) const;
    // A text different from the box's raises the box's change event before
    // returning; the same text changes nothing.
    void SetBoxText(Box box, const std::wstring& text);
    // The window undoes an update ("/restore:"): the package box and the
    // archive box are labelled for what they hold then, and so is the button.
    void UseUndoTexts();
    void SetRunEnabled(bool enabled);
    void SetControlsEnabled(bool enabled);
    // `tip`: the whole story, shown while the pointer rests on the status
    // line, for a text kept short enough to fit it.
    void SetStatusText(const std::wstring& text, const std::wstring& tip = L"");
    // The button that connects again, at the right of the status line,
    // which makes room for it.
    void SetReconnectVisible(bool visible);
    // The menu's "Verifica programmi installati".
    void SetVerifyEnabled(bool enabled);
    void SetProgressVisible(bool visible);
    void SetProgressRange(std::int32_t max);
    void SetProgressValue(std::int32_t value);
    // A message box owned by this window, with the program's caption.
    int ShowMessage(const std::wstring& text, UINT buttons);
    // Closes the window, which ends the program.
    void Close();

private:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnHandlerError(const std::wstring& text) override { ShowMessage(text, MB_OK); }
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls(HINSTANCE instance);
    void CreateMenuBar();
    void OnCommand(int id, int code);
    void PaintLogo(HDC dc);
    HWND BoxWindow(Box box) const;

    MainWindowEvents& events_;
    HWND panel_ = nullptr;
    HWND labels_[3] = {};
    HWND morvaFolderBox_ = nullptr;
    HWND packageBox_ = nullptr;
    HWND archiveBox_ = nullptr;
    HWND runButton_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND statusTip_ = nullptr;
    HWND reconnectButton_ = nullptr;
    RECT logoRect_ = {};
    UniqueFont labelFont_, boldBoxFont_, boxFont_, statusFont_, buttonFont_;
    UniqueBitmap logo_;
    HICON icon_ = nullptr;
};

}  // namespace sorvane
