// sorvane-demokey.exe, the program with the demo root (never shipped: its
// keys are public), takes the test clock, so the tests of the vendor's
// renewal can run an office weeks ahead (signing/PublicationTime.h).
#include "PublicationTime.h"
#include "StartHooks.h"

namespace sorvane {

void InstallStartHooks() { TakeTestClockSetting(); }

}  // namespace sorvane
