#include "platform/Process.h"

#include <vector>

#include "platform/Error.h"
#include "platform/Handles.h"

namespace sorvane {

DWORD RunProcessAndWait(const std::wstring& commandLine, WORD showWindow) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showWindow;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line: hand it a copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    auto start = [&] {
        return CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info) != FALSE;
    };
    if (!start()) {
        // A start that fails with an internal error (seen under Wine, now and
        // then, for a program just copied into place) started nothing, so
        // one more try after a moment is safe.
        if (GetLastError() != ERROR_INTERNAL_ERROR) ThrowLastError(commandLine);
        Sleep(200);
        if (!start()) ThrowLastError(commandLine);
    }
    UniqueHandleNull process(info.hProcess);
    UniqueHandleNull thread(info.hThread);
    thread.reset();
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) ThrowLastError(commandLine);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) ThrowLastError(commandLine);
    return exitCode;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) ThrowLastError();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace sorvane
