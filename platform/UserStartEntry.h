// A program started at each logon of the current user: a value under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, which a standard user
// may write for themself (no administrator rights).
#pragma once

#include <optional>
#include <string>

namespace sorvane {

// Writes (or replaces) the value `name` with `commandLine`. Throws
// RuntimeError when the registry refuses it.
void SetUserStartEntry(const std::wstring& name, const std::wstring& commandLine);
// The value's command line; empty when there is none.
std::optional<std::wstring> ReadUserStartEntry(const std::wstring& name);
// Removes the value, if any.
void RemoveUserStartEntry(const std::wstring& name);

}  // namespace sorvane
