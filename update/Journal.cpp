#include "Journal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// Opened for writing with reading shared: support may read the journal while
// the run goes on, but no second program can open it for writing.
UniqueFile OpenForWriting(const std::wstring& path, DWORD disposition) {
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}

// Tests stop the program right after a given step was recorded, as a power
// cut would, by naming the step in this variable.
void StopHereIfAsked(const std::string& stepName) {
    wchar_t wanted[64];
    const DWORD n = GetEnvironmentVariableW(L"SORVANE_TEST_STOP_AFTER_STEP", wanted, 64);
    if (n == 0 || n >= 64) return;
    if (Narrow(wanted) == stepName) TerminateProcess(GetCurrentProcess(), 99);
}

// The journal of the run going on, for a note from the window's thread when
// the session ends. Its writes and the run's are kept apart by the lock.
std::mutex openJournalLock;
HANDLE openJournal = nullptr;

void Register(HANDLE file) {
    std::lock_guard<std::mutex> lock(openJournalLock);
    openJournal = file;
}

void Unregister(HANDLE file) {
    std::lock_guard<std::mutex> lock(openJournalLock);
    if (openJournal == file) openJournal = nullptr;
}

void WriteThrough(HANDLE file, const std::string& line) {
    DWORD written = 0;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
        ThrowLastError(kJournalName);
    if (!FlushFileBuffers(file)) ThrowLastError(kJournalName);
}

}  // namespace

void RecordSessionEnd() {
    std::lock_guard<std::mutex> lock(openJournalLock);
    if (!openJournal) return;
    try {
        WriteThrough(openJournal, "step " + std::string(step::SessionEnded) + " " + Now() + "\r\n");
    } catch (const RuntimeError&) {
        // The session ends either way; the unfinished journal still tells.
    }
}

Journal::~Journal() { Close(); }

Journal::Journal(Journal&& other) noexcept : file_(std::move(other.file_)) {}

Journal& Journal::operator=(Journal&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = std::move(other.file_);
    }
    return *this;
}

void Journal::Close() {
    if (!file_) return;
    Unregister(file_.get());
    file_.reset();
}

Journal Journal::Begin(const RunPlan& plan, bool* runFolderCreated) {
    const FileSystem fs;
    if (runFolderCreated) *runFolderCreated = false;
    // Created, never taken over: the creation fails when the folder exists.
    fs.CreateFolder(plan.RunFolder);
    if (runFolderCreated) *runFolderCreated = true;
    // With its Backup folder the run folder is recognised as one from here on.
    fs.CreateFolder(plan.BackupFolder);
    const std::wstring path = fs.BuildPath(plan.RunFolder, kJournalName);
    Journal journal;
    journal.file_ = OpenForWriting(path, CREATE_NEW);
    if (!journal.file_) ThrowLastError(path);
    Register(journal.file_.get());
    journal.Append("sorvane journal 1\r\nstamp " + Narrow(plan.RunStamp) + "\r\nproduct " +
                   Narrow(plan.MorvaFolder) + "\r\npackage " + Narrow(plan.PackageName) +
                   "\r\narchive " + Narrow(plan.ArchiveZipPath) + "\r\n");
    return journal;
}

std::optional<Journal> Journal::Resume(const std::wstring& path) {
    Journal journal;
    journal.file_ = OpenForWriting(path, OPEN_EXISTING);
    if (!journal.file_) return std::nullopt;
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(journal.file_.get(), end, nullptr, FILE_END)) ThrowLastError(path);
    Register(journal.file_.get());
    return journal;
}

void Journal::Record(const std::string& stepName) {
    Append("step " + stepName + " " + Now() + "\r\n");
    StopHereIfAsked(stepName);
}

void Journal::Append(const std::string& line) {
    std::lock_guard<std::mutex> lock(openJournalLock);
    WriteThrough(file_.get(), line);
}

bool JournalState::Has(const std::string& stepName) const {
    for (const auto& s : steps)
        if (s == stepName) return true;
    return false;
}

JournalState ReadJournal(const std::wstring& path) {
    JournalState state;
    for (const std::string& line : SplitLines(ReadWholeFile(path))) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        if (key == "stamp") state.stamp = Widen(value);
        else if (key == "product") state.product = Widen(value);
        else if (key == "package") state.package = Widen(value);
        else if (key == "archive") state.archive = Widen(value);
        else if (key == "step") {
            // "finished <outcome> <date> <time>" keeps its outcome.
            std::string name = value;
            for (int fields = 0; fields < 2; ++fields) {
                const size_t last = name.rfind(' ');
                if (last == std::string::npos) break;
                name.resize(last);
            }
            state.steps.push_back(name);
        }
    }
    return state;
}

bool JournalHeld(const std::wstring& path) {
    UniqueFile file = OpenForWriting(path, OPEN_EXISTING);
    if (file) return false;
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

}  // namespace sorvane
