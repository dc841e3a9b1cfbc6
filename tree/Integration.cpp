#include "app/frmMain.h"
namespace sorvane {
bool frmMain::IntegrateUpdate() { return false; }
void frmMain::CopyTree(const Folder&, const std::wstring&) {}
}  // namespace sorvane
