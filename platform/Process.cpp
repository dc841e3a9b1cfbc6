#include "Process.h"

#include "DiskChanges.h"

#include <vector>

#include "Error.h"

namespace sorvane {

namespace {

// The job that every tied child joins. Its handle is never closed by the
// program: the system closes it when the process ends, and that kills what
// is still running in it.
HANDLE ProgramJob() {
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h) return h;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // Breaking away is allowed only to a child started to outlive us.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return h;
    }();
    return job;
}

bool programInJob = false;

}  // namespace

bool TieChildrenToThisProgram() {
    const HANDLE job = ProgramJob();
    programInJob = job && AssignProcessToJobObject(job, GetCurrentProcess());
    return programInJob;
}

UniqueHandleNull StartProcess(const std::wstring& commandLine, const StartOptions& options) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = options.showWindow;
    const BOOL inherit = options.standardOutput != nullptr;
    if (inherit) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = options.standardOutput;
        startup.hStdError = options.standardOutput;
    }
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line: hand it a copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    // A child of a program that is itself in the job joins it at its
    // creation; otherwise it is created suspended and joined before it runs.
    const bool joinByHand = options.endWithThisProgram && !programInJob;
    DWORD flags = joinByHand ? CREATE_SUSPENDED : 0;
    if (options.outliveThisProgram) flags |= CREATE_BREAKAWAY_FROM_JOB;
    const wchar_t* directory =
        options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str();
    auto start = [&] {
        return CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, inherit, flags, nullptr,
                              directory, &startup, &info) != FALSE;
    };
    bool started = start();
    if (!started && options.outliveThisProgram && GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that is not ours allows no breaking away.
        flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        started = start();
    }
    if (!started) {
        // A start that fails with an internal error (seen under Wine, now and
        // then, for a program just copied into place) started nothing, so
        // one more try after a moment is safe.
        if (GetLastError() != ERROR_INTERNAL_ERROR) ThrowLastError(commandLine);
        Sleep(200);
        if (!start()) ThrowLastError(commandLine);
    }
    UniqueHandleNull process(info.hProcess);
    UniqueHandleNull thread(info.hThread);
    // A started program may change the disk on our behalf (the archiver).
    NoteDiskChange(DiskChange::StartProcess, commandLine);
    if (joinByHand) {
        // Joined before it runs a single instruction, so nothing it starts
        // escapes the job. A program that is itself in a job that forbids
        // this still runs its child, only untied.
        if (HANDLE job = ProgramJob()) AssignProcessToJobObject(job, process.get());
        ResumeThread(thread.get());
    }
    return process;
}

DWORD RunProcessAndWait(const std::wstring& commandLine, WORD showWindow,
                         const std::wstring& currentDirectory) {
    StartOptions options;
    options.showWindow = showWindow;
    options.currentDirectory = currentDirectory;
    options.endWithThisProgram = true;
    const UniqueHandleNull process = StartProcess(commandLine, options);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) ThrowLastError(commandLine);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) ThrowLastError(commandLine);
    return exitCode;
}

DWORD RunProcessCapturingOutput(const std::wstring& commandLine, std::string& output) {
    UniqueHandleNull reading, writing;
    {
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) ThrowLastError(commandLine);
        reading.reset(readEnd);
        writing.reset(writeEnd);
    }
    // Only the child's end is inherited.
    if (!SetHandleInformation(reading.get(), HANDLE_FLAG_INHERIT, 0)) ThrowLastError(commandLine);
    StartOptions options;
    options.standardOutput = writing.get();
    const UniqueHandleNull process = StartProcess(commandLine, options);
    // Ours closed, the pipe ends when the child's end closes with it.
    writing.reset();
    char piece[4096];
    DWORD read = 0;
    while (ReadFile(reading.get(), piece, sizeof piece, &read, nullptr) && read > 0) output.append(piece, read);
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

std::wstring EnvironmentVariable(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // the size asked for, its closing null included
    }
}

}  // namespace sorvane
