// The unattended mode, for a scheduled task: no window shows and nothing is
// asked. It derives the settings as the window does, carries out a pending
// recovery first, then runs the same update; where the locked-file window
// would show it waits up to the given minutes for the held files, then gives
// up as "Rinuncia" does. A hidden top-level window receives the end of the
// session, which is refused while the update runs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "EventLog.h"
#include "UpdateController.h"

namespace sorvane {

// Runs the update, the undo or the check ("/verifica") as the options say;
// returns the exit code. The outcome
// goes to the log, to the standard output (sorvane.com prints it) and, when
// `events` is given, to the event log; neither of the last two can change it.
int RunUnattended(const CommandLineOptions& options, const ProgramSettings& settings,
                  EventLog* events = nullptr);

// Prints `error` and the usage text to the standard output (StandardOutput.h)
// and into a log; returns kExitWrongSettings.
int ShowUsage(const std::wstring& error, const std::wstring& logPath);

// No place for the scratch folders (ChooseScratchFolder): `why` goes to the
// standard output, to the event log when `events` is given and to the log
// that "/log:" names; returns kExitWrongSettings, nothing having run.
int RefuseWithoutScratchFolder(const CommandLineOptions& options, const std::wstring& why, EventLog* events);

// "/?": prints the usage text, writes no log, returns 0.
int ShowHelp();

// Why the second copy of the log that "/log:" names cannot be used, or
// empty when it can. A file the program keeps for itself, which a log
// appended to it would damage, is refused before anything opens it: a name
// the program keeps at the top of a product folder (ReservedNames.h: its
// records, run folders, archives, lists and logs), or anything below such
// an entry, in any folder that holds "Morva2000" (under whatever letter
// maps it); the same names, the scratch folders and the archiver in the
// program's folder and in its scratch folder (`programFolders`). The name
// is compared as the file system finds it (its long name, without the
// dots and blanks Windows drops at its end). Otherwise the file is opened
// as the log opens it, made when it is not there yet: one that cannot be
// written (its folder missing or refusing files) is refused too.
std::optional<std::wstring> LogCopyProblem(const std::wstring& path, const std::vector<std::wstring>& programFolders);

}  // namespace sorvane
