// How a run starts, for the window and the unattended mode alike: the checks
// before a run (each made once per run), the operator's confirmation, then
// the run on a plan with a stamp of its own, the product held throughout.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Operator.h"
#include "ProductLock.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "UpdateProcedure.h"

namespace sorvane {

struct RunRequest {
    std::wstring appFolder;
    std::wstring morvaFolderText;
    std::wstring packageText;
    // What the run's log says of the program and where it keeps a copy.
    ProgramIdentity program;
    std::wstring server;
    std::wstring logCopy;
    // Nobody answers: a question that needs a person (the installed files
    // changed before an undo) ends the run before it starts.
    bool unattended = false;
};

// A product folder given as "\\server\share\..." : the archiver's command
// line names a drive, and for a share that drive would be the whole share.
bool IsNetworkPathWithoutDrive(const std::wstring& folder);
std::wstring NetworkPathText(const std::wstring& folder);

// Why no run started.
enum class RunRefusal {
    None,
    Error,         // a run-time error, shown to the operator
    LiveRun,       // another program's update of this product goes on
    NotInOrder,    // an interrupted run was not put in order
    NotConfirmed,  // the operator answered No
    WrongSettings, // what the run was given cannot be used (an undo's archive)
    Refused,       // a check of the run refused it; nothing changed
};

// Takes the product for this program: its lock, then one look at its run
// folders, putting interrupted runs in order. `lock` keeps the product when
// the answer is None.
RunRefusal TakeProduct(const RunPlan& plan, Operator& op, std::optional<ProductLock>& lock);

// The check at the program's start: with the product's lock held for the
// check only, an interrupted run is put in order (see RunOnProduct). True
// when nothing is left pending.
bool PutProductInOrder(const RunPlan& plan, Operator& op);

// The run on `plan`, whose archiver and product folder the caller checked in
// its own order. The product's lock is taken first and held to the run's
// end: when another program holds it (or a run's journal) the operator is
// told that an update goes on; then the product's run folders are looked at
// once and interrupted runs put in order; the operator confirms; the plan
// gets its stamp, the first free one from now, chosen while the lock is held
// so that no two programs ever take the same one. `runStarts` receives the
// plan just before the run begins. Empty when no run started, and
// `refusal`, when given, says why.
std::optional<UpdateOutcome> RunOnProduct(const RunRequest& request, RunPlan plan,
                                          UpdatePhases& phases, Operator& op,
                                          const std::function<void(const RunPlan&)>& runStarts,
                                          RunRefusal* refusal = nullptr);

// The run button: the plan from the request, the archiver and the product
// folder checked, then RunOnProduct. Empty when no run started (no archiver,
// a network path without a drive letter, another program's update going on,
// a product that could not be put in order, the answer No).
// The plan of a run started from the button, with `packageText` as its
// package; empty, the operator told why, when the archiver is missing or the
// product folder is a network path without a drive letter.
std::optional<RunPlan> PlanFromButton(const RunRequest& request, const std::wstring& packageText, Operator& op);

std::optional<UpdateOutcome> RunFromButton(const RunRequest& request, UpdatePhases& phases,
                                           Operator& op,
                                           const std::function<void(const RunPlan&)>& runStarts);

}  // namespace sorvane
