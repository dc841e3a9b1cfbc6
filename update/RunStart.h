// How a run starts, for the window and the unattended mode alike, an update
// or an undo: the checks of the plan, then one start that takes the product,
// asks the kind's question, chooses the stamp and opens the log, the
// product held throughout.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Operator.h"
#include "Error.h"
#include "RunLock.h"
#include "RunKinds.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "UpdateProcedure.h"

namespace sorvane {

// What the run's log says of the program and of the operator's inputs, and
// where it keeps a copy.
struct RunRequest {
    std::wstring morvaFolderText;  // the product folder as typed
    ProgramIdentity program;
    std::wstring logCopy;
    // "/keep:": how many runs keep their archives (Retention.h); empty: the
    // product folder's settings file decides.
    std::optional<unsigned> keep;
    // The places the scratch folders did not go to, and why (PassedOverLines).
    std::vector<std::wstring> scratchNotes;
};

// A product folder given as "\\server\share\..." : the archiver's command
// line names a drive, and for a share that drive would be the whole share.
bool IsNetworkPathWithoutDrive(const std::wstring& folder);
std::wstring NetworkPathText(const std::wstring& folder);

// The checks of a plan before any run, in one order, with one text each (the
// window shows it, the unattended log writes it): the archiver lies beside
// the program, the product folder has a drive letter, and it holds
// "Morva2000" and "Archivi". Empty when the run may be tried.
std::optional<std::wstring> SettingsProblem(const RunPlan& plan);
// Its text for a folder without the two marker folders.
std::wstring NotMorvaFolderText(const std::wstring& folder);

// The locks a run holds to its end (RunLock.h).
struct RunLocks {
    std::optional<RunLock> programFolder;
    std::optional<RunLock> product;
};

// Takes the product for this program: the program folder's lock (with
// `withProgramFolder`, for a run that uses the scratch folders; it lies
// beside them, so two programs that share them exclude each other), the
// product's lock, then one look at its run folders, putting
// interrupted runs in order. `locks` keep both when the answer is None.
// Both lock files name the product and a new token of this run.
RunRefusal TakeProduct(const RunPlan& plan, Operator& op, RunLocks& locks, bool withProgramFolder);

// What the operator is told when another run of this program folder (its
// scratch folders' place, `folder`) goes on (`holder`: what its lock file
// says, when it reads), and when a lock file cannot be used at all (`error`:
// why; the system's text for its code, or for a link the error's own, which
// names it).
std::wstring ProgramFolderBusyText(const std::wstring& folder, const std::optional<LockNote>& holder);
std::wstring LockUnavailableText(const std::wstring& lockPath, const RuntimeError& error);

// The check at the program's start: with the product's lock held for the
// check only, an interrupted run is put in order. True when nothing is left
// pending.
bool PutProductInOrder(const RunPlan& plan, Operator& op);

// The one start of every run: the program folder's lock and the product's
// are taken first and held to the run's end (when another program holds
// one, or a run's journal, the operator is told which update goes on); the product's run folders are
// looked at once and interrupted runs put in order; the kind asks its
// question; the plan gets its stamp, the first free one from now, chosen
// while the lock is held so that no two programs ever take the same one;
// `runStarts` receives the plan; the log opens with its header; the run;
// after a successful update, the retention of the product's archives.
// Empty when no run started, and `refusal`, when given, says why.
std::optional<UpdateOutcome> StartRun(const RunRequest& request, RunPlan plan, RunKindSteps& kind,
                                      UpdatePhases& phases, Operator& op,
                                      const std::function<void(const RunPlan&)>& runStarts,
                                      RunRefusal* refusal = nullptr);

}  // namespace sorvane
