// Times how long the program's start-up takes to load a server folder of many
// names: the listing parsed line by line, then the server file list built from
// the files. Figures only.
//   bench_names [count, default 100000] [host:port of a server listing them]
// Without a host the listing is made up in memory (MLSD lines); with one, the
// FTP component lists the server's root as the program does at start-up.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Error.h"
#include "FtpClient.h"
#include "FtpText.h"
#include "PackageDownload.h"
#include "ServerFileList.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// Every tenth name is the one before it in capitals, as a server on a
// case-sensitive disk may list it.
std::string NameAt(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "package-%06d.zip", i % 10 == 9 ? i - 1 : i);
    std::string text = name;
    if (i % 10 == 9)
        for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sorvane;
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    try {
        if (argc <= 2) {
            std::vector<std::string> lines;
            for (int i = 0; i < count; ++i) {
                lines.push_back("type=file;size=1234;modify=20240131120000; " + NameAt(i));
            }
            LARGE_INTEGER start = Now();
            std::vector<ftptext::ListedEntry> entries;
            for (const std::string& line : lines) {
                ftptext::ListedEntry entry;
                if (ftptext::ParseMlsdLine(line, entry) && ftptext::IsSafeLocalName(entry.name))
                    entries.push_back(std::move(entry));
            }
            LARGE_INTEGER parsed = Now();
            ServerFileList files;
            for (const auto& entry : entries) files.Add(entry.name);
            LARGE_INTEGER built = Now();
            std::printf("bench_names in memory: %d lines parsed in %.3f s, list of %zu names built in %.3f s\n",
                        count, Seconds(start, parsed), files.Count(), Seconds(parsed, built));
            return 0;
        }

        FtpComponent ftp;
        ftp.Host = Widen(argv[2]);
        ftp.UserName = L"aggiornamorva";
        ftp.Password = L"Pramo7ek2031";
        ftp.Tls = CompiledFtpTls();
        ftp.Connect();
        LARGE_INTEGER start = Now();
        ftp.ChangeDirectory(L"\\");
        LARGE_INTEGER listed = Now();
        ServerFileList files;
        const std::int32_t entries = ftp.EntryCount();
        for (std::int32_t i = 1; i <= entries; ++i)
            if (IsFileCandidate(ftp.EntryType(i))) files.Add(ftp.EntryName(i));
        LARGE_INTEGER built = Now();
        std::printf("bench_names from the server: %d entries listed in %.3f s, list of %zu names built in %.3f s\n",
                    entries, Seconds(start, listed), files.Count(), Seconds(listed, built));
        ftp.Disconnect();
        return 0;
    } catch (const RuntimeError& error) {
        std::fprintf(stderr, "bench_names: %s\n", error.what());
        return 1;
    }
}
