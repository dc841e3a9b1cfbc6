/*
 * Builds and drives the window shown while a file of the product folder is held open. The
 * constructor makes fonts for the given DPI, creates the frame over its owner, and lays out the
 * labels, the held file, the holders' list and two buttons. Show fills in the file and disables
 * the owner. The destructor, through EnableOwner, re-enables the owner only if Show disabled it.
 * Button presses and the close box reach the `answered` callback as WaitAnswer values, and
 * WM_CLOSE does not destroy the window.
 */
#include "LockedFileWindow.h"

#include <algorithm>
#include <iterator>

#include "Gui.h"

namespace sorvane {

namespace {

constexpr wchar_t kWindowClass[] = L"SorvaneWaitWindow";
constexpr wchar_t kCaption[] = L"Attesa disponibilità Cartella di Morva";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Layout in twips, as the window was designed; the holders' list and the
// buttons below it came later.
constexpr int kClientWidth = 11925, kClientHeight = 5160;
// Both buttons share this top, just below the holders' list, which ends at 2880 + 1320 = 4200.
constexpr int kButtonsTop = 4440;

struct LabelDesign {
    int left, top, width, height;
    const wchar_t* text;
};
constexpr LabelDesign kLabels[5] = {
    {120, 960, 7275, 375, L"Chiudere tutti i programmi di Morva, anche quelli connessi in rete:"},
    {3420, 1320, 5835, 375, L"Contabilità, Magazzino, Paghe, Fatture ecc."},
    {120, 1680, 9015, 375,
     L"Questa finestra si chiuderà automaticamente, non appena sarà fatto questo."},
    {120, 2040, 9015, 375, L"Nell'impossibilità, occorre riavviare il server."},
    {120, 120, 5475, 375, L"Impossibile procedere. È in uso il file seguente:"},
};

}  // namespace

LockedFileWindow::LockedFileWindow(HWND owner, std::function<void(WaitAnswer)> answered, int dpi)
    : owner_(IsWindow(owner) ? owner : nullptr), answered_(std::move(answered)) {
    UseDpi(dpi);
    // UseDpi takes the value as given; only the fonts fall back to the display's DPI when it is
    // zero or less.
    if (dpi <= 0) dpi = DisplayDpi();
    labelFont_ = MakeFont(L"Arial", 12, true, dpi);
    buttonFont_ = MakeFont(L"MS Sans Serif", 13.5, false, dpi);
    listFont_ = MakeFont(L"Arial", 10, false, dpi);
    CreateFrame(kWindowClass, kCaption, kStyle, kClientWidth, kClientHeight, owner_);
    if (owner_) {
        // The owner's class icon is used for both icon sizes.
        const auto icon = static_cast<LPARAM>(GetClassLongPtrW(owner_, GCLP_HICON));
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, icon);
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, icon);
    }
    PlaceOverOwner();
    CreateControls();
}

LockedFileWindow::~LockedFileWindow() {
    // Enabled before the window goes, so that activation returns to it.
    EnableOwner();
}

void LockedFileWindow::Show(const std::wstring& lockedFile) {
    SetLockedFile(lockedFile);
    // Only an owner this window disabled is re-enabled later; one already disabled elsewhere is
    // left as it was.
    if (owner_ && IsWindowEnabled(owner_)) {
        EnableWindow(owner_, FALSE);
        ownerDisabled_ = true;
    }
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetFocus(giveUp_);
}

void LockedFileWindow::SetLockedFile(const std::wstring& lockedFile) {
    if (WindowText(lockedFile_) != lockedFile) SetWindowTextW(lockedFile_, lockedFile.c_str());
}

void LockedFileWindow::SetHolders(const std::vector<std::wstring>& holders, bool closeAsked) {
    // An unchanged list is left alone, since LB_RESETCONTENT would also discard the scroll
    // position. Redrawing is suspended while lines are added, and the list is repainted once at
    // the end.
    if (holders != shownHolders_) {
        SendMessageW(holders_, WM_SETREDRAW, FALSE, 0);
        SendMessageW(holders_, LB_RESETCONTENT, 0, 0);
        for (const std::wstring& line : holders)
            SendMessageW(holders_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        SendMessageW(holders_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(holders_, nullptr, TRUE);
        shownHolders_ = holders;
    }
    // Once asked, the companions count down: a second request would add nothing.
    if (closeAsked && IsWindowEnabled(askToClose_)) {
        // The focus is moved to "Rinuncia" first, or it would stay on a button that is about to be
        // disabled.
        if (GetFocus() == askToClose_) SetFocus(giveUp_);
        EnableWindow(askToClose_, FALSE);
    }
}

void LockedFileWindow::Answer(WaitAnswer answer) {
    if (answered_) answered_(answer);
}

void LockedFileWindow::EnableOwner() {
    if (!ownerDisabled_) return;
    ownerDisabled_ = false;
    if (IsWindow(owner_)) EnableWindow(owner_, TRUE);
}

// Centred on the owner (on the screen without one), and wholly on the screen.
void LockedFileWindow::PlaceOverOwner() {
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;

    // A minimized owner counts as none, so the window is centred on the primary monitor's work
    // area.
    const HWND owner = owner_ && !IsIconic(owner_) ? owner_ : nullptr;
    const HMONITOR monitor = owner ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                                   : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO screen = {};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(monitor, &screen);
    const RECT& work = screen.rcWork;
    RECT around = work;
    if (owner) GetWindowRect(owner, &around);

    // Example: a work area from 0 to 1920, a window 800 wide, and an owner spanning -600 to 400
    // give left = (-600 + 400 - 800) / 2 = -500. The clamp below raises it to 0.
    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    left = std::max<int>(work.left, std::min<int>(left, work.right - width));
    top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void LockedFileWindow::CreateControls() {
    for (int i = 0; i < 5; ++i) {
        const LabelDesign& d = kLabels[i];
        labels_[i] = MakeControl(hwnd_, L"STATIC", d.text, SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                                 IdLabelFirst + i, d.left, d.top, d.width, d.height,
                                 labelFont_.get());
        WidenToText(labels_[i]);
    }
    // A long path loses its middle, never its file name.
    lockedFile_ = MakeControl(hwnd_, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
                              IdLockedFile, 420, 540, 11415, 375, labelFont_.get());
    holdersLabel_ = MakeControl(hwnd_, L"STATIC", L"In uso da:", SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                                IdHoldersLabel, 120, 2460, 1500, 375, labelFont_.get());
    WidenToText(holdersLabel_);
    // LBS_NOSEL makes the list display-only, and LBS_NOINTEGRALHEIGHT keeps the designed height
    // instead of rounding it to whole lines.
    holders_ = MakeControl(hwnd_, L"LISTBOX", L"", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL,
                           IdHolders, 420, 2880, 11385, 1320, listFont_.get());
    giveUp_ = MakeControl(hwnd_, L"BUTTON", L"Rinuncia", WS_TABSTOP | BS_DEFPUSHBUTTON, IdGiveUp,
                          4500, kButtonsTop, 3015, 555, buttonFont_.get());
    askToClose_ = MakeControl(hwnd_, L"BUTTON", L"Chiedi di chiudere", WS_TABSTOP | BS_PUSHBUTTON,
                              IdAskToClose, 7800, kButtonsTop, 3705, 555, buttonFont_.get());
}

// The design's widths assume the original font's metrics; a text that needs
// more room gets it, up to the edge of the window, rather than being cut.
void LockedFileWindow::WidenToText(HWND label) {
    const std::wstring text = WindowText(label);
    const HDC dc = GetDC(label);
    // The text is measured with labelFont_, the font every widened label uses.
    const HGDIOBJ oldFont = SelectObject(dc, labelFont_.get());
    SIZE needed = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &needed);
    SelectObject(dc, oldFont);
    ReleaseDC(label, dc);

    RECT rect;
    GetWindowRect(label, &rect);
    // The screen rectangle is mapped to client coordinates, so its left edge can be compared with
    // the client's right edge.
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&rect), 2);
    RECT client;
    GetClientRect(hwnd_, &client);
    // Example: a label at left 120 that needs 900 pixels in a client 800 wide gets 680. A label
    // already wide enough is never shrunk.
    const int width = std::min<int>(needed.cx, client.right - rect.left);
    if (width > rect.right - rect.left)
        SetWindowPos(label, nullptr, 0, 0, width, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT LockedFileWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IdGiveUp && HIWORD(wParam) == BN_CLICKED) Answer(WaitAnswer::GiveUp);
        if (LOWORD(wParam) == IdAskToClose && HIWORD(wParam) == BN_CLICKED) Answer(WaitAnswer::AskToClose);
        return 0;
    case DM_GETDEFID:  // Enter presses "Rinuncia"
        return MAKELRESULT(IdGiveUp, DC_HASDEFID);
    case WM_SETFOCUS:  // "Rinuncia" has the focus whenever the window takes it
        if (giveUp_) SetFocus(giveUp_);
        return 0;
    // Only the five labels and "In uso da:" get the window colour; other static controls, such as
    // the held file, take the default through break.
    case WM_CTLCOLORSTATIC: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        if (std::find(std::begin(labels_), std::end(labels_), control) == std::end(labels_) &&
            control != holdersLabel_)
            break;
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CLOSE:  // close box, Alt+F4: giving up at once; the worker closes it
        Answer(WaitAnswer::Closed);
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace sorvane
