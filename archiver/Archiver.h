// The archiver's two command lines and its start. The program never reads or
// writes an archive itself: it starts WinRAR.exe from its own folder with
// these lines and judges the outcome by the exit code and what lies on disk.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

// "{archiver}" x "{archive}" *.* "{folder}\"
// Every entry, with its stored relative path, lands below `folder`; the
// closing backslash makes the archiver take the destination as a folder.
std::wstring ExtractionCommandLine(const std::wstring& archiver, const std::wstring& archive,
                                   const std::wstring& folder);

// "{archiver}" a -r "{archive}" "{drive}"
// A bare drive ("D:") stands for that drive's current directory, so the
// archiver is started with the folder to archive as its current directory.
std::wstring AddCommandLine(const std::wstring& archiver, const std::wstring& archive,
                            const std::wstring& drive);

// Starts the archiver's command line minimized, as the operator has always
// seen it, tied to this program so that it never outlives an interrupted
// run, and waits for it to end; returns its exit code. `currentDirectory`
// (empty: this program's) is the archiver's own current directory.
DWORD RunArchiver(const std::wstring& commandLine, const std::wstring& currentDirectory = L"");

// A failed extraction's reason for the status line and the log: the
// archiver's exit code, "codice di uscita di WinRAR: 3".
std::wstring ArchiverExitText(DWORD exitCode);

}  // namespace sorvane
