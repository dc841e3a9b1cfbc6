#include "StandardOutput.h"

#include <windows.h>

#include "Error.h"
#include "Handles.h"

namespace sorvane {

namespace {

bool WriteTo(HANDLE out, const std::wstring& text) {
    if (!out || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN) return false;
    DWORD written = 0;
    DWORD mode = 0;
    // A console shows the accents from the wide text whatever its code page.
    if (GetConsoleMode(out, &mode))
        return WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    const std::string bytes = Narrow(text);
    return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
           written == bytes.size();
}

}  // namespace

bool WriteStandardOutput(const std::wstring& text) {
    try {
        if (WriteTo(GetStdHandle(STD_OUTPUT_HANDLE), text)) return true;
        // A windowed program typed at a prompt: the prompt does not wait for
        // it, so the text may land after the next prompt; sorvane.com is the
        // way that waits.
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
        bool written = false;
        {
            const UniqueFile console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
            written = console && WriteTo(console.get(), text);
        }
        FreeConsole();
        return written;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace sorvane
