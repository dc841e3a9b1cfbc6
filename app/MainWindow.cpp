#include "app/MainWindow.h"

#include <commctrl.h>

#include <exception>

#include "app/MainWindowIds.h"
#include "app/frmMain.h"
#include "app/resource.h"
#include "platform/Error.h"
#include "platform/Gui.h"

namespace sorvane {

namespace {

const wchar_t kPanelClass[] = L"SorvanePanel";

// Layout in twips, as the window was designed.
const int kClientWidth = 6915, kClientHeight = 5040;

std::wstring WindowText(HWND hwnd) {
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int copied = GetWindowTextW(hwnd, &text[0], length + 1);
    text.resize(static_cast<size_t>(copied));
    return text;
}

}  // namespace

MainWindow::~MainWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    if (icon_) DestroyIcon(icon_);
}

void MainWindow::Create(HINSTANCE instance) {
    dpi_ = DisplayDpi();
    icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_SORVANE), IMAGE_ICON, 0, 0,
                                          LR_DEFAULTSIZE));

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hIcon = icon_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassExW(&wc);

    WNDCLASSEXW panel = {};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = instance;
    panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT rect = {0, 0, TwipsToPixels(kClientWidth, dpi_), TwipsToPixels(kClientHeight, dpi_)};
    AdjustWindowRectEx(&rect, style, FALSE, 0);
    hwnd_ = CreateWindowExW(0, kMainWindowClass, kMainWindowCaption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                            rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                            instance, this);
    if (!hwnd_) ThrowLastError(L"CreateWindowEx");
    CreateControls(instance);
}

HWND MainWindow::MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style,
                             int id, int left, int top, int width, int height, HFONT font,
                             DWORD exStyle) {
    HWND control = CreateWindowExW(
        exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, TwipsToPixels(left, dpi_),
        TwipsToPixels(top, dpi_), TwipsToPixels(width, dpi_), TwipsToPixels(height, dpi_), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!control) ThrowLastError(cls);
    if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void MainWindow::CreateControls(HINSTANCE instance) {
    labelFont_ = MakeFont(L"Arial", 12, false, dpi_);
    boldBoxFont_ = MakeFont(L"Arial", 12, true, dpi_);
    boxFont_ = MakeFont(L"Arial", 12, false, dpi_);
    statusFont_ = MakeFont(L"Arial", 11.25, false, dpi_);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        buttonFont_ = UniqueFont(CreateFontIndirectW(&metrics.lfMessageFont));
    logo_ = UniqueBitmap(static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    logoRect_ = {TwipsToPixels(2820, dpi_), TwipsToPixels(60, dpi_),
                 TwipsToPixels(2820 + 3840, dpi_), TwipsToPixels(60 + 915, dpi_)};

    // Created in tab order; the panel passes tab navigation into its rows.
    picControls_ = MakeControl(hwnd_, kPanelClass, L"", 0, IdPanel, 300, 1020, 6345, 3405,
                               nullptr, WS_EX_CONTROLPARENT);
    labels_[0] = MakeControl(picControls_, L"STATIC", L"Cartella Principale di Morva", 0, IdLabel6,
                             180, 300, 6015, 315, labelFont_.get());
    txtMorvaFolder_ = MakeControl(picControls_, L"EDIT", L"Q:\\", WS_TABSTOP | ES_AUTOHSCROLL,
                                  IdMorvaFolder, 180, 600, 6015, 405, boldBoxFont_.get(),
                                  WS_EX_CLIENTEDGE);
    labels_[1] = MakeControl(picControls_, L"STATIC", L"Nome file di Aggiornamento da FTP di Karvel",
                             0, IdLabel5, 180, 1080, 6015, 315, labelFont_.get());
    txtUpdatingZipFile_ = MakeControl(picControls_, L"EDIT", L"AGGIORNA",
                                      WS_TABSTOP | ES_AUTOHSCROLL, IdUpdatingZipFile, 180, 1380,
                                      6015, 405, boldBoxFont_.get(), WS_EX_CLIENTEDGE);
    labels_[2] = MakeControl(picControls_, L"STATIC",
                             L"Nome file di Salvataggio situazione corrente da sostituire", 0,
                             IdLabel4, 180, 1860, 6015, 315, labelFont_.get());
    txtArchiveZipFile_ = MakeControl(picControls_, L"EDIT", L"Q:\\Morva-2020-01-20.ZIP",
                                     WS_TABSTOP | ES_AUTOHSCROLL, IdArchiveZipFile, 180, 2160, 6015,
                                     375, boxFont_.get(), WS_EX_CLIENTEDGE);
    cmdExec_ = MakeControl(picControls_, L"BUTTON", L"Esegui l'Aggiornamento",
                           WS_TABSTOP | BS_PUSHBUTTON, IdExec, 780, 2760, 4995, 375,
                           buttonFont_.get());
    progressBar_ = MakeControl(hwnd_, PROGRESS_CLASSW, L"", 0, IdProgress, 0, 4530, 6915, 135,
                               nullptr);
    ShowWindow(progressBar_, SW_HIDE);
    statusBar_ = MakeControl(hwnd_, STATUSCLASSNAMEW, L"", CCS_NORESIZE | CCS_NOPARENTALIGN,
                             IdStatus, 0, 4665, 6915, 375, statusFont_.get());
    int rightEdge = -1;  // one part across the whole bar
    SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&rightEdge));
}

// ---- window procedure: routing only -------------------------------------------

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto self = static_cast<MainWindow*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->HandleMessage(msg, wParam, lParam);
}

// The panel hands its rows' notifications to the main window.
LRESULT CALLBACK MainWindow::PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

template <typename F>
void MainWindow::Guarded(F&& event) {
    try {
        event();
    } catch (const RuntimeError& error) {
        ShowMessage(error.Text(), MB_OK);
    } catch (const std::exception& error) {
        ShowMessage(Widen(error.what()), MB_OK);
    }
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        PaintLogo(dc);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_CLOSE: {
        bool cancel = false;
        Guarded([&] { cancel = form_ && form_->Form_QueryUnload(); });
        if (!cancel) DestroyWindow(hwnd_);
        return 0;
    }
    case WM_DESTROY:
        Guarded([&] {
            if (form_) form_->Form_Unload();
        });
        hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void MainWindow::OnCommand(int id, int code) {
    if (!form_) return;
    if (code == EN_CHANGE) {
        if (id == IdMorvaFolder) Guarded([&] { form_->txtMorvaFolder_Change(); });
        if (id == IdUpdatingZipFile) Guarded([&] { form_->txtUpdatingZipFile_Change(); });
        if (id == IdArchiveZipFile) Guarded([&] { form_->txtArchiveZipFile_Change(); });
    } else if (id == IdExec && code == BN_CLICKED) {
        Guarded([&] { form_->cmdExec_Click(); });
    }
}

void MainWindow::PaintLogo(HDC dc) {
    if (!logo_) return;
    BITMAP info;
    GetObjectW(logo_.get(), sizeof info, &info);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, logo_.get());
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, logoRect_.left, logoRect_.top, logoRect_.right - logoRect_.left,
               logoRect_.bottom - logoRect_.top, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
}

// ---- what the operator sees ------------------------------------------------------

HWND MainWindow::BoxWindow(Box box) const {
    switch (box) {
    case Box::MorvaFolder: return txtMorvaFolder_;
    case Box::UpdatingZipFile: return txtUpdatingZipFile_;
    case Box::ArchiveZipFile: return txtArchiveZipFile_;
    }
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

void MainWindow::SetRunEnabled(bool enabled) { EnableWindow(cmdExec_, enabled); }

void MainWindow::SetControlsEnabled(bool enabled) {
    EnableWindow(picControls_, enabled);
    for (HWND child : {labels_[0], labels_[1], labels_[2], txtMorvaFolder_, txtUpdatingZipFile_,
                       txtArchiveZipFile_})
        EnableWindow(child, enabled);
}

void MainWindow::SetStatusText(const std::wstring& text) {
    SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void MainWindow::SetProgressVisible(bool visible) {
    ShowWindow(progressBar_, visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetProgressRange(std::int32_t min, std::int32_t max) {
    SendMessageW(progressBar_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
}

void MainWindow::SetProgressValue(std::int32_t value) {
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

int MainWindow::ShowMessage(const std::wstring& text, UINT buttons) {
    return ShowProgramMessage(hwnd_, text, buttons);
}

void MainWindow::DoEvents() { sorvane::DoEvents(); }

void MainWindow::Unload() {
    if (hwnd_) DestroyWindow(hwnd_);
}

}  // namespace sorvane
