// The whole update's benchmark driver, and the bare loops it is measured
// against. Prints figures, one "key value" per line; asserts nothing.
//
//   bench_update.exe run <program folder>
//       Starts sorvane.exe there and runs one update as an operator would,
//       polling the status line and the bar every 20 ms: each status text's
//       time, the time its walk took (the bar's first step to its last), the
//       longest the main window took to answer WM_NULL (sent every 50 ms) with
//       the status line at that moment, and sorvane.exe's peak working set.
//   bench_update.exe startup <program folder>
//       The time from starting sorvane.exe until its main window shows.
//   bench_update.exe copy|move|compare <from folder> <to folder>
//       A bare loop over every file below <from>, nothing but one CopyFileW,
//       one MoveFileExW or reading both files of the pair per file. The
//       listing of the tree and the folders at <to> are made before the clock
//       starts.
//   bench_update.exe hashcopy <from folder> <to folder> [piece KiB]
//       The same loop with the integration's hashing copy (HashingCopy.h) in
//       place of CopyFileW, its pieces of the given size (default its own).
//   bench_update.exe flushcopy <from folder> <to folder> <threads> [handles]
//       The hashing copy loop, each copy flushed through a flush pool
//       (FlushPool.h) of that many threads (0: each flushed on the spot,
//       one after another) and that bound of handles (default its own).
//   bench_update.exe integrate <from folder> <to folder> flush|noflush
//       The integration's copy walk (CopyTree) of <from> over <to>, with its
//       flush of every copy or, for this figure alone, without it.
//   bench_update.exe delete|deletetree <folder>
//       The folder and everything below it deleted: a bare loop of
//       DeleteFileW and RemoveDirectoryW, or FileSystem::DeleteFolderTree,
//       which deletes each file as itself, through its handle (OwnFiles.h).
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "FlushPool.h"
#include "HashingCopy.h"
#include "Integration.h"
#include "MainWindowIds.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

double Seconds(ULONGLONG fromMs, ULONGLONG toMs) { return static_cast<double>(toMs - fromMs) / 1000.0; }

LONGLONG Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double TickSeconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

// ---- the bare loops --------------------------------------------------------

// Relative paths of every file below `root`, folders before their files'
// use: `folders` lists every folder, parents first.
void ListTree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files,
              std::vector<std::wstring>& folders) {
    WIN32_FIND_DATAW data;
    const std::wstring here = relative.empty() ? root : root + L"\\" + relative;
    UniqueFind find(FindFirstFileExW((here + L"\\*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    std::vector<std::wstring> subfolders;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            subfolders.push_back(path);
        else
            files.push_back(path);
    } while (FindNextFileW(find.get(), &data));
    for (const auto& sub : subfolders) {
        folders.push_back(sub);
        ListTree(root, sub, files, folders);
    }
}

bool ReadsEqual(const std::wstring& a, const std::wstring& b, std::vector<char>& bufA, std::vector<char>& bufB) {
    UniqueFile fa(CreateFileW(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    UniqueFile fb(CreateFileW(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!fa || !fb) return false;
    for (;;) {
        DWORD ra = 0, rb = 0;
        if (!ReadFile(fa.get(), bufA.data(), static_cast<DWORD>(bufA.size()), &ra, nullptr) ||
            !ReadFile(fb.get(), bufB.data(), static_cast<DWORD>(bufB.size()), &rb, nullptr) || ra != rb ||
            std::memcmp(bufA.data(), bufB.data(), ra) != 0)
            return false;
        if (ra == 0) return true;
    }
}

// A flush pool's shape, for the flushcopy loop.
struct FlushShape {
    unsigned threads = kFlushThreads;
    std::size_t handles = kFlushHandles;
};

int BareLoop(const std::wstring& kind, const std::wstring& from, const std::wstring& to,
             DWORD pieceBytes = kCopyChunkBytes, FlushShape shape = {}) {
    std::vector<std::wstring> files, folders;
    ListTree(from, L"", files, folders);
    if (kind != L"compare") {
        CreateDirectoryW(to.c_str(), nullptr);
        for (const auto& folder : folders) CreateDirectoryW((to + L"\\" + folder).c_str(), nullptr);
    }
    std::vector<char> bufA(1 << 20), bufB(1 << 20);
    FlushPool flushes(shape.threads, shape.handles);
    HashingCopier copier(pieceBytes, kind == L"flushcopy" ? &flushes : nullptr);
    FileDigest digest;
    size_t failed = 0;
    const LONGLONG start = Ticks();
    for (const auto& file : files) {
        const std::wstring source = from + L"\\" + file, destination = to + L"\\" + file;
        bool ok = true;
        if (kind == L"copy")
            ok = CopyFileW(source.c_str(), destination.c_str(), FALSE) != FALSE;
        else if (kind == L"hashcopy" || kind == L"flushcopy")
            ok = copier.TryCopy(source, destination, digest) == ERROR_SUCCESS;
        else if (kind == L"move")
            ok = MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        else
            ok = ReadsEqual(source, destination, bufA, bufB);
        if (!ok) ++failed;
    }
    if (kind == L"flushcopy") flushes.Finish();
    const double seconds = TickSeconds(Ticks() - start);
    std::printf("floor_%s_seconds %.3f\nfloor_%s_files %zu\nfloor_%s_failed %zu\n", Narrow(kind).c_str(),
                seconds, Narrow(kind).c_str(), files.size(), Narrow(kind).c_str(), failed);
    return failed == 0 ? 0 : 1;
}

int DeleteLoop(const std::wstring& kind, const std::wstring& root) {
    std::vector<std::wstring> files, folders;
    ListTree(root, L"", files, folders);
    size_t failed = 0;
    const LONGLONG start = Ticks();
    if (kind == L"delete") {
        for (const auto& file : files)
            if (!DeleteFileW((root + L"\\" + file).c_str())) ++failed;
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            if (!RemoveDirectoryW((root + L"\\" + *folder).c_str())) ++failed;
        if (!RemoveDirectoryW(root.c_str())) ++failed;
    } else {
        try {
            FileSystem().DeleteFolderTree(root);
        } catch (const RuntimeError& error) {
            std::printf("error %s\n", Narrow(error.Text()).c_str());
            ++failed;
        }
    }
    const double seconds = TickSeconds(Ticks() - start);
    std::printf("%s_seconds %.3f\n%s_files %zu\n%s_failed %zu\n", Narrow(kind).c_str(), seconds,
                Narrow(kind).c_str(), files.size(), Narrow(kind).c_str(), failed);
    return failed == 0 ? 0 : 1;
}

// The integration's walk itself, the bar counted before the clock starts.
int Integrate(const std::wstring& from, const std::wstring& to, CopyFlush flush) {
    RecordingOperator op;
    Progress progress(op);
    const Folder package(from);
    progress.Start(package);
    const char* name = flush == CopyFlush::ToDisk ? "flush" : "noflush";
    const LONGLONG start = Ticks();
    size_t files = 0;
    try {
        files = CopyTree(package, to, progress, flush).size();
    } catch (const RuntimeError& error) {
        std::printf("error %s\n", Narrow(error.Text()).c_str());
        return 1;
    }
    const double seconds = TickSeconds(Ticks() - start);
    std::printf("integrate_%s_seconds %.3f\nintegrate_%s_files %zu\n", name, seconds, name, files);
    return 0;
}

// ---- the program -----------------------------------------------------------

// The longest time the main window took to answer, with the status line of
// that moment, from a thread that sends WM_NULL every 50 ms.
class ResponsivenessProbe {
public:
    explicit ResponsivenessProbe(HWND window) : window_(window), thread_([this] { Loop(); }) {}
    ~ResponsivenessProbe() { Stop(); }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void SetStatus(const std::wstring& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    double LongestMs() const { return longestMs_; }
    std::wstring LongestStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        return longestStatus_;
    }

private:
    void Loop() {
        while (!stop_) {
            std::wstring before;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                before = status_;
            }
            DWORD_PTR result = 0;
            const LONGLONG start = Ticks();
            const LRESULT answered =
                SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
            const double ms = TickSeconds(Ticks() - start) * 1000.0;
            if (!answered && !IsWindow(window_)) return;
            if (ms > longestMs_) {
                longestMs_ = ms;
                std::lock_guard<std::mutex> lock(mutex_);
                longestStatus_ = before;
            }
            Sleep(50);
        }
    }

    HWND window_;
    std::atomic<bool> stop_{false};
    std::atomic<double> longestMs_{0};
    std::mutex mutex_;
    std::wstring status_, longestStatus_;
    std::thread thread_;
};

struct Phase {
    std::wstring status;
    ULONGLONG start = 0, end = 0;
    ULONGLONG firstStep = 0, lastStep = 0;  // the bar's first step, and when it was full
    bool barReset = false;
};

LRESULT Ask(HWND window, UINT message) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, 0, 0, SMTO_NORMAL, 5000, &result)) return -1;
    return static_cast<LRESULT>(result);
}

SIZE_T PeakWorkingSet(DWORD pid) {
    UniqueHandleNull process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!process || !GetProcessMemoryInfo(process.get(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

int RunProgram(const std::wstring& appFolder) {
    ProgramSession program;
    if (!program.Start(appFolder)) {
        std::printf("error the program's window did not appear\n");
        return 1;
    }
    const HWND status = program.Control(IdStatus), bar = program.Control(IdProgress);
    ResponsivenessProbe probe(program.Main());
    MessageBoxWindow confirm = program.PressRun(60000);
    if (!confirm) {
        std::printf("error the run button did not become enabled (is the FTP server up?)\n");
        return 1;
    }
    confirm.Answer(IDYES);
    const ULONGLONG started = GetTickCount64();

    std::vector<Phase> phases;
    SIZE_T peak = 0;
    std::wstring final;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const std::wstring text = TextOf(status);
        if (phases.empty() || phases.back().status != text) {
            if (!phases.empty()) phases.back().end = now;
            phases.push_back({text, now, now, 0, 0, false});
            probe.SetStatus(text);
        }
        const LRESULT position = Ask(bar, PBM_GETPOS);
        const LRESULT top = Ask(bar, PBM_GETRANGE);  // wParam FALSE: the high limit
        Phase& phase = phases.back();
        // A walk is timed only once its phase has shown the bar back at 0:
        // until then the bar may still show where the previous walk ended.
        if (position == 0) phase.barReset = true;
        if (phase.barReset && position > 0 && phase.firstStep == 0) phase.firstStep = now;
        if (phase.firstStep && position == top && phase.lastStep == 0) phase.lastStep = now;
        const HWND box = FindProcessWindow(program.Pid(), L"sorvane", L"#32770");
        if (box) {
            peak = std::max(peak, PeakWorkingSet(program.Pid()));
            const MessageBoxWindow message = WaitForMessageBox(program.Pid(), 5000);
            if (!message) continue;
            phases.back().end = GetTickCount64();
            final = message.text;
            message.Answer(IDOK);
            if (final.rfind(L"Procedura terminata", 0) == 0) break;
            std::printf("message %s\n", Narrow(final).c_str());
            continue;
        }
        peak = std::max(peak, PeakWorkingSet(program.Pid()));
        if (GetTickCount64() - started > 3600 * 1000) {
            std::printf("error the update took over an hour\n");
            return 1;
        }
        Sleep(20);
    }
    probe.Stop();
    const ULONGLONG ended = GetTickCount64();
    for (const Phase& phase : phases) {
        if (phase.end <= phase.start || phase.status.empty()) continue;
        std::printf("phase \"%s\" %.3f", Narrow(phase.status).c_str(), Seconds(phase.start, phase.end));
        if (phase.firstStep) {
            const ULONGLONG last = phase.lastStep ? phase.lastStep : phase.end;
            std::printf(" walk %.3f", Seconds(phase.firstStep, last));
        }
        std::printf("\n");
    }
    std::printf("total_seconds %.3f\n", Seconds(started, ended));
    std::printf("unanswered_longest_ms %.0f\n", probe.LongestMs());
    std::printf("unanswered_longest_status \"%s\"\n", Narrow(probe.LongestStatus()).c_str());
    std::printf("peak_working_set_mb %.1f\n", static_cast<double>(peak) / (1024.0 * 1024.0));
    std::printf("final \"%s\"\n", Narrow(final).c_str());
    program.Ended(15000);
    return final.rfind(L"Procedura terminata", 0) == 0 ? 0 : 1;
}

int Startup(const std::wstring& appFolder) {
    const ULONGLONG start = GetTickCount64();
    ProgramSession program;
    if (!program.Start(appFolder, 30000)) {
        std::printf("error the program's window did not appear within 30 s\n");
        return 1;
    }
    std::printf("window_shown_ms %llu\n", static_cast<unsigned long long>(GetTickCount64() - start));
    program.Terminate();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"run" && argc == 3) return RunProgram(argv[2]);
    if (mode == L"startup" && argc == 3) return Startup(argv[2]);
    if ((mode == L"copy" || mode == L"move" || mode == L"compare") && argc == 4)
        return BareLoop(mode, argv[2], argv[3]);
    if (mode == L"hashcopy" && (argc == 4 || argc == 5)) {
        const DWORD piece = argc == 5 ? static_cast<DWORD>(_wtoi(argv[4])) * 1024 : kCopyChunkBytes;
        return BareLoop(mode, argv[2], argv[3], piece);
    }
    if (mode == L"flushcopy" && (argc == 5 || argc == 6)) {
        FlushShape shape;
        shape.threads = static_cast<unsigned>(_wtoi(argv[4]));
        if (argc == 6) shape.handles = static_cast<std::size_t>(_wtoi(argv[5]));
        return BareLoop(mode, argv[2], argv[3], kCopyChunkBytes, shape);
    }
    if (mode == L"integrate" && argc == 5 && (std::wstring(argv[4]) == L"flush" || std::wstring(argv[4]) == L"noflush"))
        return Integrate(argv[2], argv[3], std::wstring(argv[4]) == L"flush" ? CopyFlush::ToDisk : CopyFlush::Skipped);
    if ((mode == L"delete" || mode == L"deletetree") && argc == 3) return DeleteLoop(mode, argv[2]);
    std::fprintf(stderr, "usage: bench_update run|startup <program folder>\n"
                         "       bench_update copy|move|compare <from folder> <to folder>\n"
                         "       bench_update hashcopy <from folder> <to folder> [piece KiB]\n"
                         "       bench_update flushcopy <from folder> <to folder> <threads> [handles]\n"
                         "       bench_update integrate <from folder> <to folder> flush|noflush\n"
                         "       bench_update delete|deletetree <folder>\n");
    return 2;
}
