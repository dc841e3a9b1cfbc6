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
//    carries the request's token (the run that holds the lock wrote both),
//    and never for a token whose run this companion saw end; anything else
//    is ignored, every heartbeat anew. Then the notice names the programs,
//    who asked (as the request says) and the deadline: the request's
//    minutes, never less than the notice's minute, counted from the first
//    request of that run that named a program here (GetTickCount64: no
//    other workstation's clock). One countdown per token: a later request
//    of the same run neither shortens nor restarts it, and nothing is asked
//    to close twice in that run. The user may postpone it
//    kMaxPostpones times by the request's minutes. At the deadline (or
//    "Chiudi ora") each program it named that still runs is asked to close
//    as its user would (AskProgramToClose), never killed;
//  - once the run that asked has ended (the lock let go, or another token
//    in it), the programs it asked to close that no longer run are started
//    again with their command lines, and forgotten; its token is kept
//    (the last kMaxEndedRuns), so a request replayed under a lock taken
//    again with it counts for nothing.
//
// What this leaves to anyone who can write the product folder (they can as
// well delete the product): holding the lock with a token of their own and
// asking, as a run does. The companion's user then sees the notice, with
// the names the request gives, for at least a minute, and each program is
// asked to close as its user would; once a lock is let go, its token asks
// no more.
#pragma once

#include <cstdint>
#include <deque>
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

// The notice's minute: the least time a notice shows before the programs
// it names are asked to close, whatever the request's minutes. In the test
// build the environment's SORVANE_TEST_AVVISO_SECONDI (0 to 60) may shorten
// it, test equipment that keeps the tests of real companions short; the
// shipped program never reads it.
std::uint64_t NoticeMilliseconds();

// What the notice tells the companion's user.
struct CloseNotice {
    std::vector<std::wstring> programs;  // program names, each once
    unsigned minutesLeft = 0;            // rounded up
    std::wstring deadline;               // this workstation's local time, "hh:mm"
    unsigned postponesLeft = 0;
    std::wstring askedBy;                // "PC-1, mario": the workstation and user the request names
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
    static constexpr std::size_t kMaxEndedRuns = 64;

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
    // Idle: no run followed. Watching: a run's request named nothing of
    // this workstation; a later request of that run may. Noticed: its one
    // countdown runs. Asked: the countdown is over.
    enum class Stage { Idle, Watching, Noticed, Asked };

    Presence TakePresence();
    void Answer();
    void FollowRequest();
    void TakeRequest(const CloseRequest& request);
    bool RunStillHolds(const std::wstring& token) const;
    bool RunEnded(const std::wstring& token) const;
    void EndRun();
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
    std::uint64_t noticeMs_;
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
    std::deque<std::wstring> endedRuns_;  // tokens, the latest last
};

// The local time `milliseconds` from now, "hh:mm".
std::wstring LocalTimeAfter(std::uint64_t milliseconds);

}  // namespace sorvane
