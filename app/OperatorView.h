// What the operator sees of the main window, as the update logic uses it.
// The real window implements it with Win32 controls; tests implement it with
// a recorder, so the settings, the procedure and the phases run without a
// screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace sorvane {

class frmMain;

enum class Box { MorvaFolder, UpdatingZipFile, ArchiveZipFile };

class OperatorView {
public:
    virtual ~OperatorView() = default;

    // The form whose change events the view raises. Set by frmMain.
    void Attach(frmMain* form) { form_ = form; }

    virtual std::wstring BoxText(Box box) const = 0;
    // A text different from the box's raises the box's change event on the
    // attached form before returning; the same text changes nothing.
    virtual void SetBoxText(Box box, const std::wstring& text) = 0;

    virtual void SetRunEnabled(bool enabled) = 0;      // cmdExec
    virtual void SetControlsEnabled(bool enabled) = 0; // picControls
    virtual void SetStatusText(const std::wstring& text) = 0;

    virtual void SetProgressVisible(bool visible) = 0;
    virtual void SetProgressRange(std::int32_t min, std::int32_t max) = 0;
    virtual void SetProgressValue(std::int32_t value) = 0;

    // A message box with the program's title and no icon. `buttons` is MB_OK
    // or MB_YESNO | MB_DEFBUTTON2; returns IDOK, IDYES or IDNO.
    virtual int ShowMessage(const std::wstring& text, UINT buttons) = 0;
    // Handles the pending window messages once and returns.
    virtual void DoEvents() = 0;
    // Closes the main window (its unload runs), which ends the program.
    virtual void Unload() = 0;
    // The window that a second window is placed over; null without a screen.
    virtual HWND OwnerWindow() const { return nullptr; }

protected:
    frmMain* form_ = nullptr;
};

}  // namespace sorvane
