// The folder availability wait: the second window of the program. It moves
// every product file that the update replaces into the run's backup tree and,
// while another program holds one of them, shows that file and tries again
// once a second until it succeeds or the operator gives up.
//
// How it runs: CopyMorvaFolder makes a first attempt at once. Only when that
// fails is the window created and shown over its owner, with the owner
// disabled, and a nested modal message loop runs inside CopyMorvaFolder until
// the window is gone. Timer1 drives the retries; each tick disables the timer
// before its attempt and arms it again only when the wait goes on, so
// attempts never overlap. The outcome leaves through OperazioneTerminata,
// raised exactly once per CopyMorvaFolder: true when every replaced file is in
// the backup tree, false when the operator gave up, closed the window any
// other way, or the wait broke on an error. An error met inside the loop is
// kept, the window closed, and the error thrown again from CopyMorvaFolder
// once the loop has ended, so no exception crosses the window procedure.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Handles.h"

namespace sorvane {

class frmRinomina {
public:
    // Control identifiers: Label1(i) is IdLabel1 + i.
    static constexpr int IdLabel1 = 100;
    static constexpr int IdFilePath = 110;  // lblFilePath
    static constexpr int IdCommand1 = 111;  // "Rinuncia"

    // `owner` is the window that this one is centred on and kept above, and
    // that is disabled while it is shown; without one it is centred on the
    // screen.
    explicit frmRinomina(HWND owner = nullptr);
    ~frmRinomina();
    frmRinomina(const frmRinomina&) = delete;
    frmRinomina& operator=(const frmRinomina&) = delete;

    // ---- write-only properties ----------------------------------------------
    void MorvaFolder(std::wstring New_Text) { mMorvaFolder = std::move(New_Text); }
    void BackupFolder(std::wstring New_Text) { mBackupFolder = std::move(New_Text); }
    void UpdatingFolder(std::wstring New_Text) { mUpdatingFolder = std::move(New_Text); }

    // Runs the whole wait and returns when it has ended.
    void CopyMorvaFolder();

    // ---- event ----------------------------------------------------------------
    std::function<void(bool EsitoOk)> OperazioneTerminata;

private:
    bool TryMoveToBackup();
    void Timer1_Timer();
    void Command1_Click();

    // The window only exists while the wait is shown.
    void ShowModal();
    void CreateWaitWindow();
    void CreateControls();
    void PlaceOverOwner();
    void WidenToText(HWND label);
    void RunModalLoop();
    // Raises the event (once) with `EsitoOk`, then closes the window.
    void EndWait(bool EsitoOk);
    void RaiseOperazioneTerminata(bool EsitoOk);
    void DisableOwner();
    void EnableOwner();

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    HWND MakeControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int left,
                     int top, int width, int height, HFONT font);

    std::wstring mMorvaFolder;
    std::wstring mBackupFolder;
    std::wstring mUpdatingFolder;
    std::unique_ptr<FileSystem> Fso;
    bool EndWaitRequested = false;
    std::wstring LockedFilePath;

    HWND owner_ = nullptr;
    bool ownerDisabled_ = false;
    HWND hwnd_ = nullptr;
    HWND Label1_[5] = {};
    HWND lblFilePath_ = nullptr;
    HWND Command1_ = nullptr;
    UINT timer1Interval_ = 0;
    bool inTick_ = false;
    bool eventRaised_ = false;
    std::exception_ptr waitError_;
    int dpi_ = 96;
    UniqueFont labelFont_, buttonFont_;
};

}  // namespace sorvane
