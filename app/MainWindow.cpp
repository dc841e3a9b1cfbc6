/*
 * Builds and runs the main window: a frame sized in twips for the DPI, a panel that holds the
 * three labelled boxes and the run button, and below it a progress bar, a status line with a
 * tooltip and a hidden reconnect button, plus a "Strumenti" menu. The constructor must call UseDpi
 * before CreateFrame, and CreateControls and CreateMenuBar both need the frame's hwnd_.
 * HandleMessage and PanelProc only route: every notification ends up in the MainWindowEvents given
 * at construction. The setters change controls directly, and SetBoxText is the one that can raise
 * a box's change event synchronously.
 */
#include "MainWindow.h"

#include <commctrl.h>

#include "Gui.h"
#include "MainWindowIds.h"
#include "resource.h"

namespace sorvane {

namespace {

constexpr wchar_t kPanelClass[] = L"SorvanePanel";

// Layout in twips, as the window was designed.
constexpr int kClientWidth = 6915, kClientHeight = 5040;
// The status line's row; the reconnect button takes its right end.
constexpr int kStatusTop = 4665, kStatusHeight = 375, kReconnectWidth = 1800;

// Registration happens once per module instance; a second MainWindow finds the class already there
// and leaves it as it is. COLOR_BTNFACE + 1 is the Win32 convention for a system-colour background
// brush.
void RegisterPanelClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, kPanelClass, &existing)) return;
    WNDCLASSEXW panel = {};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = procedure;
    panel.hInstance = instance;
    panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance, MainWindowEvents& events, int dpi) : events_(events) {
    UseDpi(dpi);
    icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_SORVANE), IMAGE_ICON, 0,
                                          0, LR_DEFAULTSIZE));
    RegisterPanelClass(instance, PanelProc);
    CreateFrame(kMainWindowClass, kMainWindowCaption,
                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, kClientWidth,
                kClientHeight, nullptr, icon_);
    CreateControls(instance);
    CreateMenuBar();
}

// The icon is destroyed only after the window, so the frame never shows a freed icon.
MainWindow::~MainWindow() {
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    if (icon_) DestroyIcon(icon_);
}

void MainWindow::CreateControls(HINSTANCE instance) {
    const int dpi = Dpi();
    // Each font's size is in points, scaled to the window's DPI. If SPI_GETNONCLIENTMETRICS fails,
    // buttonFont_ stays empty.
    labelFont_ = MakeFont(L"Arial", 12, false, dpi);
    boldBoxFont_ = MakeFont(L"Arial", 12, true, dpi);
    boxFont_ = MakeFont(L"Arial", 12, false, dpi);
    statusFont_ = MakeFont(L"Arial", 11.25, false, dpi);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        buttonFont_ = UniqueFont(CreateFontIndirectW(&metrics.lfMessageFont));
    logo_ = UniqueBitmap(static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    // At 96 DPI (1440 twips an inch), the logo box starts at 2820 twips = 188 px and is 3840 × 915
    // twips = 256 × 61 px; PaintLogo stretches the bitmap to fill it.
    logoRect_ = {TwipsToPixels(2820, dpi), TwipsToPixels(60, dpi), TwipsToPixels(2820 + 3840, dpi),
                 TwipsToPixels(60 + 915, dpi)};

    // Created in tab order; the panel passes tab navigation into its rows.
    panel_ = MakeControl(hwnd_, kPanelClass, L"", 0, IdPanel, 300, 1020, 6345, 3405, nullptr,
                         WS_EX_CONTROLPARENT);
    labels_[0] = MakeControl(panel_, L"STATIC", L"Cartella Principale di Morva", 0,
                             IdMorvaFolderLabel, 180, 300, 6015, 315, labelFont_.get());
    morvaFolderBox_ = MakeControl(panel_, L"EDIT", L"Q:\\", WS_TABSTOP | ES_AUTOHSCROLL,
                                  IdMorvaFolder, 180, 600, 6015, 405, boldBoxFont_.get(),
                                  WS_EX_CLIENTEDGE);
    labels_[1] = MakeControl(panel_, L"STATIC", L"Nome file di Aggiornamento da FTP di Karvel", 0,
                             IdPackageLabel, 180, 1080, 6015, 315, labelFont_.get());
    packageBox_ = MakeControl(panel_, L"EDIT", L"AGGIORNA", WS_TABSTOP | ES_AUTOHSCROLL,
                              IdUpdatingZipFile, 180, 1380, 6015, 405, boldBoxFont_.get(),
                              WS_EX_CLIENTEDGE);
    // Too long for one line of the panel's width: it wraps onto a second
    // line, and the rows below it make room.
    labels_[2] = MakeControl(panel_, L"STATIC",
                             L"Nome file di Salvataggio situazione corrente da sostituire", SS_LEFT,
                             IdArchiveLabel, 180, 1830, 6015, 585, labelFont_.get());
    archiveBox_ = MakeControl(panel_, L"EDIT", L"Q:\\Morva-2020-01-20.ZIP",
                              WS_TABSTOP | ES_AUTOHSCROLL, IdArchiveZipFile, 180, 2430, 6015, 375,
                              boxFont_.get(), WS_EX_CLIENTEDGE);
    runButton_ = MakeControl(panel_, L"BUTTON", L"Esegui l'Aggiornamento",
                             WS_TABSTOP | BS_PUSHBUTTON, IdExec, 780, 2910, 4995, 375,
                             buttonFont_.get());
    // The bar's 135 twips end at 4530 + 135 = 4665 = kStatusTop, just above the status line. It
    // stays hidden until SetProgressVisible shows it.
    progressBar_ =
        MakeControl(hwnd_, PROGRESS_CLASSW, L"", 0, IdProgress, 0, 4530, 6915, 135, nullptr);
    ShowWindow(progressBar_, SW_HIDE);
    // CCS_NORESIZE | CCS_NOPARENTALIGN keep the bar at the given place and size instead of docking
    // it to the bottom. This is what lets SetReconnectVisible narrow it.
    statusBar_ = MakeControl(hwnd_, STATUSCLASSNAMEW, L"", CCS_NORESIZE | CCS_NOPARENTALIGN,
                             IdStatus, 0, kStatusTop, kClientWidth, kStatusHeight, statusFont_.get());
    int rightEdge = -1;  // one part across the whole bar
    SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&rightEdge));
    // The button takes the same row at x = 6915 − 1800 = 5115 twips, over the status bar's right
    // end. It is hidden while the bar spans the full width.
    reconnectButton_ = MakeControl(hwnd_, L"BUTTON", kReconnectText, WS_TABSTOP | BS_PUSHBUTTON, IdReconnect,
                                   kClientWidth - kReconnectWidth, kStatusTop, kReconnectWidth, kStatusHeight,
                                   buttonFont_.get());
    ShowWindow(reconnectButton_, SW_HIDE);

    // A tip over the whole status line; it shows only while it has a text.
    statusTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                                 instance, nullptr);
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId the status bar's handle, so the tool covers the whole bar.
    // TTF_SUBCLASS lets the tooltip see the pointer over it. The empty text keeps the tip silent
    // until SetStatusText gives one.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(statusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // A maximum width makes long tips wrap onto several lines; here it is the client width in
    // pixels.
    SendMessageW(statusTip_, TTM_SETMAXTIPWIDTH, 0, TwipsToPixels(kClientWidth, dpi));
}

// The menu bar takes its height from above the client area, which keeps the
// size it was designed with: the frame grows by the bar.
void MainWindow::CreateMenuBar() {
    const HMENU tools = CreatePopupMenu();
    AppendMenuW(tools, MF_STRING, IdVerify, kVerifyMenuText);
    AppendMenuW(tools, MF_STRING, IdRepair, kRepairMenuText);
    const HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(tools), kToolsMenuText);
    SetMenu(hwnd_, bar);  // destroyed with the window
    // Must run after SetMenu, with bMenu TRUE. For example, at 96 DPI the client stays 461 × 336
    // px and the frame grows around it.
    RECT frame = {0, 0, TwipsToPixels(kClientWidth, Dpi()), TwipsToPixels(kClientHeight, Dpi())};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- window procedure: routing only -------------------------------------------

// The panel hands its rows' notifications to the main window.
LRESULT CALLBACK MainWindow::PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The rows' parent is the panel, so without this their WM_COMMAND would never reach OnCommand.
    // The colour messages also return whatever the main window answers.
    switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The WM_APP..0xBFFF range is private to the application; the window itself handles none of
    // these messages and returns what the events return.
    if (msg >= WM_APP && msg <= 0xBFFF) return events_.OnThreadMessage(msg, wParam, lParam);
    switch (msg) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        events_.OnTimer(wParam);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        // Only the logo is painted here; the child controls paint themselves.
        PaintLogo(dc);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_CLOSE:
        // When the events refuse, returning 0 without DefWindowProc keeps the window open.
        if (events_.OnCloseRequested()) DestroyWindow(hwnd_);
        return 0;
    case WM_QUERYENDSESSION:
        return events_.OnQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
        // wParam is zero when the session's end was cancelled.
        if (wParam) events_.OnEndSession();
        return 0;
    case WM_DESTROY:
        events_.OnDestroyed();
        // Ends the thread's message loop, and with it the program.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void MainWindow::OnCommand(int id, int code) {
    // Menu commands arrive with code 0 (menu) or 1 (accelerator). That is why IdVerify and
    // IdRepair are not tested against BN_CLICKED.
    if (code == EN_CHANGE) {
        if (id == IdMorvaFolder) events_.OnBoxChanged(Box::MorvaFolder);
        if (id == IdUpdatingZipFile) events_.OnBoxChanged(Box::UpdatingZipFile);
        if (id == IdArchiveZipFile) events_.OnBoxChanged(Box::ArchiveZipFile);
    } else if (id == IdExec && code == BN_CLICKED) {
        events_.OnRunClicked();
    } else if (id == IdReconnect && code == BN_CLICKED) {
        events_.OnReconnectClicked();
    } else if (id == IdVerify) {
        events_.OnVerifyClicked();
    } else if (id == IdRepair) {
        events_.OnRepairClicked();
    }
}

void MainWindow::PaintLogo(HDC dc) {
    // A logo that failed to load simply leaves the area blank.
    if (!logo_) return;
    BITMAP info;
    GetObjectW(logo_.get(), sizeof info, &info);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, logo_.get());
    // HALFTONE keeps the bitmap readable when the DPI makes StretchBlt scale it.
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, logoRect_.left, logoRect_.top, logoRect_.right - logoRect_.left,
               logoRect_.bottom - logoRect_.top, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    // The original object goes back into the memory DC before DeleteDC, so the logo bitmap is not
    // deleted with it or left selected in it.
    SelectObject(source, old);
    DeleteDC(source);
}

// ---- what the operator sees ------------------------------------------------------

HWND MainWindow::BoxWindow(Box box) const {
    switch (box) {
    case Box::MorvaFolder: return morvaFolderBox_;
    case Box::UpdatingZipFile: return packageBox_;
    case Box::ArchiveZipFile: return archiveBox_;
    }
    // This is reached only for a value outside the enum; the box's text then comes from a null
    // window.
    return nullptr;
}

std::wstring MainWindow::BoxText(Box box) const { return WindowText(BoxWindow(box)); }

void MainWindow::SetBoxText(Box box, const std::wstring& text) {
    // An edit control reports a change even for the text it already holds;
    // the program's boxes change only when the text does.
    HWND edit = BoxWindow(box);
    if (WindowText(edit) == text) return;
    SetWindowTextW(edit, text.c_str());  // EN_CHANGE arrives before this returns
}

// Label 0, the box texts and the menu keep their texts; only the package label, the archive label
// and the run button change.
void MainWindow::UseUndoTexts() {
    SetWindowTextW(labels_[1], L"Archivio dell'aggiornamento da annullare");
    SetWindowTextW(labels_[2], L"Nome file di Salvataggio situazione corrente, prima del ripristino");
    SetWindowTextW(runButton_, L"Ripristina la situazione precedente");
}

void MainWindow::SetRunEnabled(bool enabled) { EnableWindow(runButton_, enabled); }

// Disabling the panel blocks its rows, but in Win32 it does not grey them, so each row is disabled
// as well. The run button is left to SetRunEnabled.
void MainWindow::SetControlsEnabled(bool enabled) {
    EnableWindow(panel_, enabled);
    for (HWND child : {labels_[0], labels_[1], labels_[2], morvaFolderBox_, packageBox_, archiveBox_})
        EnableWindow(child, enabled);
}

void MainWindow::SetStatusText(const std::wstring& text, const std::wstring& tip) {
    SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // Without a tooltip window (its creation failed), only the status text changes.
    if (!statusTip_) return;
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(statusBar_);
    tool.lpszText = const_cast<wchar_t*>(tip.c_str());
    // hwnd and uId name the same tool added in CreateControls. An empty tip makes the tooltip show
    // nothing.
    SendMessageW(statusTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::SetReconnectVisible(bool visible) {
    // Returns early when the button's visibility already matches, so the bar is not resized again.
    // Shown, the bar narrows to 6915 − 1800 = 5115 twips; hidden, it is back to 6915.
    if (((GetWindowLongW(reconnectButton_, GWL_STYLE) & WS_VISIBLE) != 0) == visible) return;
    const int width = kClientWidth - (visible ? kReconnectWidth : 0);
    SetWindowPos(statusBar_, nullptr, 0, 0, TwipsToPixels(width, Dpi()), TwipsToPixels(kStatusHeight, Dpi()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(reconnectButton_, visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetVerifyEnabled(bool enabled) {
    // Both tool commands, verify and repair, follow the same flag.
    EnableMenuItem(GetMenu(hwnd_), IdVerify, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(GetMenu(hwnd_), IdRepair, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void MainWindow::SetProgressVisible(bool visible) {
    ShowWindow(progressBar_, visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetProgressRange(std::int32_t max) {
    // The range starts at 0 and ends at `max`.
    SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(max));
}

void MainWindow::SetProgressValue(std::int32_t value) {
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

int MainWindow::ShowMessage(const std::wstring& text, UINT buttons) {
    return ShowProgramMessage(hwnd_, text, buttons);
}

void MainWindow::Close() {
    // Unlike WM_CLOSE, this does not ask OnCloseRequested: WM_DESTROY follows straight away, with
    // OnDestroyed and the quit message.
    if (hwnd_) DestroyWindow(hwnd_);
}

}  // namespace sorvane
