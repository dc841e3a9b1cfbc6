// The locked-file window ("Attesa disponibilità Cartella di Morva"): it names
// the product file that another program holds while the update waits for
// it. It only shows; the waiting and the attempts are the worker's. It is
// owned by the main window, which stays disabled while it shows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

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

    // `answered` receives GiveUp for "Rinuncia" (or Enter) and Closed for
    // every other way of closing the window.
    LockedFileWindow(HWND owner, std::function<void(WaitAnswer)> answered, int dpi = 0);
    ~LockedFileWindow() override;

    void Show(const std::wstring& lockedFile);
    void SetLockedFile(const std::wstring& lockedFile);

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
    UniqueFont labelFont_, buttonFont_;
};

}  // namespace sorvane
