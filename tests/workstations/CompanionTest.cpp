// The companions as they run: real "sorvane.exe /sentinella" processes in
// this Wine prefix, each with its own workstation, user and tag (the test
// build's environment), and holder programs in the product folder whose
// command lines carry the tag of the workstation they belong to.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Companion.h"
#include "CompanionChannel.h"
#include "CompanionMode.h"
#include "CommandLine.h"
#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "ProgramHolders.h"
#include "Text.h"
#include "RunLock.h"
#include "TextFile.h"
#include "UserStartEntry.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr DWORD kGenerous = 20000;
// The notice's minute of the real companions here, shortened by test
// equipment (SORVANE_TEST_AVVISO_SECONDI); the minute itself is checked
// on a companion of this process.
constexpr DWORD kNoticeSeconds = 3;

// Sets environment variables of this process while it lives (a child
// started meanwhile inherits them).
class Environment {
public:
    explicit Environment(std::vector<std::pair<std::wstring, std::wstring>> values) : values_(std::move(values)) {
        for (const auto& [name, value] : values_) SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    ~Environment() {
        for (const auto& [name, value] : values_) SetEnvironmentVariableW(name.c_str(), nullptr);
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> values_;
};

BOOL CALLBACK FindHidden(HWND hwnd, LPARAM param) {
    auto search = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (pid != search->first || lstrcmpW(cls, L"sorvane-sentinella") != 0) return TRUE;
    search->second = hwnd;
    return FALSE;
}

// One "sorvane.exe /sentinella" of a simulated workstation.
class CompanionProcess {
public:
    CompanionProcess(const std::wstring& product, const std::wstring& workstation, const std::wstring& user,
                     const std::wstring& tag, const std::wstring& switches = L"/sentinella") {
        Environment identity({{L"SORVANE_TEST_POSTAZIONE", workstation},
                              {L"SORVANE_TEST_UTENTE", user},
                              {L"SORVANE_TEST_TAG", tag},
                              {L"SORVANE_TEST_AVVISO_SECONDI", std::to_wstring(kNoticeSeconds)}});
        process_ = StartProcess(L"\"" + TestBinFolder() + L"\\sorvane.exe\" " + switches + L" \"/folder:" + product +
                                L"\"");
        presence_ = WorkstationsFolder(product) + L"\\" + *CompanionFileStem(workstation, user) + kPresenceExtension;
    }
    ~CompanionProcess() { Kill(); }

    DWORD Pid() const { return GetProcessId(process_.get()); }
    const std::wstring& PresencePath() const { return presence_; }
    bool Present(DWORD timeoutMs = kGenerous) const {
        return WaitUntil([&] { return IsHeldForWriting(presence_); }, timeoutMs);
    }
    bool Ended(DWORD timeoutMs) const { return WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    // As the session's end or a user would: its window is closed.
    void Close() {
        std::pair<DWORD, HWND> search{Pid(), nullptr};
        EnumWindows(FindHidden, reinterpret_cast<LPARAM>(&search));
        if (search.second) PostMessageW(search.second, WM_CLOSE, 0, 0);
    }
    void Kill() {
        if (process_ && !Ended(0)) {
            TerminateProcess(process_.get(), 9);
            Ended(kGenerous);
        }
    }
    HWND Notice() const { return FindProcessWindow(Pid(), L"sorvane", L"sorvane-avviso"); }

private:
    UniqueHandleNull process_;
    std::wstring presence_;
};

// What a companion of this process showed.
struct RecordedNotice : NoticeDisplay {
    void ShowNotice(const CloseNotice& notice) override { shown.push_back(notice); }
    void HideNotice() override { ++hidden; }
    std::vector<CloseNotice> shown;
    int hidden = 0;
};

// The holder programs, every one started from the product folder under its
// own name, and whatever the companions start again, ended with the test.
class CompanionTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem files;
        files.CreateFolder(product.Path() + L"\\Morva2000");
    }
    void TearDown() override { EndPrograms(); }

    void EndPrograms() {
        for (const ProgramHolder& holder : ProgramsRunningFrom(product.Path())) {
            UniqueHandleNull process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, holder.processId));
            if (!process) continue;
            TerminateProcess(process.get(), 9);
            WaitForSingleObject(process.get(), kGenerous);
        }
    }

    // `<name>.exe <file> <how> <tag>`, holding Morva2000\<file>.
    DWORD StartHolder(const std::wstring& name, const std::wstring& file, const std::wstring& how,
                      const std::wstring& tag) {
        const std::wstring program = product.Path() + L"\\" + name;
        if (!IsFile(program)) FileSystem().CopyFile(TestBinFolder() + L"\\holdprogram.exe", program);
        const std::wstring held = product.Path() + L"\\Morva2000\\" + file;
        if (!IsFile(held)) WriteFileBytes(held, "dati");
        UniqueHandleNull process = StartProcess(L"\"" + program + L"\" \"" + held + L"\" " + how + L" " + tag);
        const DWORD pid = GetProcessId(process.get());
        EXPECT_TRUE(WaitUntil([&] { return Held(file); }, kGenerous)) << name;
        // Asked to close through its window: it has one once it shows.
        const std::wstring caption = L"holdprogram " + how.substr(0, how.find(L' '));
        EXPECT_TRUE(WaitUntil([&] { return FindProcessWindow(pid, caption) != nullptr; }, kGenerous)) << name;
        return pid;
    }
    bool Held(const std::wstring& file) const {
        const DWORD code = TryOpenForLockTest(product.Path() + L"\\Morva2000\\" + file);
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    }
    std::vector<ProgramHolder> Running(const std::wstring& name) const {
        std::vector<ProgramHolder> found;
        for (const ProgramHolder& holder : ProgramsRunningFrom(product.Path()))
            if (NamesEqualIgnoringCase(holder.program, name)) found.push_back(holder);
        return found;
    }
    const WorkstationHolders* Answer(const CompanionsView& view, const std::wstring& workstation) const {
        for (const WorkstationHolders& answer : view.answered)
            if (answer.workstation == workstation) return &answer;
        return nullptr;
    }
    static std::string Seen(const CompanionsView& view) {
        std::wstring text;
        for (const WorkstationHolders& answer : view.answered) {
            text += answer.workstation + L":";
            for (const ProgramHolder& holder : answer.holders) text += L" " + holder.program;
            text += L"; ";
        }
        for (const std::wstring& name : view.waiting) text += L"waiting " + name + L"; ";
        for (const std::wstring& name : view.notRunning) text += L"gone " + name + L"; ";
        return Narrow(text);
    }
    static bool Names(const std::vector<std::wstring>& list, const std::wstring& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    }

    TempDir product{L"prodotto"};
    CompanionChannel channel{product.Path()};
};

}  // namespace

// Each companion answers with its own workstation's holders; one killed is
// named as not running and holds nothing; a second companion of the same
// user and workstation ends at once.
TEST_F(CompanionTest, EachWorkstationNamesItsOwnHoldersAndAStaleOneIsNotRunning) {
    StartHolder(L"Contab.exe", L"contab.dat", L"stays", L"POSTAZIONE-A");
    StartHolder(L"Magazzino.exe", L"magazzino.dat", L"stays", L"POSTAZIONE-B");
    CompanionProcess a(product.Path(), L"PC-A", L"mario", L"POSTAZIONE-A");
    CompanionProcess b(product.Path(), L"PC-B", L"luisa", L"POSTAZIONE-B");
    ASSERT_TRUE(a.Present());
    ASSERT_TRUE(b.Present());

    CompanionProcess again(product.Path(), L"pc-a", L"MARIO", L"POSTAZIONE-A");
    ASSERT_TRUE(again.Ended(kGenerous));
    EXPECT_EQ(again.ExitCode(), static_cast<DWORD>(kExitCompanionRunning));
    EXPECT_TRUE(IsHeldForWriting(a.PresencePath()));

    channel.Ask({L"Morva2000\\contab.dat", L"Morva2000\\magazzino.dat"});
    CompanionsView view;
    ASSERT_TRUE(WaitUntil([&] { return (view = channel.Look()).answered.size() == 2; }, kGenerous));
    ASSERT_TRUE(Answer(view, L"PC-A"));
    ASSERT_EQ(Answer(view, L"PC-A")->holders.size(), 1u);
    EXPECT_EQ(Answer(view, L"PC-A")->holders[0].program, L"Contab.exe");
    EXPECT_EQ(Answer(view, L"PC-A")->user, L"mario");
    ASSERT_EQ(Answer(view, L"PC-B")->holders.size(), 1u);
    EXPECT_EQ(Answer(view, L"PC-B")->holders[0].program, L"Magazzino.exe");

    b.Kill();
    view = channel.Look();
    EXPECT_TRUE(Names(view.notRunning, L"PC-B"));
    EXPECT_FALSE(Answer(view, L"PC-B"));
    EXPECT_FALSE(Names(view.waiting, L"PC-B"));
    EXPECT_TRUE(Answer(view, L"PC-A"));

    // A new question is waited for until answered.
    channel.Ask({L"Morva2000\\contab.dat"});
    EXPECT_TRUE(Names(channel.Look().waiting, L"PC-A"));
    EXPECT_TRUE(WaitUntil([&] { return Answer(channel.Look(), L"PC-A") != nullptr; }, kGenerous));

    // Its orderly end takes its presence away.
    a.Close();
    ASSERT_TRUE(a.Ended(kGenerous));
    EXPECT_FALSE(IsFile(a.PresencePath()));
}

// Nobody without the run's lock makes a program close: a request with no
// run holding the lock, or with another token than the lock's, is ignored.
TEST_F(CompanionTest, ACloseRequestWithoutTheLocksTokenIsIgnored) {
    const DWORD holder = StartHolder(L"Contab.exe", L"contab.dat", L"closes", L"POSTAZIONE-A");
    CompanionProcess a(product.Path(), L"PC-A", L"mario", L"POSTAZIONE-A");
    ASSERT_TRUE(a.Present());
    channel.Ask({L"Morva2000\\contab.dat"});
    ASSERT_TRUE(WaitUntil([&] { return Answer(channel.Look(), L"PC-A") != nullptr; }, kGenerous));

    channel.RequestClose(NewRandomToken(), 0);  // no run holds the lock
    Sleep(4 * Companion::kHeartbeatMs);
    EXPECT_TRUE(ProgramIsRunning(holder, L""));
    EXPECT_FALSE(a.Notice());

    const LockNote note{product.Path(), NewRandomToken()};
    std::optional<RunLock> lock = RunLock::Take(ProductLockPath(product.Path()), note);
    ASSERT_TRUE(lock);
    channel.RequestClose(NewRandomToken(), 0);  // another token than the lock's
    Sleep(4 * Companion::kHeartbeatMs);
    EXPECT_TRUE(ProgramIsRunning(holder, L""));
    EXPECT_FALSE(a.Notice());
    EXPECT_TRUE(Held(L"contab.dat"));
}

// With the run's token the notice names the programs; "Chiudi ora" asks
// them to close; the one that closes and the one that saves first are
// gone, the one that stays is still named; once the run has let the lock
// go, exactly the closed ones run again, with their command lines.
TEST_F(CompanionTest, WithTheRunsTokenTheHoldersCloseAndRunAgainAfterTheRun) {
    StartHolder(L"Contab.exe", L"contab.dat", L"closes", L"POSTAZIONE-A");
    StartHolder(L"Magazzino.exe", L"magazzino.dat", L"saves 2", L"POSTAZIONE-A");
    const DWORD stays = StartHolder(L"Paghe.exe", L"paghe.dat", L"stays", L"POSTAZIONE-A");
    const DWORD other = StartHolder(L"Cassa.exe", L"cassa.dat", L"closes", L"POSTAZIONE-B");
    CompanionProcess a(product.Path(), L"PC-A", L"mario", L"POSTAZIONE-A");
    ASSERT_TRUE(a.Present());

    const LockNote note{product.Path(), NewRandomToken()};
    std::optional<RunLock> lock = RunLock::Take(ProductLockPath(product.Path()), note);
    ASSERT_TRUE(lock);
    channel.Ask({L"Morva2000\\contab.dat", L"Morva2000\\magazzino.dat", L"Morva2000\\paghe.dat",
                 L"Morva2000\\cassa.dat"});
    ASSERT_TRUE(WaitUntil([&] { return Answer(channel.Look(), L"PC-A") != nullptr; }, kGenerous));
    const std::vector<ProgramHolder> before = Running(L"Contab.exe");
    ASSERT_EQ(before.size(), 1u);

    channel.RequestClose(note.token, 5);
    HWND notice = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (notice = a.Notice()) != nullptr; }, kGenerous));
    const std::wstring text = TextOf(FindControl(notice, 100));
    for (const wchar_t* name : {L"Contab.exe", L"Magazzino.exe", L"Paghe.exe"})
        EXPECT_NE(text.find(name), std::wstring::npos) << name;
    EXPECT_EQ(text.find(L"Cassa.exe"), std::wstring::npos);  // another workstation's
    EXPECT_NE(text.find(L"5 minuti"), std::wstring::npos);
    const CompanionIdentity self = ThisWorkstationIdentity();  // the updater's, as the channel names it
    EXPECT_NE(text.find(L"Richiesta da: " + self.workstation + L", " + self.user), std::wstring::npos) << Narrow(text);
    Press(FindControl(notice, 101));  // "Chiudi ora"
    EXPECT_TRUE(WaitUntil([&] { return !Held(L"contab.dat") && !Held(L"magazzino.dat"); }, kGenerous));
    EXPECT_TRUE(ProgramIsRunning(stays, L""));
    EXPECT_TRUE(ProgramIsRunning(other, L""));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const CompanionsView view = channel.Look();
            const WorkstationHolders* answer = Answer(view, L"PC-A");
            return answer && answer->holders.size() == 1 && answer->holders[0].program == L"Paghe.exe";
        },
        kGenerous))
        << Seen(channel.Look());

    lock.reset();
    channel.Withdraw();
    ASSERT_TRUE(WaitUntil([&] { return Held(L"contab.dat") && Held(L"magazzino.dat"); }, kGenerous));
    const std::vector<ProgramHolder> after = Running(L"Contab.exe");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].processId, before[0].processId);
    EXPECT_EQ(Running(L"Paghe.exe").size(), 1u);  // never closed, never started twice
    EXPECT_EQ(Running(L"Magazzino.exe").size(), 1u);
    EXPECT_EQ(Running(L"Cassa.exe").size(), 1u);
}

// The deadline is this companion's own: counted from when it saw the
// request, postponed twice at most, and at the deadline the program is
// asked to close without a click.
TEST_F(CompanionTest, TheDeadlineCountsFromTheRequestAndMovesTwiceAtMost) {
    RecordedNotice display;
    std::uint64_t now = 1000;
    const DWORD holder = StartHolder(L"Contab.exe", L"contab.dat", L"closes", L"POSTAZIONE-C");
    Companion companion(product.Path(), {L"PC-C", L"anna", L"POSTAZIONE-C"}, display, [&] { return now; });
    ASSERT_TRUE(companion.Heartbeat());
    ASSERT_TRUE(companion.PresenceHeld());

    const LockNote note{product.Path(), NewRandomToken()};
    std::optional<RunLock> lock = RunLock::Take(ProductLockPath(product.Path()), note);
    channel.Ask({L"Morva2000\\contab.dat"});
    channel.RequestClose(note.token, 3);
    companion.Heartbeat();
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_EQ(display.shown[0].programs, std::vector<std::wstring>{L"Contab.exe"});
    EXPECT_EQ(display.shown[0].minutesLeft, 3u);
    EXPECT_EQ(display.shown[0].postponesLeft, Companion::kMaxPostpones);

    EXPECT_TRUE(companion.Postpone());
    EXPECT_TRUE(companion.Postpone());
    EXPECT_FALSE(companion.Postpone());
    EXPECT_EQ(display.shown.back().minutesLeft, 9u);
    EXPECT_EQ(display.shown.back().postponesLeft, 0u);

    now += 9 * 60 * 1000 - 1;
    companion.Heartbeat();
    EXPECT_TRUE(ProgramIsRunning(holder, L""));
    now += 1;
    // A beat whose step met a file in use (Wine, now and then) leaves it to
    // the next one; the clock stands still meanwhile.
    for (int beat = 0; beat < 5 && display.hidden == 0; ++beat) companion.Heartbeat();
    EXPECT_EQ(display.hidden, 1);
    ASSERT_EQ(companion.Closed().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !ProgramIsRunning(holder, L""); }, kGenerous));

    lock.reset();
    companion.Heartbeat();
    EXPECT_TRUE(companion.Closed().empty());
    EXPECT_TRUE(WaitUntil([&] { return Held(L"contab.dat"); }, kGenerous));
}

// The notice's minute is a minute: "minuti 0" asks nothing to close before
// it is over; a later request of the same run neither shortens nor
// restarts the countdown, and nothing closes twice; once the run has let
// the lock go, its token asks no more, whoever takes the lock with it.
TEST_F(CompanionTest, MinutiZeroWaitsTheNoticesMinuteOnceARunAndNeverAfterIt) {
    EXPECT_EQ(NoticeMilliseconds(), 60u * 1000);
    RecordedNotice display;
    std::uint64_t now = 1000;
    const DWORD contab = StartHolder(L"Contab.exe", L"contab.dat", L"closes", L"POSTAZIONE-C");
    Companion companion(product.Path(), {L"PC-C", L"anna", L"POSTAZIONE-C"}, display, [&] { return now; });
    ASSERT_TRUE(companion.Heartbeat());

    const LockNote note{product.Path(), NewRandomToken()};
    std::optional<RunLock> lock = RunLock::Take(ProductLockPath(product.Path()), note);
    ASSERT_TRUE(lock);
    channel.Ask({L"Morva2000\\contab.dat"});
    channel.RequestClose(note.token, 0);
    companion.Heartbeat();
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_EQ(display.shown[0].minutesLeft, 1u);
    now += 30 * 1000;
    channel.RequestClose(note.token, 0);  // asked again: no sooner
    companion.Heartbeat();
    now += 30 * 1000 - 1;
    channel.RequestClose(note.token, 5);  // nor later
    companion.Heartbeat();
    EXPECT_EQ(display.hidden, 0);
    EXPECT_TRUE(companion.Closed().empty());
    EXPECT_TRUE(ProgramIsRunning(contab, L""));
    now += 1;
    for (int beat = 0; beat < 5 && display.hidden == 0; ++beat) companion.Heartbeat();
    EXPECT_EQ(display.hidden, 1);
    ASSERT_EQ(companion.Closed().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !ProgramIsRunning(contab, L""); }, kGenerous));
    const std::size_t shown = display.shown.size();

    // Asked again later in the run, a program started since named too.
    const DWORD magazzino = StartHolder(L"Magazzino.exe", L"magazzino.dat", L"closes", L"POSTAZIONE-C");
    channel.Ask({L"Morva2000\\contab.dat", L"Morva2000\\magazzino.dat"});
    channel.RequestClose(note.token, 0);
    for (int beat = 0; beat < 3; ++beat, now += 10 * 60 * 1000) companion.Heartbeat();
    EXPECT_EQ(display.shown.size(), shown);
    EXPECT_EQ(companion.Closed().size(), 1u);
    EXPECT_TRUE(ProgramIsRunning(magazzino, L""));

    lock.reset();
    companion.Heartbeat();
    EXPECT_TRUE(companion.Closed().empty());
    ASSERT_TRUE(WaitUntil([&] { return Held(L"contab.dat"); }, kGenerous));

    lock = RunLock::Take(ProductLockPath(product.Path()), note);
    ASSERT_TRUE(lock);
    channel.RequestClose(note.token, 0);
    for (int beat = 0; beat < 3; ++beat, now += 10 * 60 * 1000) companion.Heartbeat();
    EXPECT_EQ(display.shown.size(), shown);
    EXPECT_TRUE(ProgramIsRunning(magazzino, L""));
    EXPECT_EQ(Running(L"Contab.exe").size(), 1u);
}

// Whoever holds the lock asks as a run does: a share user with a token of
// their own and names of their choice, or the run itself; "minuti 0"
// either way. A real companion shows the notice first, naming who asked,
// and nothing closes before its minute is over, although asked again
// meanwhile; the program is asked once, runs again once the lock is let
// go, and the request replayed under the lock taken again with the same
// token, as it was or anew, closes nothing.
TEST_F(CompanionTest, AnyRequestShowsTheNoticeForItsMinuteOnceARunAndNeverAfterIt) {
    const CompanionIdentity self = ThisWorkstationIdentity();
    const struct {
        const char* what;
        bool forged;  // written by hand, not through the updater's channel
        std::wstring askedBy;
    } rows[] = {
        {"a share user's, under a lock of their own", true, L"PC-DIREZIONE, admin"},
        {"the run's", false, self.workstation + L", " + self.user},
    };
    CompanionProcess a(product.Path(), L"PC-A", L"mario", L"POSTAZIONE-A");
    ASSERT_TRUE(a.Present());
    const std::wstring request = WorkstationsFolder(product.Path()) + L"\\" + kCloseRequestFileName;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const DWORD holder = StartHolder(L"Contab.exe", L"contab.dat", L"closes", L"POSTAZIONE-A");
        const LockNote note{product.Path(), NewRandomToken()};
        std::optional<RunLock> lock = RunLock::Take(ProductLockPath(product.Path()), note);
        ASSERT_TRUE(lock);
        channel.Ask({L"Morva2000\\contab.dat"});
        const auto ask = [&] {
            if (row.forged)
                WriteCloseRequest(request, CloseRequest{NewRandomToken(), note.token, 0, L"PC-DIREZIONE", L"admin"});
            else
                channel.RequestClose(note.token, 0);
        };
        ask();
        HWND notice = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (notice = a.Notice()) != nullptr; }, kGenerous));
        const ULONGLONG shown = GetTickCount64();
        const std::wstring text = TextOf(FindControl(notice, 100));
        EXPECT_NE(text.find(L"Richiesta da: " + row.askedBy), std::wstring::npos) << Narrow(text);
        EXPECT_TRUE(ProgramIsRunning(holder, L""));
        const std::string first = ReadFileBytes(request);
        ask();
        ASSERT_TRUE(WaitUntil([&] { return !ProgramIsRunning(holder, L""); }, kGenerous));
        // Less a beat: the notice shows within the beat that starts the count.
        EXPECT_GE(GetTickCount64() - shown, (kNoticeSeconds - 1) * 1000u);

        lock.reset();
        ASSERT_TRUE(WaitUntil([&] { return Held(L"contab.dat"); }, kGenerous));
        const std::vector<ProgramHolder> again = Running(L"Contab.exe");
        ASSERT_EQ(again.size(), 1u);

        lock = RunLock::Take(ProductLockPath(product.Path()), note);
        ASSERT_TRUE(lock);
        WriteFileBytes(request, first);
        Sleep(2 * Companion::kHeartbeatMs);
        ask();
        Sleep((kNoticeSeconds + 1) * 1000);
        EXPECT_FALSE(a.Notice());
        EXPECT_TRUE(ProgramIsRunning(again[0].processId, L""));
        EXPECT_EQ(Running(L"Contab.exe").size(), 1u);
        lock.reset();
        channel.Withdraw();
        EndPrograms();
    }
}

// "/avvio" writes this user's start entry for the product folder and runs
// the companion.
TEST_F(CompanionTest, AvvioWritesTheStartEntryAndRunsTheCompanion) {
    const std::wstring name = CompanionStartEntryName(product.Path());
    RemoveUserStartEntry(name);
    CompanionProcess a(product.Path(), L"PC-A", L"mario", L"POSTAZIONE-A", L"/avvio");
    EXPECT_TRUE(a.Present());
    const std::optional<std::wstring> entry = ReadUserStartEntry(name);
    ASSERT_TRUE(entry);
    const std::wstring arguments = L"\" /sentinella \"/folder:" + product.Path() + L"\"";
    EXPECT_EQ(entry->substr(entry->size() - std::min(entry->size(), arguments.size())), arguments);
    EXPECT_NE(Lower(*entry).find(L"sorvane.exe"), std::wstring::npos);
    RemoveUserStartEntry(name);
    EXPECT_EQ(CompanionStartCommand(L"C:\\sorvane\\sorvane.exe", L"Q:\\"),
              L"\"C:\\sorvane\\sorvane.exe\" /sentinella \"/folder:Q:\\\\\"");
}
