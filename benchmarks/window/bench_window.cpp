// The main window's responsiveness while the operator types a product
// folder on a drive that answers slowly or not at all. Prints figures, one
// "key value" per line; asserts nothing.
//
//   bench_window.exe typing <program folder> <folder> <seconds>
//       Starts sorvane.exe there and, for about <seconds>, types <folder>
//       into the product box one key at a time (120 ms between keys, then a
//       pause of 600 ms, long enough for a check to start, and again from
//       the first key), while another thread sends the window WM_NULL every
//       10 ms. The longest gap between two answers, the longest single
//       answer, how many answers came, and the longest a keystroke took.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "Error.h"
#include "MainWindowIds.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

double NowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Sends WM_NULL every 10 ms from its own thread; the gaps between answers.
class Probe {
public:
    explicit Probe(HWND window) : window_(window), thread_([this] { Loop(); }) {}
    ~Probe() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double LongestGapMs() const { return longestGap_; }
    double LongestAnswerMs() const { return longestAnswer_; }
    long Answers() const { return answers_; }

private:
    void Loop() {
        double lastAnswer = NowMs();
        while (!stop_) {
            DWORD_PTR result = 0;
            const double sent = NowMs();
            const bool answered = SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) != 0;
            const double now = NowMs();
            if (!answered) return;
            ++answers_;
            longestAnswer_ = std::max(longestAnswer_.load(), now - sent);
            longestGap_ = std::max(longestGap_.load(), now - lastAnswer);
            lastAnswer = now;
            Sleep(10);
        }
    }

    HWND window_;
    std::atomic<bool> stop_{false};
    std::atomic<double> longestGap_{0}, longestAnswer_{0};
    std::atomic<long> answers_{0};
    std::thread thread_;
};

int Typing(const std::wstring& appFolder, const std::wstring& folder, int seconds) {
    ProgramSession program;
    if (!program.Start(appFolder)) {
        std::printf("error the program's window did not appear\n");
        return 1;
    }
    const HWND box = program.Control(IdMorvaFolder);
    // The start's own work (the listing, the first check) settles first.
    Sleep(2000);
    Probe probe(program.Main());
    double longestKey = 0;
    long keys = 0;
    const double end = NowMs() + seconds * 1000.0;
    while (NowMs() < end) {
        for (size_t length = 1; length <= folder.size() && NowMs() < end; ++length) {
            const std::wstring text = folder.substr(0, length);
            DWORD_PTR result = 0;
            const double sent = NowMs();
            SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 60000,
                                &result);
            longestKey = std::max(longestKey, NowMs() - sent);
            ++keys;
            Sleep(120);
        }
        Sleep(600);
    }
    // The last text's check under way: the window keeps answering meanwhile.
    Sleep(1000);
    probe.Stop();
    std::printf("unanswered_longest_gap_ms %.1f\n", probe.LongestGapMs());
    std::printf("answer_longest_ms %.1f\n", probe.LongestAnswerMs());
    std::printf("answers %ld\n", probe.Answers());
    std::printf("keystroke_longest_ms %.1f\n", longestKey);
    std::printf("keystrokes %ld\n", keys);
    std::printf("run_enabled %d\n", program.RunEnabled() ? 1 : 0);
    program.Terminate();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"typing" && argc == 5) return Typing(argv[2], argv[3], std::stoi(argv[4]));
    std::fprintf(stderr, "usage: bench_window typing <program folder> <folder> <seconds>\n");
    return 2;
}
