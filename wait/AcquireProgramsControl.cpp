#include "app/frmMain.h"
#include "wait/frmRinomina.h"
namespace sorvane {
bool frmMain::AcquireProgramsControl() { return false; }
}  // namespace sorvane
