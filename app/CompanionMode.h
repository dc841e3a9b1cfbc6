// "sorvane.exe /sentinella /folder:<product>": the companion of this
// workstation (workstations/Companion.h) behind a hidden window that beats
// every second, with its notice; and "/avvio", its start entry for this
// user's logons.
#pragma once

#include <windows.h>

#include <string>

#include "Companion.h"

namespace sorvane {

// The start entry's name and command line for `morvaFolder` (one entry per
// product folder): "sorvane sentinella <folder>" and
// "<program>" /sentinella "/folder:<folder>".
std::wstring CompanionStartEntryName(const std::wstring& morvaFolder);
std::wstring CompanionStartCommand(const std::wstring& programPath, const std::wstring& morvaFolder);

// Runs the companion until the session ends or its window is closed;
// `writeStartEntry` ("/avvio") first writes its start entry. Returns the
// program's exit code: 0; kExitCompanionRunning when another companion of
// this user and workstation runs for the product; kExitWrongSettings for a
// workstation or user name no presence file can carry. The notice is a
// window "sorvane" naming the programs, the deadline and who asked, with
// "Chiudi ora" and "Rimanda".
int RunCompanion(const std::wstring& morvaFolder, bool writeStartEntry);

}  // namespace sorvane
