// The archiver's place and its two command lines. The program never reads or
// writes an archive itself: it starts WinRAR.exe from its own folder with
// these lines and judges the outcome by the exit code and what lies on disk.
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace sorvane {

// WinRAR.exe in the program's folder.
std::wstring ArchiverPath(const FileSystem& fso, const std::wstring& appFolder);

// "{archiver}" x "{archive}" *.* "{folder}\"
// Every entry, with its stored relative path, lands below `folder`; the
// closing backslash makes the archiver take the destination as a folder.
std::wstring ExtractionCommandLine(const std::wstring& archiver, const std::wstring& archive,
                                   const std::wstring& folder);

// "{archiver}" a -r "{archive}" "{drive}"
// A bare drive ("D:") stands for that drive's current directory, so the
// caller makes the folder to archive current before starting it.
std::wstring AddCommandLine(const std::wstring& archiver, const std::wstring& archive,
                            const std::wstring& drive);

}  // namespace sorvane
