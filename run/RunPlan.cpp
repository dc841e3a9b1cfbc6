#include "RunPlan.h"

#include <cwctype>

#include "Clock.h"
#include "Error.h"
#include "FileSystem.h"
#include "Process.h"

namespace sorvane {

std::wstring RunPlan::PackagePath() const { return FileSystem().BuildPath(TempFolder, PackageName); }

std::wstring RunPlan::ArchiverPath() const { return FileSystem().BuildPath(AppFolder, names::kArchiver); }

std::wstring TrimBlanks(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return {};
    const size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

std::wstring NormalizePackageName(const std::wstring& packageText) {
    const FileSystem fs;
    std::wstring extension = fs.GetExtensionName(packageText);
    if (extension.empty()) extension = names::kDefaultPackageExtension;
    return fs.GetBaseName(packageText) + L"." + extension;
}

std::wstring ChooseScratchFolder(const std::wstring& appFolder) {
    const FileSystem fs;
    if (fs.CanCreateFilesIn(appFolder)) return appFolder;
    for (const wchar_t* variable : {L"ProgramData", L"LOCALAPPDATA"}) {
        const std::wstring base = EnvironmentVariable(variable);
        if (base.empty()) continue;
        const std::wstring folder = fs.BuildPath(base, names::kDataFolder);
        // Made here when no installer made it (a copied program).
        if (!fs.FolderExists(folder)) fs.TryCreateFolder(folder);
        if (fs.CanCreateFilesIn(folder)) return folder;
    }
    return appFolder;
}

RunPlan MakeRunPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                    const std::wstring& packageText, const std::wstring& runStamp,
                    const std::wstring& scratchFolder) {
    const FileSystem fs;
    RunPlan plan;
    plan.AppFolder = appFolder;
    plan.ScratchFolder = scratchFolder.empty() ? appFolder : scratchFolder;
    plan.TempFolder = fs.BuildPath(plan.ScratchFolder, names::kTempFolder);
    plan.UpdatingUnzippedFolder = fs.BuildPath(plan.TempFolder, names::kUpdatingUnzipped);
    plan.CheckSavingUnzippedFolder = fs.BuildPath(plan.TempFolder, names::kCheckSavingUnzipped);

    std::wstring morva = TrimBlanks(morvaFolderText);
    if (morva.empty() || morva.back() != L'\\') morva += L'\\';
    plan.MorvaFolder = fs.GetAbsolutePathName(morva);

    SetRunStamp(plan, runStamp);

    const std::wstring package = TrimBlanks(packageText);
    if (!package.empty()) plan.PackageName = NormalizePackageName(package);
    return plan;
}

namespace {

// The archive's path: a bare name lies in the product folder; a path is
// made absolute, and one in the product folder takes that folder's spelling.
// Whether it is an archive that can be put back is checked under the
// product's lock.
std::wstring ArchivePathFromText(const std::wstring& morvaFolder, const std::wstring& archiveText) {
    const std::wstring given = TrimBlanks(archiveText);
    if (given.empty()) return {};
    if (given.find_first_of(L"\\/:") == std::wstring::npos) return morvaFolder + given;
    std::wstring path;
    try {
        path = FileSystem().GetAbsolutePathName(given);
    } catch (const RuntimeError&) {
        return {};
    }
    const size_t last = path.find_last_of(L'\\');
    if (last != std::wstring::npos && NamesEqualIgnoringCase(path.substr(0, last + 1), morvaFolder))
        return morvaFolder + path.substr(last + 1);
    return path;
}

}  // namespace

RunPlan MakeUndoPlan(const std::wstring& appFolder, const std::wstring& morvaFolderText,
                     const std::wstring& archiveText, const std::wstring& runStamp,
                     const std::wstring& scratchFolder) {
    RunPlan plan = MakeRunPlan(appFolder, morvaFolderText, L"", runStamp, scratchFolder);
    plan.ArchiveToRestore = ArchivePathFromText(plan.MorvaFolder, archiveText);
    return plan;
}

void SetRunStamp(RunPlan& plan, const std::wstring& runStamp) {
    plan.RunStamp = runStamp;
    plan.RunFolder = plan.MorvaFolder + runStamp;
    plan.BackupFolder = FileSystem().BuildPath(plan.RunFolder, names::kBackupFolder);
    plan.ArchiveZipPath = plan.MorvaFolder + runStamp + names::kArchiveSuffix;
}

std::wstring MakeRunStamp(const SYSTEMTIME& t) { return L"Morva_" + FormatDateTime(t, L'_', L'-'); }

std::wstring RunStampNow() { return MakeRunStamp(LocalNow()); }

bool IsRunStamp(const std::wstring& name) {
    static const wchar_t kPattern[] = L"Morva_dddd-dd-dd_dd-dd-dd";
    const size_t length = sizeof kPattern / sizeof kPattern[0] - 1;
    if (name.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (kPattern[i] == L'd') {
            if (name[i] < L'0' || name[i] > L'9') return false;
        } else if (towlower(kPattern[i]) != towlower(name[i])) {
            return false;
        }
    }
    return true;
}

std::wstring RunStampForOperator(const std::wstring& stamp) {
    if (!IsRunStamp(stamp)) return stamp;
    // Morva_yyyy-mm-dd_hh-mm-ss
    return stamp.substr(14, 2) + L"/" + stamp.substr(11, 2) + L"/" + stamp.substr(6, 4) +
           L" alle " + stamp.substr(17, 2) + L":" + stamp.substr(20, 2) + L":" +
           stamp.substr(23, 2);
}

}  // namespace sorvane
