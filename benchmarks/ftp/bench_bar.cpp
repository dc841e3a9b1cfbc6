// The bar of a slow package download, second by second: what the program
// fetches, the index first (at the run's start, no bar) and then the package
// in the download phase, against a server that paces its bytes, with an
// operator that notes every range and position the bar is given. Prints, for
// each second, the bar's position in percent, and beside it what the bar
// would show had it measured the package by the first file's size (as it
// once did with a signature fetched first: full from the first second). Run
// it through benchmarks/ftp/bar_bench.sh.
//   bench_bar <host:port> <program folder> <package name> [tls|plain]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Error.h"
#include "Index.h"
#include "PackageDownload.h"

namespace {

using namespace sorvane;

struct Told {
    ULONGLONG at;
    bool range;
    std::int32_t value;
};

// Notes what the bar is told, with the time.
class BarTimeline : public Operator {
public:
    void SetStatus(const std::wstring&) override {}
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int32_t max) override { Note(true, max); }
    void SetProgressValue(std::int32_t value) override { Note(false, value); }
    int Ask(const std::wstring&, UINT) override { return IDOK; }
    WaitAnswer WaitOnLockedFile(const std::wstring&, DWORD) override { return WaitAnswer::GiveUp; }
    void EndLockedFileWait() override {}

    std::vector<Told> told;

private:
    void Note(bool range, std::int32_t value) { told.push_back({GetTickCount64(), range, value}); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_bar <host:port> <program folder> <package name> [tls|plain]\n");
        return 2;
    }
    try {
        FtpComponent ftp;
        const bool plain = argc == 5 && std::string(argv[4]) == "plain";
        ftp.Host = Widen(argv[1]);
        ftp.UserName = kFtpUserName;
        ftp.Password = kFtpPassword;
        ftp.Tls = CompiledFtpTls();
        ftp.Tls.required = !plain;
        ftp.Connect();
        RunPlan plan = MakeRunPlan(Widen(argv[2]), L"Q:", L"AGGIORNA", RunStampNow());
        plan.PackageName = Widen(argv[3]);

        BarTimeline bar;
        const ULONGLONG start = GetTickCount64();
        const SmallServerFile index = FetchSmallServerFile(ftp, true, kIndexFileName, kMaxIndexBytes);
        if (index.result != SmallServerFile::Result::Fetched) {
            std::fprintf(stderr, "bench_bar: no %ls on the server\n", kIndexFileName);
            return 1;
        }
        if (!DownloadPackage(ftp, plan, bar)) {
            std::fprintf(stderr, "bench_bar: the download failed\n");
            return 1;
        }
        const ULONGLONG end = GetTickCount64();

        // Replayed second by second: the last range and position before each tick.
        std::int32_t max = 0, value = 0;
        const std::int32_t firstRange = static_cast<std::int32_t>(index.bytes.size());
        size_t next = 0;
        std::printf("%6s %8s %12s %12s\n", "s", "bar %", "position", "if 1st size");
        for (ULONGLONG tick = start + 1000;; tick += 1000) {
            const bool last = tick >= end;
            for (; next < bar.told.size() && (last || bar.told[next].at <= tick); ++next) {
                if (bar.told[next].range) {
                    max = bar.told[next].value;
                } else {
                    value = bar.told[next].value;
                }
            }
            const double percent = max > 0 ? 100.0 * value / max : 0.0;
            const double old = firstRange > 0 ? std::min(100.0, 100.0 * value / firstRange) : 0.0;
            std::printf("%6.1f %7.1f%% %12d %11.1f%%\n", (std::min(tick, end) - start) / 1000.0, percent, value, old);
            if (last) break;
        }
        std::printf("bench_bar %lld bytes in %.1f s, %zu bar updates, range %d\n", ftp.BytesTransferred(),
                    (end - start) / 1000.0, bar.told.size(), max);
        return 0;
    } catch (const RuntimeError& error) {
        std::fprintf(stderr, "bench_bar: %ls\n", error.Text().c_str());
        return 1;
    }
}
