/*
 * Turns Win32 error codes into exceptions that carry both the code and the system's message text,
 * and converts text between UTF-8 and UTF-16. ThrowLastError captures GetLastError and hands it to
 * ThrowError. ThrowError looks the text up through SystemMessage, appends the caller's context and
 * throws a RuntimeError. The exception keeps the wide description for Text() and a narrowed
 * "<code> <text>" copy for what().
 */
#include "Error.h"

#include <wininet.h>

namespace sorvane {

namespace {

// what() needs narrow text, so the wide description is converted to UTF-8; code 5 with "Access
// denied" gives "5 Access denied".
std::string NarrowForWhat(DWORD code, const std::wstring& description) {
    return std::to_string(code) + " " + Narrow(description);
}

}  // namespace

// The base class is built before the members, so NarrowForWhat reads `description` before it is
// moved into description_.
RuntimeError::RuntimeError(DWORD code, std::wstring description)
    : std::runtime_error(NarrowForWhat(code, description)),
      code_(code),
      description_(std::move(description)) {}

std::wstring RuntimeError::Text() const {
    return std::to_wstring(code_) + L" " + description_;
}

std::wstring SystemMessage(DWORD code) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                  FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE source = nullptr;
    // Only codes in WinINet's range are looked up in that module; every other code uses the system
    // table alone.
    if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
        // The texts live in wininet.dll, which the program itself need not load.
        static const HMODULE wininet = LoadLibraryExW(
            L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The static is loaded once per process, as data only, and kept. When the load fails,
        // source stays null and the lookup falls back to the system table.
        source = wininet;
        if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text and stores its pointer through &buffer,
    // hence the cast. Language 0 lets the system choose, and the returned length excludes the
    // terminating null.
    DWORD length = FormatMessageW(flags, source, code, 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    // Trims line breaks, blanks and dots so that an appended ": what" reads on one line: "Access
    // is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                             text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // A code with no system text still yields a text that contains the number, so the result is
    // never empty.
    if (text.empty()) text = L"Errore di sistema " + std::to_wstring(code);
    return text;
}

void ThrowError(DWORD code, const std::wstring& what) {
    std::wstring text = SystemMessage(code);
    if (!what.empty()) text += L": " + what;
    throw RuntimeError(code, text);
}

void ThrowLastError(const std::wstring& what) {
    // Read first, before any other call can overwrite the thread's last error.
    DWORD code = GetLastError();
    ThrowError(code, what);
}

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call, with no output buffer, returns the needed UTF-16 length. The explicit input
    // size means no terminator is counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

}  // namespace sorvane
