// What the run button starts: the checks before a run, the operator's
// confirmation, then the run on a plan with a stamp of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Operator.h"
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
    // The run's stamp when the caller already took one (it names the log);
    // otherwise the run takes its own.
    std::wstring runStamp;
};

// A product folder given as "\\server\share\..." : the archiver's command
// line names a drive, and for a share that drive would be the whole share.
bool IsNetworkPathWithoutDrive(const std::wstring& folder);
std::wstring NetworkPathText(const std::wstring& folder);

// Empty when no run started (no archiver, a network path without a drive
// letter, a product that could not be put in order, the answer No). `runStarts` receives the run's plan just before
// the run begins: its stamp is taken now, and no verified archive of an
// earlier run is ever at its archive's path.
std::optional<UpdateOutcome> RunFromButton(const RunRequest& request, UpdatePhases& phases,
                                           Operator& op,
                                           const std::function<void(const RunPlan&)>& runStarts);

}  // namespace sorvane
