// Test helper: holds a file open with no sharing, as a running program of the
// product would, until the test signals it to let go.
//   holdfile.exe "<path>" <ready event> <release event>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 1;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release) return 3;
    SetEvent(ready);
    WaitForSingleObject(release, 10 * 60 * 1000);
    CloseHandle(file);
    CloseHandle(ready);
    CloseHandle(release);
    return 0;
}
