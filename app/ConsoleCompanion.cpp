// sorvane.com, the console companion of sorvane.exe. A windowed program is
// not waited for at a command prompt, and what it prints reaches no console:
// typed as "sorvane ..." (cmd finds sorvane.com before sorvane.exe), this
// console program starts sorvane.exe from its own folder with the same
// arguments, waits for it, prints what it printed and ends with its exit
// code, so a prompt or a batch file reads the right %ERRORLEVEL%.
//
// How the output comes across: sorvane.exe gets a pipe as its standard
// output (inherited, STARTF_USESTDHANDLES) and writes to it when it has one.
// Windows and Wine both give a child its inherited handles; attaching a
// windowed program to its parent's console (AttachConsole) is refused under
// Wine, and on Windows it writes into a console that the prompt has already
// taken back.
#include <windows.h>

#include <string>

#include "CommandLine.h"
#include "Error.h"
#include "Process.h"
#include "StandardOutput.h"

namespace {

// What follows the program's own name on this process's command line, as
// it was typed: sorvane.exe reads it exactly as this program received it.
std::wstring ArgumentsAsTyped() {
    const std::wstring line = GetCommandLineW();
    size_t at = 0;
    // The program's name ends at its closing quote, or else at the first
    // blank (the rule CommandLineToArgvW applies to the first item).
    if (!line.empty() && line[0] == L'"') {
        const size_t close = line.find(L'"', 1);
        at = close == std::wstring::npos ? line.size() : close + 1;
    } else {
        at = line.find_first_of(L" \t");
        if (at == std::wstring::npos) at = line.size();
    }
    return line.substr(at);
}

// A keystroke at the prompt does not stop an update half-way: this program
// goes on waiting, and the update ends as a transaction does.
BOOL WINAPI KeepWaiting(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

int main() {
    SetConsoleCtrlHandler(KeepWaiting, TRUE);
    try {
        const std::wstring program = sorvane::ProgramFolder() + L"\\sorvane.exe";
        std::string output;
        const DWORD code = sorvane::RunProcessCapturingOutput(L"\"" + program + L"\"" + ArgumentsAsTyped(), output);
        if (!output.empty()) sorvane::WriteStandardOutput(sorvane::Widen(output));
        return static_cast<int>(code);
    } catch (const sorvane::RuntimeError& error) {
        sorvane::WriteStandardOutput(L"sorvane.exe non avviato: " + error.Text() + L"\r\n");
    } catch (const std::exception& error) {
        sorvane::WriteStandardOutput(L"sorvane.exe non avviato: " + sorvane::Widen(error.what()) + L"\r\n");
    }
    return sorvane::kExitWrongSettings;
}
