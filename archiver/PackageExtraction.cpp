#include "PackageExtraction.h"

#include "Archiver.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

// The first file the folder lists, or lacking files its first subfolder,
// still exists. Only that one item is looked at.
bool FirstListedItemExists(const FileSystem& fs, const Folder& folder) {
    const std::vector<File> files = folder.Files();
    if (!files.empty()) return fs.FileExists(files.front().Path());
    const std::vector<Folder> subFolders = folder.SubFolders();
    if (!subFolders.empty()) return fs.FolderExists(subFolders.front().Path());
    return false;
}

}  // namespace

std::wstring LinkInPackageMessage(const std::wstring& relativePath) {
    return L"Il File di Aggiornamento contiene un collegamento ad altra posizione (" + relativePath +
           L"): l'aggiornamento non viene installato";
}

bool ExtractPackage(const RunPlan& plan, Operator& op) {
    const FileSystem fs;
    // Whatever an earlier run left unpacked here must never be installed
    // with this package.
    if (fs.FolderExists(plan.UpdatingUnzippedFolder)) fs.DeleteFolder(plan.UpdatingUnzippedFolder, true);
    fs.CreateFolder(plan.UpdatingUnzippedFolder);
    const Folder destination = fs.GetFolder(plan.UpdatingUnzippedFolder);

    op.SetStatus(L"Estrazione File di Aggiornamento da Server FTP di Karvel");
    const DWORD exitCode = RunArchiver(
        ExtractionCommandLine(plan.ArchiverPath(), plan.PackagePath(), plan.UpdatingUnzippedFolder));

    // A damaged package can extract in part and leave a first item behind;
    // the archiver's own verdict keeps such a package from being installed.
    std::wstring why;
    if (exitCode != 0)
        why = ArchiverExitText(exitCode);
    else if (!FirstListedItemExists(fs, destination))
        why = L"nessun file estratto";
    // A link would make the run copy into the product whatever it points to,
    // or reach outside the product: such a package is not installed.
    if (why.empty()) {
        if (const std::optional<std::wstring> link = FindLinkBelow(plan.UpdatingUnzippedFolder)) {
            op.Ask(LinkInPackageMessage(link->substr(plan.UpdatingUnzippedFolder.size() + 1)), MB_OK);
            why = L"collegamento nel pacchetto";
        }
    }
    if (why.empty()) return true;
    op.SetStatus(L"Errore di Estrazione File di Aggiornamento da Server FTP di Karvel: " + why);
    return false;
}

}  // namespace sorvane
