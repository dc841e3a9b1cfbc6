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
        // The package is asked for under the server's own spelling of its
        // name: the vendor's server tells letter case apart.
        std::wstring package = TrimBlanks(inputs.packageText);
        const bool listed = !package.empty() && serverFiles.Contains(NormalizePackageName(package));
        if (listed) package = serverFiles.Spelling(NormalizePackageName(package));
        result.plan = MakeRunPlan(inputs.appFolder, inputs.morvaFolderText, package, inputs.runStamp);
        result.runAllowed = listed && IsMorvaFolder(result.plan->MorvaFolder);
    } catch (const std::exception&) {
        result.runAllowed = false;
    }
    return result;
}

}  // namespace sorvane
