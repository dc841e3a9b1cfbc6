// Times one download with the program's FTP component and prints the figures
// that benchmarks/ftp_bench.sh compares with curl's.
//   bench_ftp <host:port> <remote name> <local folder>
// Prints "bench_ftp <bytes> <seconds> <MB/s> <progress events>"; the time
// covers the login and the download, as curl's total time does.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Error.h"
#include "FtpClient.h"

int main(int argc, char** argv) {
    using namespace sorvane;
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_ftp <host:port> <remote name> <local folder>\n");
        return 2;
    }
    try {
        FtpComponent ftp;
        ftp.Host = Widen(argv[1]);
        ftp.UserName = L"aggiornamorva";
        ftp.Password = L"Pramo7ek2031";
        long events = 0;
        ftp.TransferProgress = [&] { ++events; };

        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        std::int16_t connected = ftp.Connect();
        if (connected != 0) {
            std::fprintf(stderr, "bench_ftp: Connect returned %d\n", connected);
            return 1;
        }
        std::int16_t result = ftp.DownloadFile(Widen(argv[2]), Widen(argv[3]));
        QueryPerformanceCounter(&end);
        if (result != 0) {
            std::fprintf(stderr, "bench_ftp: DownloadFile returned %d\n", result);
            return 1;
        }
        double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        long long bytes = ftp.BytesTransferred();
        std::printf("bench_ftp %lld %.3f %.1f %ld\n", bytes, seconds, bytes / seconds / 1e6,
                    events);
        ftp.Disconnect();
        return 0;
    } catch (const RuntimeError& error) {
        std::fprintf(stderr, "bench_ftp: %s\n", error.what());
        return 1;
    }
}
