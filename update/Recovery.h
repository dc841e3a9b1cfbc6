// Putting a product in order after a run that was cut short.
//
// A run folder is a subfolder of the product folder named after a run stamp
// that holds a "Backup" folder. Its journal says how far the run got, the
// disk says which files are where; from both, recovery brings the product
// back exactly as it was before the update or, when the run was already
// installing the new files and can finish, exactly as after it. Every step
// can be cut short and run again with the same result. Recovery uses only
// the product folder (the run folder and the backup archive) and the
// archiver, never the program's scratch folder.
#pragma once

#include <string>
#include <vector>

#include "Operator.h"

namespace sorvane {

struct PendingRun {
    std::wstring runFolder;  // without a closing backslash
    std::wstring stamp;
    bool hasJournal = false;
};

struct ProductRuns {
    // Unfinished runs that no program holds, oldest first.
    std::vector<PendingRun> pending;
    // A run of another program (or workstation) is going on.
    bool liveRun = false;
};

// Looks at the product folder's run folders. `ownRunFolder` (this program's
// own run, if any) is left out.
ProductRuns FindProductRuns(const std::wstring& morvaFolder, const std::wstring& ownRunFolder = L"");

enum class RecoveryOutcome {
    AsBefore,     // the product is exactly as before the update
    AsAfter,      // the update was completed
    Incomplete,   // it could not be put in order: the run folder stays
};

// Recovers one pending run that has a journal. `archiverPath` is the
// archiver that rebuilds the backup folder from the archive when needed.
// A held file meets the locked-file wait. Run-time errors go to the caller.
RecoveryOutcome RecoverRun(const PendingRun& run, const std::wstring& morvaFolder,
                           const std::wstring& archiverPath, Operator& op);

// The operator's texts about pending runs.
std::wstring PendingRunQuestion(const PendingRun& run);
std::wstring RunWithoutJournalText(const PendingRun& run);
std::wstring RecoveryOutcomeText(const PendingRun& run, RecoveryOutcome outcome);
extern const wchar_t* const kLiveRunText;

}  // namespace sorvane

namespace sorvane {

// Before anything else is done on a product folder: when another program's
// run goes on there, says so and returns false; for each unfinished run,
// offers to put the product in order and does it. True when no run is left
// pending (a run folder without a journal is reported, never touched, and
// does not stop the program). Run-time errors are shown and give false.
bool RecoverPendingRuns(const std::wstring& morvaFolder, const std::wstring& archiverPath,
                        Operator& op);
// The same for run folders already looked at (FindProductRuns), so that a
// caller that holds the product looks at them once.
bool RecoverPendingRuns(const ProductRuns& runs, const std::wstring& morvaFolder,
                        const std::wstring& archiverPath, Operator& op);

}  // namespace sorvane
