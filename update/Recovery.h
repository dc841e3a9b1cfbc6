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

#include "Journal.h"
#include "Operator.h"
#include "RunLog.h"

namespace sorvane {

// What a run folder (a subfolder named by a run stamp) was found to be.
enum class RunFolderState {
    Unfinished,    // its journal tells of a run that did not end: to recover
    Finished,      // its journal says the run ended: only its folder is left
    Abandoned,     // no file but a journal cut short before its first step, if
                   // any: a run stopped before it began
    NeedsSupport,  // nothing this program can vouch for: left alone
};

struct PendingRun {
    std::wstring runFolder;  // without a closing backslash
    std::wstring stamp;
    RunFolderState state = RunFolderState::Unfinished;
    std::string problem;     // why it needs support, in a few words
};

struct ProductRuns {
    // Run folders that no program holds, oldest first.
    std::vector<PendingRun> pending;
    // A run of another program (or workstation) is going on.
    bool liveRun = false;
};

// Looks at the product folder's run folders. `ownRunFolder` (this program's
// own run, if any) is left out.
ProductRuns FindProductRuns(const std::wstring& morvaFolder, const std::wstring& ownRunFolder = L"");

// Whether the journal's product is the folder `morvaFolder`, whatever letter
// each spells it with: the same identity (ProductRecords.h), or for a journal
// without one (or a folder that has lost its own), the same spelling.
// RuntimeError when the folder's identity record cannot be read.
bool IsOfThisProduct(const JournalState& state, const std::wstring& morvaFolder);

// Whether a journal's text was written by a run on this very run folder:
// its stamp is the folder's name, its product the one the folder lies in
// (IsOfThisProduct), its archive that product's archive of the stamp, its package a
// bare name and its publication time no later than a day from now. Empty
// when it was; otherwise why not.
std::string JournalMismatch(const JournalState& state, const std::wstring& morvaFolder,
                            const std::wstring& stamp);

enum class RecoveryOutcome {
    AsBefore,      // the product is exactly as before the update
    AsAfter,       // the update was completed
    Incomplete,    // it could not be put in order: the run folder stays
    NeedsSupport,  // nothing was changed: the run folder cannot be vouched for
    Cleared,       // the run had ended: only its leftover folder went
};

// Recovers one pending run that has a journal: takes the journal for this
// program alone, reads it, acts only on what it can vouch for, and ends the
// run as the run itself would have ended from its last step (RunEnd.h).
// `archiverPath` is the archiver that rebuilds the backup folder from the
// archive when needed. A held file meets the locked-file wait. `log` is the
// interrupted run's own. Run-time errors go to the caller.
RecoveryOutcome RecoverRun(const PendingRun& run, const std::wstring& morvaFolder,
                           const std::wstring& archiverPath, Operator& op, RunLog& log);

// The operator's texts about pending runs.
std::wstring PendingRunQuestion(const PendingRun& run);
std::wstring NeedsSupportText(const PendingRun& run);
std::wstring RecoveryOutcomeText(const PendingRun& run, RecoveryOutcome outcome);
extern const wchar_t* const kLiveRunText;

}  // namespace sorvane

namespace sorvane {

// Before anything else is done on a product folder: when another program's
// run goes on there, says so and returns false; for each unfinished run,
// offers to put the product in order and does it; the leftover folders of
// ended or never begun runs go. True when no run is left pending and no run
// folder needs support (one is reported and never touched). Run-time errors
// are shown and give false.
bool RecoverPendingRuns(const std::wstring& morvaFolder, const std::wstring& archiverPath,
                        Operator& op);
// The same for run folders already looked at (FindProductRuns), so that a
// caller that holds the product looks at them once.
bool RecoverPendingRuns(const ProductRuns& runs, const std::wstring& morvaFolder,
                        const std::wstring& archiverPath, Operator& op);

}  // namespace sorvane
