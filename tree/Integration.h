// Update integration: the extracted package is copied over the backup
// folder, which thereby becomes the staged new content that the closing move
// installs. The product folder itself is not written here.
#pragma once

#include <functional>
#include <string>

#include "FileSystem.h"
#include "Operator.h"
#include "Progress.h"
#include "RunPlan.h"

namespace sorvane {

struct IntegrationResult {
    bool ok = false;
    // The backup folder has been written: from here on it may hold new
    // versions beside old ones, and only the archive holds all old files.
    bool started = false;
};

// `integrationBegins` runs just before the first file is written.
IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op,
                                  const std::function<void()>& integrationBegins = {});

// Depth first, a folder's files before its subfolders; one bar step per file,
// taken before its copy.
void CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath, Progress& progress);

}  // namespace sorvane
