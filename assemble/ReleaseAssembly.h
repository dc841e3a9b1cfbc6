// The new files of a release assembled from what changed, in place of its
// package: the release's manifest (named by the signed index) says what
// every program file must hold; each file of the product that does not hold
// it is made from a patch of its installed content, where the server has
// one, else from the file's whole compressed content, and checked against
// the manifest before it lands in the scratch folder's UpdatingUnzipped, as
// the package's extraction would have put it. What follows (moving aside,
// the archive, integration, the closing move) is the run it always was.
//
// On the server, below the program's root (signing/Manifest.h): the
// manifest and every file's content at ContentName, patches at PatchName.
// What comes from the server is never trusted: a manifest or a whole file
// that is not what the index and the manifest say refuses the run; a patch
// that is missing, damaged or makes other bytes only costs the whole file.
// A release the server cannot give whole (its manifest or a file missing)
// is left to the full package.
//
// Resuming: each file waits in "~Ricezione\contenuti" as it arrives (a part
// cut short there too, resumed while the server gives the same size and
// time), so a run cut off by the line fetches only what it still lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FtpClient.h"
#include "Index.h"
#include "Manifest.h"
#include "Operator.h"
#include "RunPlan.h"

namespace sorvane {

enum class AssemblyVerdict {
    Compared,        // the manifest fetched, the product compared with it
    Assembled,       // UpdatingUnzipped holds every file that changed
    CannotAssemble,  // the server lacks a part: take the full package
    Refused,         // the server gave a manifest or file of other content
};

struct ReleaseAssembly {
    AssemblyVerdict verdict = AssemblyVerdict::CannotAssemble;
    std::wstring why;      // for the log: CannotAssemble and Refused
    std::wstring message;  // Refused: the operator's text
    Manifest manifest;     // once fetched and checked
    // What the product held at each of its paths (the manifest's order),
    // once compared.
    std::vector<InstalledContent> installed;
    // Assembled: what the product holds once the files are installed, with
    // each file's last-write time as it will be (ExpectedReleasePath).
    InstalledManifest expected;
    std::size_t unchanged = 0;       // files already as the release has them
    std::size_t hashed = 0;          // installed files read whole to know them
    std::size_t patched = 0;         // files made from a patch
    std::size_t whole = 0;           // files fetched whole
    std::size_t patchesRefused = 0;  // patches missing, damaged or of other bytes
    std::uint64_t bytesFetched = 0;  // from the server now (what a resume takes up not counted)

    // Compared: the files of the release that the product does not hold.
    std::size_t ChangedCount() const;
};

// The folder the parts wait in between runs.
std::wstring ContentCacheFolder(const RunPlan& plan);

// Fetches the manifest `reference` names and compares the product with it
// (Compared), before the run decides anything. Only a failing server or
// disk raises (FtpError, RuntimeError).
ReleaseAssembly CompareWithRelease(FtpComponent& ftp, const RunPlan& plan, const ManifestReference& reference,
                                   Operator& op);
// Then assembles the changed files into the plan's UpdatingUnzippedFolder
// (emptied first): Assembled, CannotAssemble or Refused. Raises as above:
// the run then stops, and the files already fetched wait for the next one.
void AssembleRelease(FtpComponent& ftp, const RunPlan& plan, ReleaseAssembly& release, Operator& op);

// The files a repair installs: `files` (paths of `record`'s release that the
// product does not hold as installed: missing, altered), each fetched whole
// and checked, into the plan's UpdatingUnzippedFolder. `expected` as above,
// the other files with the times the product gives them now.
ReleaseAssembly AssembleRepair(FtpComponent& ftp, const RunPlan& plan, const InstalledManifest& record,
                               const std::vector<std::wstring>& files, Operator& op);

}  // namespace sorvane
