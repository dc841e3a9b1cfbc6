// The computer's local time, and the one way the program writes a date and a
// time of day: year first, every field at its full width.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

SYSTEMTIME LocalNow();

// "2026-12-12 18:30:04" with the default separators; "2026-12-12_18-30-04"
// with '_' and '-' (a run stamp); milliseconds add ".123".
std::wstring FormatDateTime(const SYSTEMTIME& t, wchar_t between = L' ', wchar_t timeSeparator = L':',
                            bool milliseconds = false);

}  // namespace sorvane
