// How soon the updater names who holds a file, and how soon a request to
// close frees the files, with three simulated workstations: a companion each
// ("sorvane.exe /sentinella", the test build's, whose names and programs the
// environment gives) and on each a program of the product that holds one
// file and closes when asked. Prints figures; asserts nothing.
//   bench_holders.exe <folder of the test build's programs> [rounds]
// Run by benchmarks/holders_bench.sh.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "HolderWatch.h"
#include "Process.h"
#include "ProgramHolders.h"
#include "RunLock.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t* const kWorkstations[] = {L"PC-2", L"PC-3", L"PC-4"};
constexpr DWORD kPollMs = 20;

double SecondsSince(ULONGLONG from) { return (GetTickCount64() - from) / 1000.0; }

// Starts `commandLine` with a simulated workstation's names in its environment.
UniqueHandleNull StartAs(const std::wstring& commandLine, const std::wstring& folder, const std::wstring& workstation) {
    SetEnvironmentVariableW(L"SORVANE_TEST_POSTAZIONE", workstation.c_str());
    SetEnvironmentVariableW(L"SORVANE_TEST_UTENTE", (L"utente-" + workstation).c_str());
    SetEnvironmentVariableW(L"SORVANE_TEST_TAG", (L"postazione=" + workstation).c_str());
    // No notice's minute (test equipment): "released" is the companions' own delay.
    SetEnvironmentVariableW(L"SORVANE_TEST_AVVISO_SECONDI", L"0");
    StartOptions options;
    options.currentDirectory = folder;
    UniqueHandleNull process = StartProcess(commandLine, options);
    for (const wchar_t* name :
         {L"SORVANE_TEST_POSTAZIONE", L"SORVANE_TEST_UTENTE", L"SORVANE_TEST_TAG", L"SORVANE_TEST_AVVISO_SECONDI"})
        SetEnvironmentVariableW(name, nullptr);
    return process;
}

bool IsFree(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

void EndProgramsRunningFrom(const std::wstring& folder) {
    for (const ProgramHolder& left : ProgramsRunningFrom(folder)) {
        UniqueHandleNull handle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, left.processId));
        if (handle) {
            TerminateProcess(handle.get(), 1);
            WaitForSingleObject(handle.get(), 10000);
        }
    }
}

bool Named(const std::vector<std::wstring>& lines, const std::wstring& workstation) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& line) { return line.rfind(workstation + L",", 0) == 0; });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"bench_holders.exe <test build's bin folder> [rounds]\n");
        return 2;
    }
    const std::wstring bin = argv[1];
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    TempDir app(L"bench-holders-app");
    TempDir product(L"bench-holders-product");
    const FileSystem fs;
    fs.CopyFile(bin + L"\\sorvane.exe", app / L"sorvane.exe");
    const std::wstring programs = product / L"Morva2000";
    CreateDirectoryW(programs.c_str(), nullptr);
    for (const wchar_t* workstation : kWorkstations) {
        fs.CopyFile(bin + L"\\holdprogram.exe", programs + L"\\Programma-" + workstation + L".exe");
        WriteFileBytes(programs + L"\\dati-" + workstation + L".dll", "held");
    }
    const std::wstring morvaFolder = product.Path() + L"\\";
    std::vector<UniqueHandleNull> companions;
    for (const wchar_t* workstation : kWorkstations)
        companions.push_back(StartAs(L"\"" + app / L"sorvane.exe" + L"\" /sentinella /folder:" + morvaFolder,
                                     app.Path(), workstation));
    Sleep(3000);  // their presence files taken

    std::printf("three workstations, a companion and a program holding one file each; %d rounds\n", rounds);
    std::printf("round  named (s): first  last   released after the request (s): first  last\n");
    for (int round = 1; round <= rounds; ++round) {
        const std::wstring token = NewRandomToken();
        std::optional<RunLock> lock = RunLock::Take(ProductLockPath(morvaFolder), {morvaFolder, token});
        std::vector<UniqueHandleNull> holders;
        for (const wchar_t* workstation : kWorkstations) {
            const std::wstring exe = programs + L"\\Programma-" + workstation + L".exe";
            const std::wstring file = programs + L"\\dati-" + workstation + L".dll";
            holders.push_back(StartAs(L"\"" + exe + L"\" \"" + file + L"\" closes 3 postazione=" + workstation,
                                      programs, workstation));
        }
        // Busy from the moment no one else can open it.
        const ULONGLONG busySince = GetTickCount64();
        for (const wchar_t* workstation : kWorkstations)
            while (IsFree(programs + L"\\dati-" + workstation + L".dll")) Sleep(kPollMs);
        const double busyAfter = SecondsSince(busySince);

        // One look per busy file, as the wait makes one per second; here as
        // often as it can, so the figure is the companions' delay alone.
        HolderWatch watch(morvaFolder, token);
        std::vector<double> named;
        const ULONGLONG asked = GetTickCount64();
        for (const wchar_t* workstation : kWorkstations) {
            const std::wstring file = programs + L"\\dati-" + workstation + L".dll";
            while (!Named(watch.Look(file), workstation) && SecondsSince(asked) < 60) Sleep(kPollMs);
            named.push_back(SecondsSince(asked) + busyAfter);
        }
        const ULONGLONG requested = GetTickCount64();
        watch.AskToClose(0);
        std::vector<double> released;
        for (const wchar_t* workstation : kWorkstations) {
            const std::wstring file = programs + L"\\dati-" + workstation + L".dll";
            while (!IsFree(file) && SecondsSince(requested) < 60) Sleep(kPollMs);
            released.push_back(SecondsSince(requested));
        }
        std::printf("%5d  %12.2f  %5.2f  %37.2f  %5.2f\n", round, *std::min_element(named.begin(), named.end()),
                    *std::max_element(named.begin(), named.end()),
                    *std::min_element(released.begin(), released.end()),
                    *std::max_element(released.begin(), released.end()));
        std::fflush(stdout);
        // The run ends: the companions start their programs again; the next
        // round starts from none.
        lock.reset();
        Sleep(3000);
        EndProgramsRunningFrom(programs);
    }
    for (UniqueHandleNull& companion : companions) TerminateProcess(companion.get(), 0);
    EndProgramsRunningFrom(programs);
    return 0;
}
