// Times one download with the program's FTP component and prints the figures
// that benchmarks/ftp_bench.sh compares with curl's and
// benchmarks/ftp/tls_bench.sh plain FTP's with TLS.
//   bench_ftp <host:port> <remote name> <local folder> [tls|plain]
// Prints "bench_ftp <bytes> <seconds> <MB/s> <progress events> <protection>";
// the time covers the login and the download, as curl's total time does.
// "tls" (the default) authenticates the server as the build does.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Error.h"
#include "FtpClient.h"
#include "PackageDownload.h"

int main(int argc, char** argv) {
    using namespace sorvane;
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_ftp <host:port> <remote name> <local folder> [tls|plain]\n");
        return 2;
    }
    try {
        FtpComponent ftp;
        ftp.Host = Widen(argv[1]);
        ftp.UserName = L"aggiornamorva";
        ftp.Password = L"Pramo7ek2031";
        ftp.Tls = CompiledFtpTls();
        if (argc == 5) ftp.Tls.required = std::string(argv[4]) != "plain";
        long events = 0;
        ftp.TransferProgress = [&] { ++events; };

        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        ftp.Connect();
        ftp.DownloadFile(Widen(argv[2]), Widen(argv[3]));
        QueryPerformanceCounter(&end);
        double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        long long bytes = ftp.BytesTransferred();
        std::printf("bench_ftp %lld %.3f %.1f %ld %ls\n", bytes, seconds, bytes / seconds / 1e6,
                    events, ftp.Protection().c_str());
        ftp.Disconnect();
        return 0;
    } catch (const RuntimeError& error) {
        std::fprintf(stderr, "bench_ftp: %ls\n", error.Text().c_str());
        return 1;
    }
}
