#include "app/frmMain.h"
namespace sorvane {
bool frmMain::CloseUpdate() { return true; }
bool frmMain::MoveTree(const std::wstring&, const std::wstring&) { return true; }
}  // namespace sorvane
