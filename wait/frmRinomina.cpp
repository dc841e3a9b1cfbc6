#include "wait/frmRinomina.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/Error.h"
#include "platform/Gui.h"
#include "wait/ReplacedFiles.h"

namespace sorvane {

namespace {

const wchar_t kWindowClass[] = L"SorvaneWaitWindow";
const wchar_t kCaption[] = L"Attesa disponibilità Cartella di Morva";
const DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Layout in twips, as the window was designed.
const int kClientWidth = 11925, kClientHeight = 3420;

struct LabelDesign {
    int left, top, width, height;
    const wchar_t* text;
};
const LabelDesign kLabel1[5] = {
    {120, 960, 7275, 375, L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete:"},
    {3420, 1320, 5835, 375, L"Contabilità, Magazzino, Paghe, Fatture ecc."},
    {120, 1680, 9015, 375,
     L"Questa finestra si chiuderà automaticamente, non appena sarà fatto questo."},
    {120, 2040, 9015, 375, L"Nell'impossibilità, occorre riavviare il server."},
    {120, 120, 5475, 375, L"Impossibile procedere. È in uso il file seguente:"},
};

const UINT_PTR kTimer1 = 1;
const UINT kTimer1Period = 1000;

void RegisterWaitWindowClass(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc)) ThrowLastError(kWindowClass);
        return true;
    }();
    (void)registered;
}

}  // namespace

frmRinomina::frmRinomina(HWND owner) : owner_(owner) {}

frmRinomina::~frmRinomina() {
    EnableOwner();
    if (hwnd_) DestroyWindow(hwnd_);
}

// ---- the wait ------------------------------------------------------------------

void frmRinomina::CopyMorvaFolder() {
    Fso = std::make_unique<FileSystem>();
    eventRaised_ = false;
    waitError_ = nullptr;
    try {
        if (TryMoveToBackup()) {
            RaiseOperazioneTerminata(true);  // the window is never shown
        } else {
            EndWaitRequested = false;
            ShowModal();
            if (waitError_) std::rethrow_exception(std::exchange(waitError_, nullptr));
        }
    } catch (...) {
        EnableOwner();
        if (hwnd_) DestroyWindow(hwnd_);
        Fso.reset();
        RaiseOperazioneTerminata(false);
        throw;
    }
    // The window closed without ending the wait (its close box, Alt+F4, the
    // session ending): that is giving up, since the run must not go on
    // unless every replaced file is in the backup tree.
    RaiseOperazioneTerminata(false);
    Fso.reset();
}

bool frmRinomina::TryMoveToBackup() {
    return ReplacedFiles(*Fso, LockedFilePath)
        .TryMoveToBackup(mUpdatingFolder, mMorvaFolder, mBackupFolder);
}

void frmRinomina::Timer1_Timer() {
    // The timer is still armed during the yield; a tick arriving there must
    // not start a second attempt inside this one.
    if (inTick_) return;
    inTick_ = true;
    struct EndOfTick {
        bool& flag;
        ~EndOfTick() { flag = false; }
    } endOfTick{inTick_};

    DoEvents();  // painting and a click of "Rinuncia" are handled here
    if (!hwnd_) return;  // closed during the yield

    timer1Interval_ = kTimer1Period;
    KillTimer(hwnd_, kTimer1);

    const bool ok = TryMoveToBackup();
    if (ok) EndWaitRequested = true;
    if (EndWaitRequested) {
        EndWait(ok);
        return;
    }
    SetWindowTextW(lblFilePath_, LockedFilePath.c_str());
    SetTimer(hwnd_, kTimer1, timer1Interval_, nullptr);
}

// The wait ends at the next tick, after its attempt; if that attempt
// succeeds, the outcome is still a success.
void frmRinomina::Command1_Click() { EndWaitRequested = true; }

void frmRinomina::EndWait(bool EsitoOk) {
    // The owner learns the outcome before the window goes.
    RaiseOperazioneTerminata(EsitoOk);
    if (!hwnd_) return;
    KillTimer(hwnd_, kTimer1);
    // Enabled before the window goes, so that activation returns to it.
    EnableOwner();
    DestroyWindow(hwnd_);
}

void frmRinomina::RaiseOperazioneTerminata(bool EsitoOk) {
    if (eventRaised_) return;
    eventRaised_ = true;
    if (OperazioneTerminata) OperazioneTerminata(EsitoOk);
}

// ---- the window ----------------------------------------------------------------

void frmRinomina::ShowModal() {
    CreateWaitWindow();
    timer1Interval_ = 0;  // the first tick comes as soon as the loop runs
    SetTimer(hwnd_, kTimer1, timer1Interval_, nullptr);
    SetWindowTextW(lblFilePath_, LockedFilePath.c_str());
    DisableOwner();
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetFocus(Command1_);
    RunModalLoop();
    EnableOwner();
}

void frmRinomina::RunModalLoop() {
    MSG msg;
    while (hwnd_) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            // The program is asked to end: the wait ends as given up, and
            // the outer loop still receives its WM_QUIT.
            if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
            EndWait(false);
            break;
        }
        if (IsDialogMessageW(hwnd_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void frmRinomina::CreateWaitWindow() {
    RegisterWaitWindowClass(WindowProc);
    dpi_ = DisplayDpi();
    labelFont_ = MakeFont(L"Arial", 12, true, dpi_);
    buttonFont_ = MakeFont(L"MS Sans Serif", 13.5, false, dpi_);

    const HWND owner = IsWindow(owner_) ? owner_ : nullptr;
    hwnd_ = CreateWindowExW(0, kWindowClass, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) ThrowLastError(kWindowClass);
    if (owner) {
        const auto icon = static_cast<LPARAM>(GetClassLongPtrW(owner, GCLP_HICON));
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, icon);
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, icon);
    }
    PlaceOverOwner();
    CreateControls();
}

// Centred on the owner (on the screen without one), and wholly on the screen.
void frmRinomina::PlaceOverOwner() {
    RECT frame = {0, 0, TwipsToPixels(kClientWidth, dpi_), TwipsToPixels(kClientHeight, dpi_)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;

    const HWND owner = IsWindow(owner_) && !IsIconic(owner_) ? owner_ : nullptr;
    const HMONITOR monitor = owner ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                                   : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO screen = {};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(monitor, &screen);
    const RECT& work = screen.rcWork;
    RECT around = work;
    if (owner) GetWindowRect(owner, &around);

    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - width));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND frmRinomina::MakeControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                              int left, int top, int width, int height, HFONT font) {
    HWND control = CreateWindowExW(
        0, cls, text, WS_CHILD | WS_VISIBLE | style, TwipsToPixels(left, dpi_),
        TwipsToPixels(top, dpi_), TwipsToPixels(width, dpi_), TwipsToPixels(height, dpi_), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) ThrowLastError(cls);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void frmRinomina::CreateControls() {
    for (int i = 0; i < 5; ++i) {
        const LabelDesign& d = kLabel1[i];
        Label1_[i] = MakeControl(L"STATIC", d.text, SS_LEFTNOWORDWRAP | SS_NOPREFIX, IdLabel1 + i,
                                 d.left, d.top, d.width, d.height, labelFont_.get());
        WidenToText(Label1_[i]);
    }
    // A long path loses its middle, never its file name.
    lblFilePath_ = MakeControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IdFilePath,
                               420, 540, 11415, 375, labelFont_.get());
    Command1_ = MakeControl(L"BUTTON", L"Rinuncia", WS_TABSTOP | BS_DEFPUSHBUTTON, IdCommand1,
                            4500, 2580, 3015, 555, buttonFont_.get());
}

// The design's widths assume the original font's metrics; a text that needs
// more room gets it, up to the edge of the window, rather than being cut.
void frmRinomina::WidenToText(HWND label) {
    wchar_t text[256] = L"";
    const int length = GetWindowTextW(label, text, 256);
    const HDC dc = GetDC(label);
    const HGDIOBJ oldFont = SelectObject(dc, labelFont_.get());
    SIZE needed = {};
    GetTextExtentPoint32W(dc, text, length, &needed);
    SelectObject(dc, oldFont);
    ReleaseDC(label, dc);

    RECT rect;
    GetWindowRect(label, &rect);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&rect), 2);
    RECT client;
    GetClientRect(hwnd_, &client);
    const int width = std::min<int>(needed.cx, client.right - rect.left);
    if (width > rect.right - rect.left)
        SetWindowPos(label, nullptr, 0, 0, width, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmRinomina::DisableOwner() {
    if (!owner_ || !IsWindow(owner_) || !IsWindowEnabled(owner_)) return;
    EnableWindow(owner_, FALSE);
    ownerDisabled_ = true;
}

void frmRinomina::EnableOwner() {
    if (!ownerDisabled_) return;
    ownerDisabled_ = false;
    if (IsWindow(owner_)) EnableWindow(owner_, TRUE);
}

// ---- window procedure ------------------------------------------------------------

LRESULT CALLBACK frmRinomina::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto self = static_cast<frmRinomina*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto self = reinterpret_cast<frmRinomina*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    try {
        return self->HandleMessage(msg, wParam, lParam);
    } catch (...) {
        // Nothing may cross the system's code: the wait ends here, and
        // CopyMorvaFolder throws the error again once its loop has ended.
        if (!self->waitError_) self->waitError_ = std::current_exception();
        if (self->hwnd_) {
            self->EnableOwner();
            DestroyWindow(self->hwnd_);
        }
        return 0;
    }
}

LRESULT frmRinomina::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_TIMER:
        if (wParam == kTimer1) Timer1_Timer();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IdCommand1 && HIWORD(wParam) == BN_CLICKED) Command1_Click();
        return 0;
    case DM_GETDEFID:  // Enter presses "Rinuncia"
        return MAKELRESULT(IdCommand1, DC_HASDEFID);
    case WM_SETFOCUS:  // the button is the only control that takes the focus
        if (Command1_) SetFocus(Command1_);
        return 0;
    case WM_CTLCOLORSTATIC: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        if (std::find(std::begin(Label1_), std::end(Label1_), control) == std::end(Label1_)) break;
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CLOSE:  // close box, Alt+F4: giving up
        EndWait(false);
        return 0;
    case WM_ENDSESSION:
        if (wParam) EndWait(false);
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace sorvane
