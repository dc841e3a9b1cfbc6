// Test helper placed beside the program as WinRAR.exe: it hands every command
// line to the real stand-in (WinRAR-real.exe in the same folder) and then,
// after a check extraction (destination ending in "CheckSavingUnzipped\"),
// changes one byte of the first extracted file, so the verification of the
// backup archive must fail.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

bool DamageFirstFile(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool done = false;
    std::vector<std::wstring> subfolders;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            subfolders.push_back(path);
        } else if (!done && data.nFileSizeLow > 0) {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                char byte = 0;
                DWORD n = 0;
                ReadFile(file, &byte, 1, &n, nullptr);
                byte ^= 0x5A;
                SetFilePointer(file, 0, nullptr, FILE_BEGIN);
                WriteFile(file, &byte, 1, &n, nullptr);
                CloseHandle(file);
                done = true;
            }
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const auto& sub : subfolders)
        if (!done) done = DamageFirstFile(sub);
    return done;
}

}  // namespace

int wmain() {
    std::wstring commandLine = GetCommandLineW();
    // Everything after our own quoted path goes to the real archiver.
    size_t afterProgram = commandLine.find(L'"', 1) + 1;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring forwarded = L"\"" + Folder(self) + L"\\WinRAR-real.exe\"" + commandLine.substr(afterProgram);

    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> buffer(forwarded.begin(), forwarded.end());
    buffer.push_back(0);
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return 10;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);

    const std::wstring marker = L"CheckSavingUnzipped\\\"";
    size_t at = commandLine.rfind(marker);
    if (code == 0 && at != std::wstring::npos && at + marker.size() == commandLine.size()) {
        size_t open = commandLine.rfind(L'"', at);
        DamageFirstFile(commandLine.substr(open + 1, at + marker.size() - 2 - open - 1));
    }
    return static_cast<int>(code);
}
