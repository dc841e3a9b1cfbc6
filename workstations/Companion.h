// The companion: "sorvane.exe /sentinella /folder:<product>" on each
// workstation, for its user, from logon to logoff. It has no window of its
// own here: app/ gives it one (hidden) that calls Heartbeat every second,
// and shows the notice through NoticeDisplay.
//
// How it works, one heartbeat at a time:
//  - its presence file (WorkstationFiles.h) is held while it runs; when the
//    product folder cannot be reached yet (a share mapped after logon) it
//    tries again at the next heartbeat; another companion of the same user
//    and workstation holding it ends this one (Heartbeat returns false);
//  - the updater's question: this computer's holders of its files
//    (FindLocalHolders), written as its answer when the question is new or
//    the holders changed since the last answer;
//  - the close request counts only while the product's lock is held and
//    carries the request's token (the run that holds the lock wrote both);
//    anything else is ignored, every heartbeat anew. Then the notice names
//    the programs and the deadline, counted from when this companion first
//    saw the request (GetTickCount64: no other workstation's clock), and
//    may be postponed kMaxPostpones times by the request's minutes. At the
//    deadline (or "Chiudi ora") each program it named that still runs is
//    asked to close as its user would (AskProgramToClose), never killed;
//  - once the run that asked has ended (the lock let go, or another token
//    in it), the programs it asked to close that no longer run are started
//    again with their command lines, and forgotten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"
#include "ProgramHolders.h"
#include "WorkstationFiles.h"

namespace sorvane {

// Who the companion answers for.
struct CompanionIdentity {
    std::wstring workstation;
    std::wstring user;
    // Only processes whose command line holds it count (HolderSearch): the
    // test variant's simulated workstations; empty in the shipped program.
    std::wstring commandLineTag;
};

// Who this computer answers for: its name and the user's. In the test
// build the environment's SORVANE_TEST_POSTAZIONE, SORVANE_TEST_UTENTE and
// SORVANE_TEST_TAG may set them, one simulated workstation per process of
// one Wine prefix (the shipped program never reads them). The updater names
// its own holders with it too.
CompanionIdentity ThisWorkstationIdentity();

// What the notice tells the companion's user.
struct CloseNotice {
    std::vector<std::wstring> programs;  // program names, each once
    unsigned minutesLeft = 0;            // rounded up
    std::wstring deadline;               // this workstation's local time, "hh:mm"
    unsigned postponesLeft = 0;
};

// The notice on the screen (app/: a small window; tests record it).
class NoticeDisplay {
public:
    virtual ~NoticeDisplay() = default;
    // Shows the notice, or brings the one shown up to date.
    virtual void ShowNotice(const CloseNotice& notice) = 0;
    virtual void HideNotice() = 0;
};

class Companion {
public:
    static constexpr unsigned kMaxPostpones = 2;
    static constexpr DWORD kHeartbeatMs = 1000;

    // `ticks`: milliseconds of a steady clock (GetTickCount64 when empty).
    Companion(std::wstring morvaFolder, CompanionIdentity identity, NoticeDisplay& display,
              std::function<std::uint64_t()> ticks = {});
    // The orderly end: its presence and answer files go.
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // One beat; false when another companion of this user and workstation
    // runs for this product, and this one must end. Never throws.
    bool Heartbeat();
    // The user's "Chiudi ora": the programs are asked to close now.
    void CloseNow();
    // The user's "Rimanda": the deadline moves by the request's minutes (at
    // least one); false when it may not move any more.
    bool Postpone();

    bool PresenceHeld() const { return static_cast<bool>(presence_); }
    // The programs it asked to close, until they are started again.
    const std::vector<ProgramHolder>& Closed() const { return closed_; }
    // The presence file's path; empty for an identity no file can name.
    const std::wstring& PresencePath() const { return presencePath_; }

private:
    enum class Presence { Held, Unreachable, OtherCompanion };
    enum class Stage { Idle, Noticed, Asked };

    Presence TakePresence();
    void Answer();
    void FollowRequest();
    void TakeRequest(const CloseRequest& request);
    bool RunStillHolds(const std::wstring& token) const;
    std::vector<ProgramHolder> HoldersOfQuestion();
    void ShowNotice();
    void AskToClose();
    void StartClosedAgain();
    void Reset();

    std::wstring morvaFolder_;
    std::wstring folder_;
    CompanionIdentity identity_;
    NoticeDisplay& display_;
    std::function<std::uint64_t()> ticks_;
    std::wstring presencePath_;
    std::wstring answerPath_;
    UniqueFile presence_;
    DWORD session_ = 0;

    std::optional<Question> question_;
    std::wstring answeredQuestion_;
    std::vector<ProgramHolder> answered_;

    Stage stage_ = Stage::Idle;
    CloseRequest request_;
    std::uint64_t deadline_ = 0;
    unsigned postpones_ = 0;
    std::vector<ProgramHolder> named_;
    std::vector<ProgramHolder> closed_;
    CloseNotice shown_;
};

// The local time `milliseconds` from now, "hh:mm".
std::wstring LocalTimeAfter(std::uint64_t milliseconds);

}  // namespace sorvane
