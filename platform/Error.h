// The one error type of the platform layer: a failed Win32 call, carrying the
// system's error code and its message text. The phases see these as run-time
// errors; the update procedure shows them to the operator as
// "<number> <description>".
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace sorvane {

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(DWORD code, std::wstring description);

    DWORD Number() const { return code_; }
    const std::wstring& Description() const { return description_; }
    // "<number> <description>", as the message boxes show it.
    std::wstring Text() const;

private:
    DWORD code_;
    std::wstring description_;
};

// The system's text for an error code, trailing line breaks trimmed. Codes
// 12000-12175 are WinINet's, whose numbers the program still shows for some
// network failures: their texts come from wininet.dll.
std::wstring SystemMessage(DWORD code);

// Throws a RuntimeError for `code`; `what` (say the path or operation) is
// appended to the system's text so the operator can see which file failed.
[[noreturn]] void ThrowError(DWORD code, const std::wstring& what = L"");

// Reads GetLastError() at once and throws it.
[[noreturn]] void ThrowLastError(const std::wstring& what = L"");

// UTF-8 <-> UTF-16 for the few places that meet narrow text.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

}  // namespace sorvane
