#include "StartHooks.h"

namespace sorvane {

void InstallStartHooks() {}

}  // namespace sorvane
