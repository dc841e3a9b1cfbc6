/*
 * Builds the archiver's extraction and add command lines, wrapping every path in double quotes so
 * paths with spaces stay one argument, starts them through the shared process starter, and turns a
 * failed exit code into status text.
 */
#include "Archiver.h"

#include "Process.h"

namespace sorvane {

namespace {
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
}  // namespace

std::wstring ExtractionCommandLine(const std::wstring& archiver, const std::wstring& archive,
                                   const std::wstring& folder) {
    return Quoted(archiver) + L" x " + Quoted(archive) + L" *.* " + Quoted(folder + L"\\");
}

std::wstring AddCommandLine(const std::wstring& archiver, const std::wstring& archive,
                            const std::wstring& drive) {
    return Quoted(archiver) + L" a -r " + Quoted(archive) + L" " + Quoted(drive);
}

DWORD RunArchiver(const std::wstring& commandLine, const std::wstring& currentDirectory) {
    // The minimized window state is fixed here; waiting and the exit code come from
    // RunProcessAndWait.
    return RunProcessAndWait(commandLine, SW_SHOWMINIMIZED, currentDirectory);
}

std::wstring ArchiverExitText(DWORD exitCode) { return L"codice di uscita di WinRAR: " + std::to_wstring(exitCode); }

}  // namespace sorvane
