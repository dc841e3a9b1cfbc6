// What a program variant does first, before anything else runs. The shipped
// programs do nothing here; the test variants install their crash points.
#pragma once

namespace sorvane {

void InstallStartHooks();

}  // namespace sorvane
