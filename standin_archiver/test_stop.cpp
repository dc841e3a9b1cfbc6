#include "standin_archiver/test_stop.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>
#include <string>

namespace standin {

namespace {

long long stopAfter = 0;
long long written = 0;

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n == 0 || n >= 1024 ? std::wstring() : std::wstring(value, n);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

DWORD ParentProcessId() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// The program first: a power cut stops both, and the program must not see
// this archiver fail and take its own error path.
[[noreturn]] void StopBoth() {
    if (const DWORD parent = ParentProcessId()) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent);
        if (process) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    TerminateProcess(GetCurrentProcess(), 99);
    ExitProcess(99);
}

}  // namespace

void ReadTestStop() {
    const std::wstring after = Environment(L"SORVANE_TEST_ARCHIVER_STOP_AFTER_FILE");
    if (after.empty()) return;
    const std::wstring only = Environment(L"SORVANE_TEST_ARCHIVER_STOP_ONLY");
    if (!only.empty() && Lower(GetCommandLineW()).find(Lower(only)) == std::wstring::npos) return;
    stopAfter = _wtoi64(after.c_str());
}

void NoteEntryWritten() {
    if (stopAfter > 0 && ++written == stopAfter) StopBoth();
}

}  // namespace standin
