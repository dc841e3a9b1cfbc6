#include "app/frmMain.h"
#include "platform/Process.h"
namespace sorvane {
DWORD frmMain::RunArchiver(const std::wstring& commandLine) {
    return RunProcessAndWait(commandLine, SW_SHOWMINIMIZED);
}
}  // namespace sorvane
