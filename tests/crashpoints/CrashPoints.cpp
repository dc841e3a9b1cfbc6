// Crash points of the test variants of the program (never in a shipped one):
// the program stops dead, as a power cut would stop it, right after a chosen
// change to the disk. Set in the environment:
//   SORVANE_TEST_STOP_AFTER_STEP=<word>  after the journal records that step
//   SORVANE_TEST_STOP_AT_CHANGE=<n>      after the nth change of this start
//   SORVANE_TEST_SESSION_END=1           the journal notes the end of the
//                                        session just before the stop
//   SORVANE_TEST_STOP_IN_FOLDER=<folder> after the first change below that
//                                        folder (the crash sweep gives the
//                                        program's scratch folder: a run
//                                        always changes it before the
//                                        product, a recovery never does, so
//                                        the stop ends a start right after
//                                        its recovery)
//   SORVANE_TEST_CHANGE_LIST=<file>      each change, one line: number, kind,
//                                        the journal's last step, the number
//                                        within that step, path; flushes too,
//                                        numbered "-"
// The changes counted are every move, copy, deletion, folder creation,
// attribute change, small-file write, journal line and program start; the
// run log's lines and flushes are not changes of the product's state.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "DiskChanges.h"
#include "Error.h"
#include "Journal.h"
#include "StartHooks.h"

namespace sorvane {

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

struct CrashPoints {
    std::string stopAfterStep;
    long long stopAtChange = 0;
    std::wstring stopInFolder;  // with its closing backslash
    bool sessionEnd = false;
    std::wstring changeList;
    long long changes = 0;
    std::string step = "start";
    long long withinStep = 0;
};

CrashPoints points;
std::recursive_mutex lock;
thread_local bool inside = false;

bool StartsWith(const std::wstring& text, const std::wstring& start) {
    return !start.empty() && text.size() >= start.size() &&
           _wcsnicmp(text.c_str(), start.c_str(), start.size()) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

const char* KindName(DiskChange kind) {
    switch (kind) {
    case DiskChange::Move: return "move";
    case DiskChange::Copy: return "copy";
    case DiskChange::Delete: return "delete";
    case DiskChange::CreateFolder: return "mkdir";
    case DiskChange::Attributes: return "attributes";
    case DiskChange::WriteFile: return "write";
    case DiskChange::AppendLine: return "journal";
    case DiskChange::Flush: return "flush";
    case DiskChange::StartProcess: return "start";
    }
    return "?";
}

// The step word of a journal line "step <word> ...", or empty.
std::string StepWord(const std::string& line) {
    if (line.rfind("step ", 0) != 0) return {};
    const size_t end = line.find(' ', 5);
    std::string word = line.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    if (word == "finished") {
        const size_t outcomeEnd = line.find(' ', end + 1);
        word += "-" + line.substr(end + 1, outcomeEnd - end - 1);
    }
    return word;
}

// A flush changes nothing and has no number of its own ("-").
void WriteChangeLine(const DiskChangeEvent& event, bool counted) {
    const std::string line = (counted ? std::to_string(points.changes) : std::string("-")) + " " +
                             KindName(event.kind) + " " +
                             points.step + " " + std::to_string(points.withinStep) + " " +
                             Narrow(event.path) + "\r\n";
    HANDLE file = CreateFileW(points.changeList.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

[[noreturn]] void Stop() {
    if (points.sessionEnd) RecordSessionEnd();
    TerminateProcess(GetCurrentProcess(), 99);
    ExitProcess(99);
}

void Observe(const DiskChangeEvent& event) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (inside) return;  // the session-end note itself
    inside = true;
    if ((event.kind == DiskChange::AppendLine || event.kind == DiskChange::WriteFile) &&
        EndsWith(event.path, L".log")) {
        inside = false;
        return;
    }
    if (event.kind == DiskChange::Flush) {
        if (!points.changeList.empty()) WriteChangeLine(event, false);
        inside = false;
        return;
    }
    ++points.changes;
    ++points.withinStep;
    bool stop = points.stopAtChange == points.changes || StartsWith(event.path, points.stopInFolder);
    if (event.kind == DiskChange::AppendLine) {
        const std::string word = StepWord(event.text);
        if (!word.empty()) {
            points.step = word;
            points.withinStep = 0;
            if (word == points.stopAfterStep) stop = true;
        }
    }
    if (!points.changeList.empty()) WriteChangeLine(event, true);
    if (stop) Stop();
    inside = false;
}

}  // namespace

void InstallStartHooks() {
    points.stopAfterStep = Narrow(Environment(L"SORVANE_TEST_STOP_AFTER_STEP"));
    points.stopAtChange = _wtoi64(Environment(L"SORVANE_TEST_STOP_AT_CHANGE").c_str());
    points.stopInFolder = Environment(L"SORVANE_TEST_STOP_IN_FOLDER");
    if (!points.stopInFolder.empty() && points.stopInFolder.back() != L'\\') points.stopInFolder += L'\\';
    points.sessionEnd = Environment(L"SORVANE_TEST_SESSION_END") == L"1";
    points.changeList = Environment(L"SORVANE_TEST_CHANGE_LIST");
    SetDiskChangeObserver(&Observe);
}

}  // namespace sorvane
