/*
 * Runs the workstation companion as its own process. RunCompanion makes the product folder
 * absolute and optionally writes the logon start entry. It then checks that this workstation and
 * user can name a presence file, and lives inside a hidden CompanionWindow until the session ends.
 * That window owns the Companion and calls Heartbeat once at creation and then every kHeartbeatMs;
 * the first failed beat means another companion runs and ends it. A NoticeWindow, given to the
 * Companion as its NoticeDisplay, shows close requests and passes the user's buttons back to that
 * Companion.
 */
#include "CompanionMode.h"

#include <memory>

#include "CommandLine.h"
#include "Error.h"
#include "FileSystem.h"
#include "Gui.h"
#include "Process.h"
#include "StandardOutput.h"
#include "UserStartEntry.h"
#include "WindowBase.h"

namespace sorvane {

namespace {

constexpr const wchar_t* kCompanionClass = L"sorvane-sentinella";
constexpr const wchar_t* kNoticeClass = L"sorvane-avviso";
// WM_TIMER checks this id before beating.
constexpr UINT_PTR kHeartbeatTimer = 1;

}  // namespace

std::wstring CompanionStartEntryName(const std::wstring& morvaFolder) {
    return L"sorvane sentinella " + morvaFolder;
}

std::wstring CompanionStartCommand(const std::wstring& programPath, const std::wstring& morvaFolder) {
    // Backslashes before the closing quote are doubled, or CommandLineToArgvW
    // would read the last one as escaping the quote ("/folder:Q:\").
    std::wstring folder = morvaFolder;
    // For `Q:\` one trailing backslash is counted and one more appended, so the argument is
    // "/folder:Q:\\" and reads back as /folder:Q:\. Backslashes inside the path need no doubling,
    // because no quote follows them.
    std::size_t trailing = 0;
    while (trailing < folder.size() && folder[folder.size() - 1 - trailing] == L'\\') ++trailing;
    folder.append(trailing, L'\\');
    return L"\"" + programPath + L"\" /sentinella \"/folder:" + folder + L"\"";
}

// ---- the notice ----------------------------------------------------------------------------

namespace {

// Who asked is as the request on the share says, two names of up to 256
// characters each: the notice keeps its lines for what the user must do.
std::wstring Shortened(const std::wstring& text) {
    // Over 60 characters, the first 59 are kept plus an ellipsis, so a 100-character name shows as
    // 60. When character 59 is the first half of a surrogate pair, 58 are kept instead.
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown) return text;
    std::size_t cut = kShown - 1;
    if (text[cut - 1] >= 0xd800 && text[cut - 1] <= 0xdbff) --cut;  // never half a character
    return text.substr(0, cut) + L"\u2026";
}

// The Companion may call ShowNotice again while the notice is showing, which only rewrites the
// text and the state of "Rimanda". Buttons reach the Companion only while one is attached.
class NoticeWindow : public WindowBase, public NoticeDisplay {
public:
    static constexpr int IdText = 100;
    static constexpr int IdCloseNow = 101;  // "Chiudi ora"
    static constexpr int IdPostpone = 102;  // "Rimanda"

    NoticeWindow() {
        font_ = MakeFont(L"MS Sans Serif", 10, false, DisplayDpi());
        CreateFrame(kNoticeClass, kProgramTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU, 7200, 3600, nullptr, nullptr,
                    WS_EX_TOPMOST);
        text_ = MakeControl(hwnd_, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, IdText, 240, 180, 6720, 2580, font_.get());
        closeNow_ = MakeControl(hwnd_, L"BUTTON", L"Chiudi ora", WS_TABSTOP | BS_DEFPUSHBUTTON, IdCloseNow, 2040, 2940,
                                2400, 450, font_.get());
        postpone_ = MakeControl(hwnd_, L"BUTTON", L"Rimanda", WS_TABSTOP | BS_PUSHBUTTON, IdPostpone, 4560, 2940,
                                2400, 450, font_.get());
    }

    void Attach(Companion* companion) { companion_ = companion; }

    void ShowNotice(const CloseNotice& notice) override {
        std::wstring text = L"Per aggiornare i Programmi Morva vanno chiusi su questa postazione:\r\n";
        for (const std::wstring& program : notice.programs) text += L"    " + program + L"\r\n";
        text += L"\r\nSalvare il lavoro e chiuderli entro le " + notice.deadline + L" (" +
                (notice.minutesLeft == 1 ? std::wstring(L"1 minuto") : std::to_wstring(notice.minutesLeft) + L" minuti") +
                L"): a quell'ora sorvane chiederà loro di chiudersi, come farebbe l'utente.";
        if (notice.postponesLeft > 0)
            text += L"\r\n\"Rimanda\" sposta l'ora (ancora " + std::to_wstring(notice.postponesLeft) +
                    (notice.postponesLeft == 1 ? L" volta)." : L" volte).");
        text += L"\r\nRichiesta da: " + Shortened(notice.askedBy);
        SetWindowTextW(text_, text.c_str());
        EnableWindow(postpone_, notice.postponesLeft > 0);
        // Placement and foreground happen only when the window is hidden, so a refresh while it is
        // visible neither moves it nor takes the focus again.
        if (!IsWindowVisible(hwnd_)) {
            PlaceAtCorner();
            ShowWindow(hwnd_, SW_SHOWNORMAL);
            SetForegroundWindow(hwnd_);
        }
    }

    void HideNotice() override { ShowWindow(hwnd_, SW_HIDE); }

private:
    // Bottom right of the work area, where notices appear.
    void PlaceAtCorner() {
        RECT work = {}, rect = {};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        GetWindowRect(hwnd_, &rect);
        SetWindowPos(hwnd_, nullptr, work.right - (rect.right - rect.left) - 16,
                     work.bottom - (rect.bottom - rect.top) - 16, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_COMMAND:
            // Clicks that arrive after End has detached the Companion go to the default handling.
            if (HIWORD(wParam) != BN_CLICKED || !companion_) break;
            if (LOWORD(wParam) == IdCloseNow) companion_->CloseNow();
            if (LOWORD(wParam) == IdPostpone) companion_->Postpone();
            return 0;
        case WM_CLOSE:  // read: it comes back at the next minute, the deadline stays
            HideNotice();
            return 0;
        }
        return DefWindowProcW(hwnd_, msg, wParam, lParam);
    }

    Companion* companion_ = nullptr;
    UniqueFont font_;
    HWND text_ = nullptr;
    HWND closeNow_ = nullptr;
    HWND postpone_ = nullptr;
};

// ---- the companion's hidden window -----------------------------------------------------------

class CompanionWindow : public WindowBase {
public:
    CompanionWindow(const std::wstring& morvaFolder, CompanionIdentity identity) {
        // notice_ is declared before companion_, so it is built first and can be handed in. It is
        // also destroyed after the Companion that refers to it.
        companion_ = std::make_unique<Companion>(morvaFolder, std::move(identity), notice_);
        notice_.Attach(companion_.get());
        CreateFrame(kCompanionClass, L"sorvane sentinella", WS_OVERLAPPED, 1440, 720, nullptr);
        // The first beat comes before the timer. When that beat fails, End has already reset
        // companion_, so no timer is started.
        Beat();
        if (companion_) SetTimer(hwnd_, kHeartbeatTimer, Companion::kHeartbeatMs, nullptr);
    }

    bool OtherCompanionRuns() const { return otherCompanion_; }

private:
    void Beat() {
        if (companion_->Heartbeat()) return;
        otherCompanion_ = true;
        End();
    }

    // The presence goes before the window: the session may end the program
    // as soon as WM_ENDSESSION has been answered.
    void End() {
        KillTimer(hwnd_, kHeartbeatTimer);
        notice_.Attach(nullptr);
        companion_.reset();
        PostQuitMessage(0);
    }

    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
        case WM_TIMER:
            if (wParam == kHeartbeatTimer && companion_) Beat();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // wParam is nonzero only when the session really ends, so a cancelled logoff leaves
            // the companion running.
            if (wParam && companion_) End();
            return 0;
        case WM_CLOSE:
            // The companion_ test keeps a second WM_CLOSE from running End again.
            if (companion_) End();
            return 0;
        }
        return DefWindowProcW(hwnd_, msg, wParam, lParam);
    }

    NoticeWindow notice_;
    std::unique_ptr<Companion> companion_;
    bool otherCompanion_ = false;
};

}  // namespace

int RunCompanion(const std::wstring& morvaFolder, bool writeStartEntry) {
    // The folder is made absolute first, so the start entry and the messages name the same folder
    // whatever the current directory.
    const std::wstring folder = FileSystem().GetAbsolutePathName(morvaFolder);
    // The start entry is written before the workstation and user names are checked.
    if (writeStartEntry)
        SetUserStartEntry(CompanionStartEntryName(folder), CompanionStartCommand(ProgramPath(), folder));
    const CompanionIdentity identity = ThisWorkstationIdentity();
    if (!CompanionFileStem(identity.workstation, identity.user)) {
        WriteStandardOutput(L"Sentinella di sorvane non avviata: nome della postazione (" + identity.workstation +
                            L") o dell'utente (" + identity.user + L") non utilizzabile.\r\n");
        return kExitWrongSettings;
    }
    CompanionWindow window(folder, identity);
    // A failed first beat has already posted the quit, so the loop is skipped and the exit code is
    // kExitCompanionRunning.
    if (!window.OtherCompanionRuns()) RunMessageLoop();
    if (!window.OtherCompanionRuns()) return 0;
    WriteStandardOutput(L"La sentinella di sorvane per " + folder + L" è già attiva su questa postazione (" +
                        identity.workstation + L", utente " + identity.user + L").\r\n");
    return kExitCompanionRunning;
}

}  // namespace sorvane
