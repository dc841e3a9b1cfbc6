#include "app/frmMain.h"
namespace sorvane {
bool frmMain::ArchiveReplacedPrograms() { return false; }
bool frmMain::VerifyArchivedPrograms() { return false; }
bool frmMain::CompareTrees(const Folder&, const std::wstring&) { return false; }
bool frmMain::RebuildBackupFromArchive() { return false; }
}  // namespace sorvane
