#include "Settings.h"

#include <exception>

#include "FileSystem.h"

namespace sorvane {

bool IsMorvaFolder(const std::wstring& morvaFolder) {
    const FileSystem fs;
    if (morvaFolder == L"\\") return false;
    return fs.FolderExists(fs.BuildPath(morvaFolder, names::ProgramsMarker)) &&
           fs.FolderExists(fs.BuildPath(morvaFolder, names::ArchivesMarker));
}

DerivedSettings DeriveSettings(const SettingsInputs& inputs, const ServerFileList& serverFiles) {
    DerivedSettings result;
    try {
        result.plan = MakeRunPlan(inputs.appFolder, inputs.morvaFolderText, inputs.packageText,
                                  inputs.runStamp);
        const RunPlan& plan = *result.plan;
        result.runAllowed = IsMorvaFolder(plan.MorvaFolder) && !plan.PackageName.empty() &&
                            serverFiles.Contains(plan.PackageName);
    } catch (const std::exception&) {
        result.runAllowed = false;
    }
    return result;
}

}  // namespace sorvane
