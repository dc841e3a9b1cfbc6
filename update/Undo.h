// Undoing an update: the product put back as it was before its most recent
// update, from that update's verified archive and the list it left beside it
// (InstalledList.h).
//
// The undo is a run like an update, with the archive in place of the
// package: the product's lock, the journal (of kind "undo"), the locked-file
// wait, the free-space check, its own verified archive and list (so that an
// undo can itself be undone), integration, the closing move and recovery.
// What differs: no server; the archive is unpacked in place of the package;
// the files the undone update added are moved aside with the replaced ones,
// archived with them, and left out of the closing move, and the folders it
// added go once empty; at the end the last-installed record notes the
// undone package.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InstalledList.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "Operator.h"
#include "RunPlan.h"
#include "RunRequest.h"
#include "UpdateProcedure.h"

namespace sorvane {

struct UndoPlan {
    std::wstring archivePath;           // in the product folder
    std::wstring archiveName;           // "Morva_<stamp>.zip"
    std::optional<InstalledList> list;  // empty: an archive without its list

    // What the undone update added: it leaves the product.
    std::vector<AddedEntry> Leaving() const;
    // The package the undone update installed, when it was signed.
    std::optional<UndonePackage> Undone() const;
    // The package that an undone undo had taken away, and that comes back.
    std::optional<UndonePackage> Reinstalled() const;
    UndoInputs JournalInputs() const;
};

extern const wchar_t* const kUndoCompletedText;

// The archive named by `text` (its name, or its full path in the product
// folder), as a path in `morvaFolder`; empty, with `why` for the operator,
// when it is no backup archive lying there.
std::optional<std::wstring> ResolveUndoArchive(const std::wstring& morvaFolder, const std::wstring& text,
                                               std::wstring& why);

// The name of the newest archive in `morvaFolder` of a successful run (one
// with its list) later than `archiveName`; empty when there is none.
std::wstring NewerUpdateThan(const std::wstring& morvaFolder, const std::wstring& archiveName);

// The operator's texts.
std::wstring UndoConfirmationText(const UndoPlan& undo);
std::wstring NewerUpdateText(const std::wstring& archiveName, const std::wstring& newer);
std::wstring ChangedFilesText(const std::vector<std::wstring>& changed);

// ---- the parts of the run that only an undo has --------------------------------

// Unpacks the archive into the scratch folder where a package goes, then
// builds the tree of names that the locked-file wait moves aside.
bool ExtractUndoArchive(const RunPlan& plan, const UndoPlan& undo, Operator& op);
// The plan whose "package" is the tree of what moves aside: the archive's
// files and the files that leave, each as an empty file of the same path.
RunPlan MovingAsidePlan(const RunPlan& plan);
// Room for the undo's own archive of what moves aside, the check copy and
// the archive's files copied into the backup folder.
bool CheckUndoSpace(const RunPlan& plan, Operator& op);
// After integration: the files that leave (and the folders they lay in)
// out of the backup folder, so that the closing move does not put them back.
void TakeLeavingOutOfBackup(const std::wstring& backupFolder, const std::vector<AddedEntry>& leaving);
// After the closing move: the folders that leave, once empty, deepest first.
// Nothing is removed through a link.
void RemoveLeavingFolders(const std::wstring& morvaFolder, const std::vector<AddedEntry>& leaving);

// ---- how an undo starts ---------------------------------------------------------

// As RunOnProduct, for an undo of the archive named by `archiveText`: the
// product taken (lock, pending runs), the archive found, the most recent
// update's only, the list read and the installed files compared with the
// product (changed ones named; the window asks, unattended refuses), the
// operator's confirmation, then the run.
std::optional<UpdateOutcome> RunUndoOnProduct(const RunRequest& request, RunPlan plan,
                                              const std::wstring& archiveText, UpdatePhases& phases,
                                              Operator& op,
                                              const std::function<void(const RunPlan&)>& runStarts,
                                              RunRefusal* refusal = nullptr);

// The run button of a window started with /restore:.
std::optional<UpdateOutcome> RunUndoFromButton(const RunRequest& request, const std::wstring& archiveText,
                                               UpdatePhases& phases, Operator& op,
                                               const std::function<void(const RunPlan&)>& runStarts);

}  // namespace sorvane
