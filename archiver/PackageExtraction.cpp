#include "app/frmMain.h"
namespace sorvane {
bool frmMain::ExtractPackage() { return false; }
}  // namespace sorvane
