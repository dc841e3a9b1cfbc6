#include "app/frmMain.h"
namespace sorvane {
bool frmMain::AccessFtpServer() { return false; }
bool frmMain::DownloadPackage() { return false; }
void frmMain::OnFtpProgress() {}
}  // namespace sorvane
