// Starting programs: the one place that calls CreateProcessW.
#pragma once

#include <windows.h>

#include <string>

#include "Handles.h"

namespace sorvane {

struct StartOptions {
    WORD showWindow = SW_SHOWNORMAL;
    // Empty: the caller's current directory.
    std::wstring currentDirectory;
    // The child ends when this program ends, however it ends (a job object
    // that kills its processes when its last handle closes).
    bool endWithThisProgram = false;
    // The child goes on when this program ends, even though this program is
    // in its job (TieChildrenToThisProgram): a user's program started again
    // is the user's, not ours. Where the system refuses that (a job of
    // someone else's), the child starts in the job all the same.
    bool outliveThisProgram = false;
    // Given: the child's standard output and error (an inheritable handle,
    // the only one the child inherits from a program that makes no other).
    HANDLE standardOutput = nullptr;
};

// Puts this program into a job that ends every process in it when the
// program ends, however it ends; every program it starts from then on is in
// that job from its first instruction. False when the system refused (this
// program already runs in a job that allows no other): children are then
// tied one by one as they start.
bool TieChildrenToThisProgram();

// Starts `commandLine` (its first item the quoted program path) and returns
// its process handle. Throws RuntimeError when the program cannot start.
UniqueHandleNull StartProcess(const std::wstring& commandLine, const StartOptions& options = {});

// Starts `commandLine` with the given window show mode, tied to this program
// (it cannot outlive it), waits for it without a time limit and returns its
// exit code. The wait is on the handle that the start itself returns, so a
// program that ends at once is still waited for and its exit code read.
// `currentDirectory` (empty: this program's) is the child's own.
DWORD RunProcessAndWait(const std::wstring& commandLine, WORD showWindow,
                        const std::wstring& currentDirectory = L"");

// Starts `commandLine` with a pipe as its standard output and error, takes
// everything it writes there into `output` until it ends, and returns its
// exit code. The child is not tied to this program: it goes on to its own
// end should this one be stopped. Throws RuntimeError when it cannot start.
DWORD RunProcessCapturingOutput(const std::wstring& commandLine, std::string& output);

// The folder that holds this program's executable, without a closing backslash.
std::wstring ProgramFolder();

// The value of this program's environment variable `name`; empty when it is
// not set.
std::wstring EnvironmentVariable(const wchar_t* name);

}  // namespace sorvane
