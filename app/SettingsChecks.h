// The checks of the main window's boxes, off the window's thread. Deriving
// the settings looks at the disk (the product folder's full path, its two
// marker folders), and on a network drive whose server has gone one look-up
// can wait for minutes: the window's thread is never the one that waits.
//
// How it works: each check runs on a thread of its own, started detached,
// that owns copies of its inputs and a share of the mailbox, and nothing of
// the window or its controller. A finished check leaves its answer in the
// mailbox (an answer with a higher number is never replaced by a lower one)
// and posts the window `answerMessage` with the check's number in wParam; the
// window takes the answer of the number it waits for and ignores the others.
// A check that never returns therefore holds up nothing: not a later check,
// not the window, not the program's end (the thread is never joined; the
// program ends its process while one still runs, see `AnyRunning`).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "ServerFileList.h"
#include "Settings.h"

namespace sorvane {

class SettingsChecks {
public:
    SettingsChecks(HWND window, UINT answerMessage);
    // Answers that arrive later are posted to no one.
    ~SettingsChecks();
    SettingsChecks(const SettingsChecks&) = delete;
    SettingsChecks& operator=(const SettingsChecks&) = delete;

    // Starts a check; its answer is announced with `number`, which grows
    // with every check.
    void Start(std::uint64_t number, SettingsInputs inputs, std::shared_ptr<const ServerFileList> serverFiles);
    // The answer of check `number` once its message arrived; empty when a
    // check with a higher number has answered since, or it was taken.
    std::optional<DerivedSettings> TakeAnswer(std::uint64_t number);
    // A check has not returned yet (it may wait on its drive for good).
    bool AnyRunning() const;

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace sorvane
