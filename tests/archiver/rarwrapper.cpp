// Test helper, placed beside a program as WinRAR.exe with the stand-in
// archiver beside it as standin.exe. It hands its command line on to the
// stand-in, unchanged, and then alters the outcome as "rarwrapper.txt" beside
// it says, one instruction per line:
//   sleep <ms>        wait that long before handing on (an archiver still at work)
//   delete <path>     after an extraction, remove that extracted file
//   flip <path>       after an extraction, change that file's last byte
//   grow <path>       after an extraction, add one byte at that file's end
//   shrink <path>     after an extraction, drop that file's last byte
//   plant <path>      after extracting a run's backup archive for its check,
//                     write a file there and at the same place in that
//                     run's backup folder, so the verification still passes
//   link <path> <to>  after extracting a package, make a Linux symbolic link
//                     there pointing to the Linux path <to>
// (<path> relative to the extraction's destination). The last thing it does
// is append its command line, in UTF-8, to "commandlines.txt" beside it.
// Its exit code is the stand-in's.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Error.h"
#include "Process.h"
#include "support/TestSupport.h"

using sorvane::RunProcessAndWait;

namespace {

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// What follows the program's own (quoted) path on the command line.
std::wstring Arguments(const std::wstring& commandLine) {
    size_t end = commandLine[0] == L'"' ? commandLine.find(L'"', 1) + 1 : commandLine.find(L' ');
    return end == std::wstring::npos ? std::wstring() : commandLine.substr(end);
}

// The destination of ` x "<archive>" *.* "<folder>\"`: its last quoted item.
std::wstring ExtractionFolder(const std::wstring& arguments) {
    size_t close = arguments.find_last_of(L'"');
    size_t open = arguments.find_last_of(L'"', close - 1);
    return arguments.substr(open + 1, close - open - 1);
}

DWORD Run(const std::wstring& commandLine) {
    try {
        return RunProcessAndWait(commandLine, SW_HIDE);
    } catch (const sorvane::RuntimeError&) {
        return 100;
    }
}

// The first quoted item: the archive.
std::wstring ArchiveOf(const std::wstring& arguments) {
    size_t open = arguments.find(L'"');
    size_t close = arguments.find(L'"', open + 1);
    return arguments.substr(open + 1, close - open - 1);
}

void WriteText(const std::wstring& path, const char* text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &done, nullptr);
    CloseHandle(file);
}

void Alter(const std::string& action, const std::wstring& path) {
    if (action == "delete") {
        DeleteFileW(path.c_str());
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    LARGE_INTEGER last = {};
    last.QuadPart = size.QuadPart > 0 ? size.QuadPart - 1 : 0;
    DWORD done = 0;
    if (action == "flip" && size.QuadPart > 0) {
        char byte = 0;
        SetFilePointerEx(file, last, nullptr, FILE_BEGIN);
        ReadFile(file, &byte, 1, &done, nullptr);
        byte = static_cast<char>(~byte);
        SetFilePointerEx(file, last, nullptr, FILE_BEGIN);
        WriteFile(file, &byte, 1, &done, nullptr);
    } else if (action == "grow") {
        SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
        WriteFile(file, "Z", 1, &done, nullptr);
    } else if (action == "shrink") {
        SetFilePointerEx(file, last, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
}

}  // namespace

int wmain() {
    const std::wstring folder = OwnFolder();
    const std::wstring commandLine = GetCommandLineW();
    const std::wstring arguments = Arguments(commandLine);

    std::vector<std::pair<std::string, std::string>> instructions;
    std::ifstream script(std::filesystem::path(folder + L"\\rarwrapper.txt"));
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string action, value;
        if (words >> action && std::getline(words >> std::ws, value)) instructions.emplace_back(action, value);
    }

    for (const auto& [action, value] : instructions)
        if (action == "sleep") Sleep(static_cast<DWORD>(std::stoul(value)));

    const DWORD code = Run(L"\"" + folder + L"\\standin.exe\"" + arguments);

    if (arguments.rfind(L" x ", 0) == 0) {
        std::wstring destination = ExtractionFolder(arguments);
        const std::wstring archive = ArchiveOf(arguments);
        for (const auto& [action, value] : instructions) {
            if (action == "plant") {
                if (archive.size() < 4 || destination.find(L"CheckSavingUnzipped") == std::wstring::npos)
                    continue;
                WriteText(destination + Wide(value), "in the way");
                WriteText(archive.substr(0, archive.size() - 4) + L"\\Backup\\" + Wide(value),
                          "in the way");
            } else if (action == "link") {
                if (destination.find(L"UpdatingUnzipped") == std::wstring::npos) continue;
                const size_t blank = value.find(' ');
                const std::wstring link = destination + Wide(value.substr(0, blank));
                sorvane::test::RunLinuxCommand("ln -s '" + value.substr(blank + 1) + "' '" +
                                                   sorvane::test::UnixPath(link) + "'",
                                               10000);
            } else if (action != "sleep") {
                Alter(action, destination + Wide(value));
            }
        }
    }

    std::ofstream log(std::filesystem::path(folder + L"\\commandlines.txt"),
                      std::ios::app | std::ios::binary);
    log << Utf8(commandLine) << "\n";
    return static_cast<int>(code);
}
