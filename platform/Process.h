// Starting a program from a command line and waiting for it.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

// Starts `commandLine` (its first item the quoted program path) with the
// given window show mode, waits for the process without a time limit and
// returns its exit code. Throws RuntimeError when the program cannot start.
// The wait is on the handle that the start itself returns, so a program that
// ends at once is still waited for and its exit code read.
DWORD RunProcessAndWait(const std::wstring& commandLine, WORD showWindow);

// The folder that holds this program's executable, without a closing backslash.
std::wstring ProgramFolder();

}  // namespace sorvane
