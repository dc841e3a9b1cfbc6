// The extraction phase: the downloaded package unpacked into
// UpdatingUnzippedFolder by the archiver.
#include "app/frmMain.h"
#include "archiver/Archiver.h"

namespace sorvane {

namespace {

// The first file the folder lists, or lacking files its first subfolder,
// still exists. Only that one item is looked at.
bool FirstListedItemExists(const FileSystem& fso, const Folder& folder) {
    const std::vector<File> files = folder.Files();
    if (!files.empty()) return fso.FileExists(files.front().Path());
    const std::vector<Folder> subFolders = folder.SubFolders();
    if (!subFolders.empty()) return fso.FolderExists(subFolders.front().Path());
    return false;
}

}  // namespace

bool frmMain::ExtractPackage() {
    if (!Fso->FolderExists(UpdatingUnzippedFolder)) Fso->CreateFolder(UpdatingUnzippedFolder);
    const Folder destination = Fso->GetFolder(UpdatingUnzippedFolder);

    Status(L"Estrazione File di Aggiornamento da Server FTP di Karvel");
    DoEvents();

    const std::wstring package = Fso->BuildPath(TempFolder, UpdatingZipName);
    const DWORD exitCode = RunArchiver(
        ExtractionCommandLine(ArchiverPath(*Fso, AppFolder), package, UpdatingUnzippedFolder));

    // A damaged package can extract in part and leave a first item behind;
    // the archiver's own verdict keeps such a package from being installed.
    const bool result = exitCode == 0 && FirstListedItemExists(*Fso, destination);
    if (!result) Status(L"Errore di Estrazione File di Aggiornamento da Server FTP di Karvel");
    DoEvents();
    return result;
}

}  // namespace sorvane
