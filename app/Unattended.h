// The unattended mode, for a scheduled task: no window shows and nothing is
// asked. It derives the settings as the window does, carries out a pending
// recovery first, then runs the same update; where the locked-file window
// would show it waits up to the given minutes for the held files, then gives
// up as "Rinuncia" does. A hidden top-level window receives the end of the
// session, which is refused while the update runs.
#pragma once

#include <windows.h>

#include <string>

#include "CommandLine.h"
#include "UpdateController.h"

namespace sorvane {

// Runs the update as the options say; returns the exit code.
int RunUnattended(const CommandLineOptions& options, const ProgramSettings& settings);

// Prints the usage text to the console the program was started from, if
// any, and into a log; returns kExitWrongSettings.
int ShowUsage(const std::wstring& error, const std::wstring& logPath);

}  // namespace sorvane
