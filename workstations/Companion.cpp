#include "Companion.h"

#include <lmcons.h>

#include <algorithm>

#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "RunLock.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

std::wstring UserName() {
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

}  // namespace

CompanionIdentity ThisWorkstationIdentity() {
    CompanionIdentity identity{ComputerName(), UserName(), L""};
#if SORVANE_COMPANION_TEST_IDENTITY
    if (const std::wstring workstation = EnvironmentVariable(L"SORVANE_TEST_POSTAZIONE"); !workstation.empty())
        identity.workstation = workstation;
    if (const std::wstring user = EnvironmentVariable(L"SORVANE_TEST_UTENTE"); !user.empty()) identity.user = user;
    identity.commandLineTag = EnvironmentVariable(L"SORVANE_TEST_TAG");
#endif
    return identity;
}

namespace {

constexpr std::uint64_t kMinuteMs = 60 * 1000;

}  // namespace

std::uint64_t NoticeMilliseconds() {
#if SORVANE_COMPANION_TEST_IDENTITY
    long long seconds = 0;
    if (ParseDecimal(EnvironmentVariable(L"SORVANE_TEST_AVVISO_SECONDI"), seconds) && seconds <= 60)
        return static_cast<std::uint64_t>(seconds) * 1000;
#endif
    return kMinuteMs;
}

namespace {

bool SameProcess(const ProgramHolder& a, const ProgramHolder& b) {
    return a.processId == b.processId && a.imagePath == b.imagePath;
}

bool SameAnswer(const std::vector<ProgramHolder>& a, const std::vector<ProgramHolder>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ProgramHolder& x, const ProgramHolder& y) {
        return SameProcess(x, y) && x.program == y.program && x.user == y.user && x.session == y.session;
    });
}

DWORD ThisSession() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

}  // namespace

std::wstring LocalTimeAfter(std::uint64_t milliseconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at;
    at.LowPart = now.dwLowDateTime;
    at.HighPart = now.dwHighDateTime;
    at.QuadPart += milliseconds * 10000;
    const FILETIME then = {at.LowPart, at.HighPart};
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&then, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return L"";
    wchar_t text[8];
    swprintf(text, 8, L"%02u:%02u", local.wHour, local.wMinute);
    return text;
}

Companion::Companion(std::wstring morvaFolder, CompanionIdentity identity, NoticeDisplay& display,
                     std::function<std::uint64_t()> ticks)
    : morvaFolder_(std::move(morvaFolder)),
      folder_(WorkstationsFolder(morvaFolder_)),
      identity_(std::move(identity)),
      display_(display),
      ticks_(ticks ? std::move(ticks) : std::function<std::uint64_t()>([] { return GetTickCount64(); })),
      noticeMs_(NoticeMilliseconds()),
      session_(ThisSession()) {
    if (const auto stem = CompanionFileStem(identity_.workstation, identity_.user)) {
        presencePath_ = FileSystem().BuildPath(folder_, *stem + kPresenceExtension);
        answerPath_ = FileSystem().BuildPath(folder_, *stem + kAnswerExtension);
    }
}

Companion::~Companion() {
    if (!presence_) return;
    presence_.reset();
    FileSystem files;
    files.TryDeleteFile(answerPath_);
    files.TryDeleteFile(presencePath_);
}

// The file is written whole first, then held with only reading shared. Two
// companions of one identity starting at once may both write it, but once
// either holds it nobody can replace it: the one whose instance it names
// then is the one that stays.
Companion::Presence Companion::TakePresence() {
    if (presencePath_.empty()) return Presence::OtherCompanion;
    FileSystem files;
    if (!files.FolderExists(morvaFolder_)) return Presence::Unreachable;
    const DWORD made = files.TryCreateFolder(folder_);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return Presence::Unreachable;
    if (IsHeldForWriting(presencePath_)) return Presence::OtherCompanion;
    const sorvane::Presence mine{identity_.workstation, identity_.user, NewRandomToken()};
    try {
        WritePresence(presencePath_, mine);
    } catch (const RuntimeError&) {
        return IsHeldForWriting(presencePath_) ? Presence::OtherCompanion : Presence::Unreachable;
    }
    UniqueFile held = HoldAgainstWriters(presencePath_);
    if (!held) return GetLastError() == ERROR_SHARING_VIOLATION ? Presence::OtherCompanion : Presence::Unreachable;
    const std::optional<sorvane::Presence> written = ReadPresence(presencePath_);
    if (!written || written->instance != mine.instance) return Presence::OtherCompanion;
    presence_ = std::move(held);
    return Presence::Held;
}

bool Companion::Heartbeat() {
    try {
        if (!presence_) {
            const Presence taken = TakePresence();
            if (taken == Presence::OtherCompanion) return false;
            if (taken == Presence::Unreachable) return true;
        }
        question_ = ReadQuestion(FileSystem().BuildPath(folder_, kQuestionFileName));
    } catch (const std::exception&) {
        // A share that went away a moment: the next beat tries again.
        return true;
    }
    // An answer that could not be written must not hold up a close request
    // whose deadline has come, nor the other way round.
    for (void (Companion::*step)() : {&Companion::Answer, &Companion::FollowRequest}) {
        try {
            (this->*step)();
        } catch (const std::exception&) {
            // A file that would not write, a program that would not start:
            // the next beat tries again.
        }
    }
    return true;
}

std::vector<ProgramHolder> Companion::HoldersOfQuestion() {
    if (!question_) return {};
    HolderSearch search;
    for (const std::wstring& file : question_->files) search.files.push_back(FileSystem().BuildPath(morvaFolder_, file));
    search.productFolder = morvaFolder_;
    search.commandLineTag = identity_.commandLineTag;
    std::vector<ProgramHolder> holders = FindLocalHolders(search);
    // Another user's programs on the same computer (a terminal server) are
    // their own companion's to name, close and start again.
    holders.erase(std::remove_if(holders.begin(), holders.end(),
                                 [this](const ProgramHolder& holder) { return holder.session != session_; }),
                  holders.end());
    if (holders.size() > kMaxAnswerHolders) holders.resize(kMaxAnswerHolders);
    return holders;
}

void Companion::Answer() {
    if (!question_) return;
    std::vector<ProgramHolder> holders = HoldersOfQuestion();
    if (question_->id == answeredQuestion_ && SameAnswer(holders, answered_)) return;
    sorvane::Answer answer{question_->id, {identity_.workstation, identity_.user, holders}};
    WriteAnswer(answerPath_, answer);
    answeredQuestion_ = question_->id;
    answered_ = std::move(holders);
}

bool Companion::RunStillHolds(const std::wstring& token) const {
    const std::wstring lock = ProductLockPath(morvaFolder_);
    if (!IsHeldForWriting(lock)) return false;
    const std::optional<LockNote> note = ReadLockNote(lock);
    return note && note->token == token;
}

bool Companion::RunEnded(const std::wstring& token) const {
    return std::find(endedRuns_.begin(), endedRuns_.end(), token) != endedRuns_.end();
}

void Companion::FollowRequest() {
    if (stage_ != Stage::Idle && !RunStillHolds(request_.token)) {
        EndRun();
        return;
    }
    // A request is read again at every beat and counts only while its run
    // holds the lock: a forged one without it, or one left by a run that
    // ended, never does. Once a countdown runs, the lock holds its token and
    // no other, and a request of the same run changes nothing.
    if (stage_ == Stage::Idle || stage_ == Stage::Watching) {
        const std::optional<CloseRequest> request =
            ReadCloseRequest(FileSystem().BuildPath(folder_, kCloseRequestFileName));
        if (request && request->id != request_.id && !RunEnded(request->token) && RunStillHolds(request->token)) {
            TakeRequest(*request);
            return;
        }
    }
    if (stage_ == Stage::Noticed) {
        if (ticks_() >= deadline_)
            AskToClose();
        else
            ShowNotice();
    }
}

// The run's countdown starts with the first of its requests that names a
// program of this workstation; one that names none leaves the next to try.
void Companion::TakeRequest(const CloseRequest& request) {
    // No question read this beat (a file being replaced): the next beat
    // names the holders.
    if (!question_) return;
    // Named before the request is taken: a list of processes that failed to
    // read leaves the request to the next beat.
    std::vector<ProgramHolder> named = HoldersOfQuestion();
    request_ = request;
    postpones_ = 0;
    named_ = std::move(named);
    if (named_.empty()) {
        stage_ = Stage::Watching;
        return;
    }
    deadline_ = ticks_() + std::max<std::uint64_t>(request_.minutes * kMinuteMs, noticeMs_);
    stage_ = Stage::Noticed;
    ShowNotice();
}

void Companion::ShowNotice() {
    CloseNotice notice;
    for (const ProgramHolder& holder : named_)
        if (std::find(notice.programs.begin(), notice.programs.end(), holder.program) == notice.programs.end())
            notice.programs.push_back(holder.program);
    const std::uint64_t now = ticks_();
    const std::uint64_t left = deadline_ > now ? deadline_ - now : 0;
    notice.minutesLeft = static_cast<unsigned>((left + kMinuteMs - 1) / kMinuteMs);
    notice.deadline = LocalTimeAfter(left);
    notice.postponesLeft = kMaxPostpones - postpones_;
    notice.askedBy = request_.workstation + L", " + request_.user;
    if (notice.programs == shown_.programs && notice.minutesLeft == shown_.minutesLeft &&
        notice.deadline == shown_.deadline && notice.postponesLeft == shown_.postponesLeft &&
        notice.askedBy == shown_.askedBy)
        return;
    shown_ = notice;
    display_.ShowNotice(notice);
}

void Companion::AskToClose() {
    display_.HideNotice();
    shown_ = CloseNotice();
    for (const ProgramHolder& holder : named_) {
        if (!ProgramIsRunning(holder.processId, holder.imagePath)) continue;
        if (AskProgramToClose(holder.processId) &&
            std::none_of(closed_.begin(), closed_.end(),
                         [&](const ProgramHolder& closed) { return SameProcess(closed, holder); }))
            closed_.push_back(holder);
    }
    stage_ = Stage::Asked;
}

void Companion::CloseNow() {
    if (stage_ == Stage::Noticed) AskToClose();
}

bool Companion::Postpone() {
    if (stage_ != Stage::Noticed || postpones_ == kMaxPostpones) return false;
    ++postpones_;
    deadline_ += std::max(1u, request_.minutes) * kMinuteMs;
    ShowNotice();
    return true;
}

// The run's token asks no more, whoever takes the lock with it again.
void Companion::EndRun() {
    if (!RunEnded(request_.token)) {
        endedRuns_.push_back(request_.token);
        if (endedRuns_.size() > kMaxEndedRuns) endedRuns_.pop_front();
    }
    StartClosedAgain();
}

// Only what no longer runs: a program that did not close when asked, or
// that its user started again meanwhile, is left as it is.
void Companion::StartClosedAgain() {
    for (const ProgramHolder& holder : closed_) {
        if (ProgramIsRunning(holder.processId, holder.imagePath)) continue;
        try {
            StartProgramAgain(holder);
        } catch (const RuntimeError&) {
            // Its user starts it as ever; nothing of the product depends on it.
        }
    }
    Reset();
}

void Companion::Reset() {
    if (stage_ == Stage::Noticed) display_.HideNotice();
    shown_ = CloseNotice();
    closed_.clear();
    named_.clear();
    stage_ = Stage::Idle;
}

}  // namespace sorvane
