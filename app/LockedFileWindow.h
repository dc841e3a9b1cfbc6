// The locked-file window ("Attesa disponibilità Cartella di Morva"): it names
// the product file that another program holds while the update waits for
// it, and under it who holds it (workstation, user, program), with a button
// that asks them to close. It only shows; the waiting, the attempts and the
// request are the worker's. It is owned by the main window, which stays
// disabled while it shows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "Handles.h"
#include "Operator.h"
#include "WindowBase.h"

namespace sorvane {

class LockedFileWindow : public WindowBase {
public:
    // Control identifiers; the labels are IdLabelFirst + 0..4.
    static constexpr int IdLabelFirst = 100;
    static constexpr int IdLockedFile = 110;
    static constexpr int IdGiveUp = 111;  // "Rinuncia"
    static constexpr int IdHoldersLabel = 112;
    static constexpr int IdHolders = 113;     // a list box, one holder a line
    static constexpr int IdAskToClose = 114;  // "Chiedi di chiudere"

    // `answered` receives GiveUp for "Rinuncia" (or Enter), AskToClose for
    // "Chiedi di chiudere", and Closed for every other way of closing the
    // window.
    LockedFileWindow(HWND owner, std::function<void(WaitAnswer)> answered, int dpi = 0);
    ~LockedFileWindow() override;

    void Show(const std::wstring& lockedFile);
    void SetLockedFile(const std::wstring& lockedFile);
    // Who holds it; `closeAsked` disables the button that asks them to close.
    void SetHolders(const std::vector<std::wstring>& holders, bool closeAsked);

private:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void CreateControls();
    void PlaceOverOwner();
    void WidenToText(HWND label);
    void Answer(WaitAnswer answer);
    void EnableOwner();

    HWND owner_;
    bool ownerDisabled_ = false;
    std::function<void(WaitAnswer)> answered_;
    HWND labels_[5] = {};
    HWND lockedFile_ = nullptr;
    HWND giveUp_ = nullptr;
    HWND holdersLabel_ = nullptr;
    HWND holders_ = nullptr;
    HWND askToClose_ = nullptr;
    std::vector<std::wstring> shownHolders_;
    UniqueFont labelFont_, buttonFont_, listFont_;
};

}  // namespace sorvane
