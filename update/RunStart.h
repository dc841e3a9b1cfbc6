// How a run starts, for the window and the unattended mode alike, an update
// or an undo: the checks of the plan, then one start that takes the product,
// asks the kind's question, chooses the stamp and opens the log, the
// product held throughout.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Operator.h"
#include "ProductLock.h"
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

// Takes the product for this program: its lock, then one look at its run
// folders, putting interrupted runs in order. `lock` keeps the product when
// the answer is None.
RunRefusal TakeProduct(const RunPlan& plan, Operator& op, std::optional<ProductLock>& lock);

// The check at the program's start: with the product's lock held for the
// check only, an interrupted run is put in order. True when nothing is left
// pending.
bool PutProductInOrder(const RunPlan& plan, Operator& op);

// The one start of every run: the product's lock is taken first and held to
// the run's end (when another program holds it, or a run's journal, the
// operator is told that an update goes on); the product's run folders are
// looked at once and interrupted runs put in order; the kind asks its
// question; the plan gets its stamp, the first free one from now, chosen
// while the lock is held so that no two programs ever take the same one;
// `runStarts` receives the plan; the log opens with its header; the run.
// Empty when no run started, and `refusal`, when given, says why.
std::optional<UpdateOutcome> StartRun(const RunRequest& request, RunPlan plan, RunKindSteps& kind,
                                      UpdatePhases& phases, Operator& op,
                                      const std::function<void(const RunPlan&)>& runStarts,
                                      RunRefusal* refusal = nullptr);

}  // namespace sorvane
