// The kinds of run: an update installs a package from the server; an undo
// puts back an earlier update's archive. Both are the same transaction (the
// product's lock, the journal, the moving aside with the locked-file wait,
// their own verified archive, integration, the closing move, the one end of
// RunEnd.h); what differs is here:
//
//   what differs                 update                        undo
//   the question before the run  "Confermi l'aggiornamento..." the archive checked, changed
//                                                              files named, the confirmation
//   where the new files come     the package: server or        the archive, unpacked
//   from                         scratch, signature, unpacked
//   the space check              the package's                 the archive's and what leaves
//   what moves aside             the package's files           the archive's files and what
//                                                              the undone update added
//   the step after integration   none                          what leaves taken out of Backup
//   the journal's inputs         package, publication time     archive, the package undone or
//                                                              brought back, what leaves
//
// The list beside the archive and the record written at the end follow from
// the journal's inputs (EndAsKindDoes), so a recovered run ends as the live
// one would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CopyCheck.h"
#include "Index.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "Operator.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "Undo.h"
#include "UpdateProcedure.h"

namespace sorvane {

// Why no run started.
enum class RunRefusal {
    None,
    Error,          // a run-time error, shown to the operator
    LiveRun,        // another program's update of this product goes on
    NotInOrder,     // an interrupted run was not put in order
    NotConfirmed,   // the operator answered No
    WrongSettings,  // what the run was given cannot be used (an undo's archive)
    Refused,        // a check of the run refused it; nothing changed
    AlreadyInstalled,   // the package is installed already and nothing changed since (AlreadyInstalled.h)
    ProgramFolderBusy,  // another run of this program folder goes on
    LockUnavailable,    // a lock file cannot be made or opened at all
    IndexRefused,       // the server's index was refused, or does not name the package (ServerIndex.h)
    NothingToInstall,   // the index's release is suspended, or not yet this office's turn
};

class RunKindSteps {
public:
    virtual ~RunKindSteps() = default;

    virtual RunKind Kind() const = 0;
    // Under the product's lock, before the run's stamp is chosen: the kind's
    // own checks and question. None when the run may start. An update named
    // by the index takes the index's name of the package into `plan`.
    virtual RunRefusal Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) = 0;
    // The kind's lines in the log's header.
    virtual void LogHeader(const RunPlan& plan, RunLog& log) const = 0;
    // The new files, unpacked into the plan's UpdatingUnzippedFolder.
    virtual bool GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) = 0;
    virtual bool CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) = 0;
    // The journal's inputs, known once the new files are in.
    virtual JournalInputs Inputs(const RunPlan& plan) const = 0;
    // Moves aside what the new files replace, waiting for held files.
    virtual bool MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) = 0;
    // After integration, before the closing move.
    virtual void AfterIntegration(const RunPlan&, RunLog&) {}
    // The SHA-256 of the signed package the run installs, in hex, for the
    // list beside the archive; empty for anything else.
    virtual std::string PackageSha256() const { return {}; }
    // What the product holds once the run has installed its release
    // (ReleaseCheck.h), when the run knows its release's manifest.
    virtual std::optional<InstalledManifest> ExpectedRelease() const { return std::nullopt; }
    // What each file the run installs must hold, when a statement the run
    // trusts says so (CopyCheck.h); the kind tells `log` when it has none.
    virtual std::optional<ExpectedContents> ExpectedCopies(RunLog&) const { return std::nullopt; }
};

// Installs the plan's package.
class UpdateKind : public RunKindSteps {
public:
    // `server`: the host the package comes from, for the log.
    explicit UpdateKind(std::wstring server) : server_(std::move(server)) {}

    RunKind Kind() const override { return RunKind::Update; }
    // A program that reads the index first reads and checks it
    // (ServerIndex.h): refused, or nothing to install today, the run ends
    // there (NothingToInstallText says why). The package box is matched
    // against the channel's entry, and the entry tells whether the package
    // is installed already: unattended, the run then ends there
    // (AlreadyInstalled, AlreadyInstalledText says so); in the window the
    // operator may install it again (default No).
    RunRefusal Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    void LogHeader(const RunPlan& plan, RunLog& log) const override;
    bool GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) override;
    bool CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    JournalInputs Inputs(const RunPlan& plan) const override;
    bool MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    std::string PackageSha256() const override;
    std::optional<InstalledManifest> ExpectedRelease() const override { return expected_; }
    std::optional<ExpectedContents> ExpectedCopies(RunLog& log) const override;

    // What the log says of a run refused as AlreadyInstalled.
    std::wstring AlreadyInstalledText(const RunPlan& plan) const;
    // What the log says of a run refused as NothingToInstall.
    const std::wstring& NothingToInstallText() const { return nothingToInstall_; }

private:
    bool GetPackage(const RunPlan& plan, UpdatePhases& phases, Operator& op);
    bool CheckRelease(const RunPlan& plan, const ChannelEntry& entry, Operator& op);
    bool CheckPackage(const RunPlan& plan, const ChannelEntry& entry, Operator& op);
    // Empty: the package is needed (no manifest, or the server cannot give
    // the release's files); else whether the changed files were assembled.
    RunRefusal CompareInstalledRelease(const RunPlan& plan, UpdatePhases& phases, Operator& op);
    std::optional<bool> AssembleChangedFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log);
    bool ExtractPackage(const RunPlan& plan, UpdatePhases& phases, Operator& op);

    std::wstring server_;
    // The unpacked package's files and folders: what moves aside.
    std::vector<RelativeEntry> aside_;
    // The index's entry for the package, once the index was accepted.
    std::optional<ChannelEntry> indexed_;
    std::wstring indexLine_;
    // The package, held unchanged from its check until unpacked.
    PackageAgainstIndex checked_;
    std::optional<PublicationTime> published_;
    std::optional<Sha256> packageHash_;
    // The entry of a package found installed already.
    std::optional<ChannelEntry> installed_;
    std::wstring nothingToInstall_;
    // The release's manifest, once fetched, and what the product holds
    // after the run.
    std::optional<ReleaseAssembly> assembly_;
    std::optional<InstalledManifest> expected_;
};

// Puts back the plan's ArchiveToRestore.
class UndoKind : public RunKindSteps {
public:
    // `archiveText`: the archive as the operator named it, for the messages.
    explicit UndoKind(std::wstring archiveText) : archiveText_(std::move(archiveText)) {}

    RunKind Kind() const override { return RunKind::Undo; }
    RunRefusal Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    void LogHeader(const RunPlan& plan, RunLog& log) const override;
    bool GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) override;
    bool CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    JournalInputs Inputs(const RunPlan& plan) const override;
    bool MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    void AfterIntegration(const RunPlan& plan, RunLog& log) override;
    std::optional<ExpectedContents> ExpectedCopies(RunLog& log) const override;

private:
    std::wstring archiveText_;
    UndoPlan undoPlan_;
    std::vector<std::wstring> changed_;
    // The archive's files and what the undone update added: what moves aside.
    std::vector<RelativeEntry> aside_;
};

// What the operator is told of a package or archive (`what`, named as the
// operator knows it) that holds an entry `name` of the program's own.
std::wstring ReservedEntryText(const std::wstring& what, const std::wstring& name);
// What the operator is told of a package whose top holds an entry `name`
// that the product folder does not.
std::wstring UnexpectedEntryText(const std::wstring& package, const std::wstring& name);

// What a completed run's end does that depends on its kind, read from its
// journal: an undo's added folders go once empty; the last-installed record
// notes the package installed, the one an undo took away, or the one an
// undo of an undo brought back.
void EndAsKindDoes(const JournalState& state, const std::wstring& morvaFolder);

}  // namespace sorvane
