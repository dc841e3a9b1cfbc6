#include "app/frmMain.h"
namespace sorvane {
std::int32_t frmMain::CountFiles(const Folder&) { return 0; }
void frmMain::StartProgress(const Folder&) {}
void frmMain::AdvanceProgress() {}
}  // namespace sorvane
