// The update procedure: the phases in order, each journalled, then one
// closing move, on the finalization path when every phase succeeded and on
// the restore path otherwise.
//
// The product folder is only ever changed between the journal's first step
// and its "finished" line: a run cut short anywhere in between leaves a
// journal that the next start reads to put the product in order.
#pragma once

#include <functional>
#include <string>

#include <optional>

#include "BackupArchive.h"
#include "FtpClient.h"
#include "Index.h"
#include "Integration.h"
#include "Operator.h"
#include "ReleaseAssembly.h"
#include "PackageDownload.h"
#include "Roots.h"
#include "RunEnd.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "TreeWalk.h"

namespace sorvane {

// The phases as the procedure calls them; virtual, so that the procedure's
// paths can be tested with phases whose results a test sets. The closing
// moves are RunEnd's (ClosingMoves).
class UpdatePhases : public ClosingMoves {
public:
    // `root`: the compiled-in first root when the program reads the index.
    UpdatePhases(FtpComponent& ftp, bool ftpConnected, std::optional<Root> root = std::nullopt)
        : ftp_(ftp), ftpConnected_(ftpConnected), root_(std::move(root)) {}

    const std::optional<Root>& TrustedRoot() const { return root_; }
    // The index's entry for the package the run installs, set once the
    // index is accepted: the download takes no byte past its length, and a
    // package resumed from an earlier run must have its SHA-256.
    void SetIndexedPackage(const ChannelEntry& entry) { indexed_ = entry; }
    const std::optional<ChannelEntry>& IndexedPackage() const { return indexed_; }

    // A root or the index as the server holds it now, fetched outside the
    // scratch folder (FetchSmallServerFile).
    virtual SmallServerFile FetchServerFile(const std::wstring& name, std::uint64_t sizeCap);
    // The package already in the scratch folder is the server's current one.
    virtual bool DownloadedPackageIsCurrent(const RunPlan& plan);
    virtual bool AccessFtpServer(const RunPlan& plan, Operator& op);
    virtual bool DownloadPackage(const RunPlan& plan, Operator& op);
    virtual bool ExtractPackage(const RunPlan& plan, Operator& op);
    // The release's changed files from the server (ReleaseAssembly.h), and
    // a repair's missing and altered ones.
    virtual ReleaseAssembly CompareWithRelease(const RunPlan& plan, const ManifestReference& manifest, Operator& op);
    virtual void AssembleRelease(const RunPlan& plan, ReleaseAssembly& release, Operator& op);
    virtual ReleaseAssembly AssembleRepair(const RunPlan& plan, const InstalledManifest& record,
                                           const std::vector<std::wstring>& files, Operator& op);
    // An undo's: the archive it puts back, unpacked where a package goes.
    virtual bool ExtractArchiveToRestore(const RunPlan& plan, Operator& op);
    // `aside`: what moves aside, paths below the product folder in the order
    // of the moves (TreeWalk.h).
    virtual bool CheckFreeSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);
    // An undo's: room for its own archive, its check and the archive's files.
    virtual bool CheckUndoSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);
    virtual bool AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);
    // `archived`: every file of the verified archive (BackupArchive.h).
    virtual bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                                         const std::function<void()>& archiveWritten,
                                         std::vector<ArchivedFile>& archived);
    virtual IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op,
                                              const std::function<void()>& integrationBegins);

private:
    FtpComponent& ftp_;
    bool ftpConnected_;
    std::optional<Root> root_;
    std::optional<ChannelEntry> indexed_;
};

class RunKindSteps;

// Runs `kind` on `plan`. Run-time errors inside a phase are shown once and
// count as the phase's failure. `log` receives the files replaced and added
// and the outcome (the phases and messages reach it through the operator,
// see LoggedOperator).
UpdateOutcome RunUpdate(const RunPlan& plan, RunKindSteps& kind, UpdatePhases& phases, Operator& op,
                        RunLog& log);

// Tells the log that `phase` begins, then runs it: true when it completed.
// A run-time error raised inside it is shown to the operator once and counts
// as a failed phase.
bool RunPhase(Operator& op, Phase phase, const std::function<bool()>& work);
// The same without a phase of its own.
bool RunStep(Operator& op, const std::function<bool()>& work);

// The outcome as the log's last line says it.
std::wstring OutcomeLine(UpdateOutcome outcome);

// The plan's package already lies in the scratch folder.
bool HasDownloadedPackage(const RunPlan& plan);

// A run stamp for a new run on `morvaFolder` whose archive and run folder do
// not exist yet: the current time, or the first free second after it.
std::wstring NewRunStamp(const std::wstring& morvaFolder);
// No archive, run folder or other file of a run has that stamp yet (a log
// already begun for it does not count).
bool IsFreeRunStamp(const std::wstring& morvaFolder, const std::wstring& stamp);

// What the operator is told at the end of a run.
std::wstring ClosingMessage(UpdateOutcome outcome);

}  // namespace sorvane
