// What a program variant does first, before anything else runs. The shipped
// program does nothing here; the demo root's program takes the test clock
// (DemoStartHooks.cpp), the test variants install their crash points.
#pragma once

namespace sorvane {

void InstallStartHooks();

}  // namespace sorvane
