// Update integration: the extracted package is copied over the backup
// folder, which thereby becomes the staged new content that the closing move
// installs. The product folder itself is not written here.
//
// Each package file is read once: the copy hashes it on the way
// (HashingCopy.h), and the result carries every file's size and SHA-256 for
// the list beside the archive. Every file copied is flushed to the disk
// before integration reports success (durability rule 7, Journal.h): a flush
// that fails fails integration, as a copy that fails does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "HashingCopy.h"
#include "Operator.h"
#include "Progress.h"
#include "RunPlan.h"

namespace sorvane {

// A package file as the integration copied it: its path below the package
// folder (the package's own spelling) and what its copy read.
struct CopiedFile {
    std::wstring relative;
    FileDigest digest;
};

struct IntegrationResult {
    bool ok = false;
    // The backup folder has been written: from here on it may hold new
    // versions beside old ones, and only the archive holds all old files.
    bool started = false;
    // When ok: every file of the package, in the order of the copy (a
    // folder's files, then its subfolders, each in listing order).
    std::vector<CopiedFile> copied;
};

// `integrationBegins` runs just before the first file is written.
IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op,
                                  const std::function<void()>& integrationBegins = {});

// Whether the copies are flushed. The program always flushes them; Skipped
// is for the benchmark that measures what the flush costs.
enum class CopyFlush { ToDisk, Skipped };

// Depth first, a folder's files before its subfolders; one bar step per file,
// taken before its copy. Returns the files copied, as IntegrationResult::copied,
// once every copy is flushed. The first copy or flush that fails raises
// RuntimeError with its path.
std::vector<CopiedFile> CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath,
                                 Progress& progress, CopyFlush flush = CopyFlush::ToDisk);

}  // namespace sorvane
