#include "archiver/Archiver.h"

#include "app/frmMain.h"
#include "platform/Process.h"

namespace sorvane {

namespace {
const wchar_t kArchiverName[] = L"WinRAR.exe";

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }
}  // namespace

std::wstring ArchiverPath(const FileSystem& fso, const std::wstring& appFolder) {
    return fso.BuildPath(appFolder, kArchiverName);
}

std::wstring ExtractionCommandLine(const std::wstring& archiver, const std::wstring& archive,
                                   const std::wstring& folder) {
    return Quoted(archiver) + L" x " + Quoted(archive) + L" *.* " + Quoted(folder + L"\\");
}

std::wstring AddCommandLine(const std::wstring& archiver, const std::wstring& archive,
                            const std::wstring& drive) {
    return Quoted(archiver) + L" a -r " + Quoted(archive) + L" " + Quoted(drive);
}

// Minimized and activated, as the operator has always seen the archiver. The
// window's thread blocks here without yielding: the procedure has disabled
// every input, so nothing can start while the archiver works.
DWORD frmMain::RunArchiver(const std::wstring& commandLine) {
    return RunProcessAndWait(commandLine, SW_SHOWMINIMIZED);
}

}  // namespace sorvane
