// Compares a backup tree with its extracted copy as the verification does and
// prints one line of figures:
//   bench_verify.exe "<backup folder>" "<check folder>"
//   result=<0|1> files=<n> bytes=<n> seconds=<s> mb_per_s=<x>
//   peak_working_set_mb=<x> peak_pagefile_mb=<x> working_set_before_mb=<x>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <memory>

#include "BackupArchive.h"
#include "FileSystem.h"

using namespace sorvane;

namespace {

// No screen: the bar's steps go nowhere, messages to the console.
class SilentOperator : public Operator {
public:
    void SetStatus(const std::wstring&) override {}
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int32_t) override {}
    void SetProgressValue(std::int32_t) override {}
    int Ask(const std::wstring& text, UINT) override {
        std::fwprintf(stderr, L"message: %ls\n", text.c_str());
        return IDOK;
    }
    WaitAnswer WaitOnLockedFile(const std::wstring&, DWORD) override { return WaitAnswer::Closed; }
    void EndLockedFileWait() override {}
};

void Measure(const Folder& folder, std::uint64_t& files, std::uint64_t& bytes) {
    for (const Folder& sub : folder.SubFolders()) Measure(sub, files, bytes);
    for (const File& file : folder.Files()) {
        ++files;
        bytes += file.Size();
    }
}

double Megabytes(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: bench_verify \"<backup folder>\" \"<check folder>\"\n");
        return 2;
    }
    SilentOperator op;
    const Folder backup = FileSystem().GetFolder(argv[1]);
    std::uint64_t files = 0, bytes = 0;
    Measure(backup, files, bytes);

    PROCESS_MEMORY_COUNTERS before = {};
    before.cb = sizeof before;
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    Progress progress(op);
    progress.Start(backup);
    const bool result = CompareTrees(backup, argv[2], progress, op);
    QueryPerformanceCounter(&end);

    PROCESS_MEMORY_COUNTERS after = {};
    after.cb = sizeof after;
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);

    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    // Both sides of every pair are read, as cmp reads them.
    std::printf("result=%d files=%llu bytes=%llu seconds=%.3f mb_per_s=%.1f "
                "peak_working_set_mb=%.1f peak_pagefile_mb=%.1f working_set_before_mb=%.1f\n",
                result ? 1 : 0, static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes), seconds,
                Megabytes(static_cast<SIZE_T>(bytes)) / seconds, Megabytes(after.PeakWorkingSetSize),
                Megabytes(after.PeakPagefileUsage), Megabytes(before.WorkingSetSize));
    return result ? 0 : 1;
}
