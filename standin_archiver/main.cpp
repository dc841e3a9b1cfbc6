// A stand-in for WinRAR.exe, for tests and the demo: sorvane starts the
// archiver with exactly two command lines, and this program answers both with
// ZIP archives.
//
//   "WinRAR.exe" x "archive" *.* "folder\"   extracts everything into folder
//   "WinRAR.exe" a -r "archive" "X:"         archives all below X:'s current
//                                            folder (or below a folder path)
//
// A GUI-subsystem program that never opens a window, so nothing can wait for
// an answer. Errors go to an inherited stderr, if there is one, and to the
// exit code (WinRAR's numbers).
#include <windows.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "standin_archiver/zip_common.h"
#include "standin_archiver/zip_reader.h"
#include "standin_archiver/test_stop.h"
#include "standin_archiver/zip_writer.h"

namespace {

using namespace standin;

// The caller builds its command lines by concatenation, so the extract form
// ends in `\"`, which the usual argv rules read as an escaped quote. Here an
// item is either quoted, with no escapes inside, or bare; blanks separate
// items.
bool SplitCommandLine(const wchar_t* line, std::vector<std::wstring>& items) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    const wchar_t* p = line;
    for (;;) {
        while (blank(*p)) ++p;
        if (*p == L'\0') return true;
        std::wstring item;
        if (*p == L'"') {
            const wchar_t* close = p + 1;
            while (*close != L'\0' && *close != L'"') ++close;
            if (*close != L'"') return false;
            item.assign(p + 1, close);
            p = close + 1;
            if (*p != L'\0' && !blank(*p)) return false;
        } else {
            while (*p != L'\0' && !blank(*p)) {
                if (*p == L'"') return false;
                item += *p++;
            }
        }
        items.push_back(item);
    }
}

void ReportError(const std::wstring& message) {
    HANDLE stderrHandle = GetStdHandle(STD_ERROR_HANDLE);
    if (stderrHandle == nullptr || stderrHandle == INVALID_HANDLE_VALUE) return;
    std::string text;
    try {
        text = ToUtf8(L"WinRAR stand-in: " + message + L"\n");
    } catch (const ArchiveError&) {
        text = "WinRAR stand-in: error\n";
    }
    DWORD written = 0;
    WriteFile(stderrHandle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

const wchar_t kUsage[] = L"expected  x \"archive\" *.* \"folder\\\"  or  a -r \"archive\" \"X:\"";

int Run() {
    std::vector<std::wstring> items;
    if (!SplitCommandLine(GetCommandLineW(), items))
        Fail(kExitCommandLine, L"unbalanced quotes; " + std::wstring(kUsage));
    // items[0] is this program.
    if (items.size() == 5 && items[1] == L"x" && items[3] == L"*.*" && !items[2].empty() &&
        !items[4].empty()) {
        ExtractArchive(items[2], FullPath(items[4]));
        return kExitSuccess;
    }
    if (items.size() == 5 && items[1] == L"a" && items[2] == L"-r" && !items[3].empty() &&
        !items[4].empty()) {
        // A bare "X:" is that drive's current folder, which the caller set
        // before starting us; GetFullPathNameW resolves it the same way.
        CreateArchive(items[3], FullPath(items[4]));
        return kExitSuccess;
    }
    Fail(kExitCommandLine, L"bad command line; " + std::wstring(kUsage));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // No "insert a disk" or crash box either: nobody is there to answer it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
    ReadTestStop();
    try {
        return Run();
    } catch (const ArchiveError& error) {
        ReportError(error.Message());
        return error.Code();
    } catch (const std::bad_alloc&) {
        ReportError(L"out of memory");
        return kExitMemory;
    } catch (const std::exception& error) {
        ReportError(L"internal error: " +
                    std::wstring(error.what(), error.what() + std::strlen(error.what())));
        return kExitFatal;
    }
}
