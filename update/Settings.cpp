#include "Settings.h"

#include <exception>

#include "FileSystem.h"

namespace sorvane {

bool IsMorvaFolder(const std::wstring& morvaFolder) {
    const FileSystem fs;
    if (morvaFolder == L"\\") return false;
    return fs.FolderExists(fs.BuildPath(morvaFolder, names::kProgramsMarker)) &&
           fs.FolderExists(fs.BuildPath(morvaFolder, names::kArchivesMarker));
}

DerivedSettings DeriveSettings(const SettingsInputs& inputs, const ServerFileList& serverFiles) {
    DerivedSettings result;
    try {
        if (inputs.kind == RunKind::Undo) {
            // An undo's archive is checked when the run starts; the server's
            // listing plays no part.
            result.plan = MakeUndoPlan(inputs.appFolder, inputs.morvaFolderText, inputs.packageText, inputs.runStamp,
                                       inputs.scratchFolder);
            result.morvaFolder = IsMorvaFolder(result.plan->MorvaFolder);
            result.runAllowed = !result.plan->ArchiveToRestore.empty() && result.morvaFolder;
            return result;
        }
        RunPlan plan = MakeRunPlan(inputs.appFolder, inputs.morvaFolderText, inputs.packageText, inputs.runStamp,
                                   inputs.scratchFolder);
        // The package is asked for under the server's own spelling of its
        // name: the vendor's server tells letter case apart.
        const bool listed = !plan.PackageName.empty() && serverFiles.Contains(plan.PackageName);
        if (listed) plan.PackageName = serverFiles.Spelling(plan.PackageName);
        result.morvaFolder = IsMorvaFolder(plan.MorvaFolder);
        result.runAllowed = (listed || (inputs.indexed && !plan.PackageName.empty())) && result.morvaFolder;
        result.plan = std::move(plan);
    } catch (const std::exception&) {
        result.runAllowed = false;
    }
    return result;
}

}  // namespace sorvane
