// Undoing an update: the product put back as it was before its most recent
// update, from that update's verified archive and the list it left beside it
// (InstalledList.h).
//
// The undo is a kind of run (UndoKind in RunKinds.h): the same transaction
// as an update, with the archive in place of the package, its own verified
// archive and list (so that an undo can itself be undone). What only an undo
// needs is here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InstalledList.h"
#include "Journal.h"
#include "LastInstalled.h"
#include "Operator.h"
#include "RunPlan.h"
#include "TreeWalk.h"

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
};

extern const wchar_t* const kUndoCompletedText;

// Whether the plan's ArchiveToRestore is a backup archive lying in the
// product folder itself; when not, `why` tells the operator, naming the
// archive as typed (`archiveText`).
bool CheckArchiveToRestore(const RunPlan& plan, const std::wstring& archiveText, std::wstring& why);

// Where a run stands among the product's runs, by the list beside its
// archive: a numbered list by its number, above every list without one
// (from before numbers), which go by their stamps. Never by a clock of today.
// The undo's choice of the most recent update and the retention's of the
// runs it keeps (Retention.h) both rank by it.
struct RunRank {
    std::uint64_t sequence = 0;
    std::wstring stamp;

    bool operator<(const RunRank& other) const {
        if (sequence != other.sequence) return sequence < other.sequence;
        return stamp < other.stamp;
    }
};

// The name of the most recent archive in `morvaFolder` of a successful run
// (one with its list) that came after `archiveName`'s run; empty when there
// is none. Runs are ordered by their numbers (ProductRecords.h), a list
// without one below every numbered one, by its stamp.
std::wstring NewerUpdateThan(const std::wstring& morvaFolder, const std::wstring& archiveName);
// The name of the archive of the most recent successful run in
// `morvaFolder`, ranked as above; empty when no archive there has its list.
std::wstring NewestListedArchive(const std::wstring& morvaFolder);

// Whether the list beside an archive is of the product in `morvaFolder`: the
// same identity (ProductRecords.h), whatever letter maps the folder. A list
// without one is taken as the folder's. RuntimeError when the folder's
// identity record cannot be read.
bool IsListOfThisProduct(const InstalledList& list, const std::wstring& morvaFolder);

// The operator's texts.
std::wstring UndoConfirmationText(const UndoPlan& undo);
std::wstring NewerUpdateText(const std::wstring& archiveName, const std::wstring& newer);
std::wstring ChangedFilesText(const std::vector<std::wstring>& changed);
std::wstring OtherProductArchiveText(const std::wstring& archiveName, const std::wstring& morvaFolder);

// ---- the parts of the run that only an undo has --------------------------------

// Unpacks the archive into the scratch folder where a package goes.
bool ExtractArchiveToRestore(const RunPlan& plan, Operator& op);
// What the locked-file wait moves aside: the unpacked archive's files and
// folders, then the files and folders that leave (a folder that leaves is
// listed so that the backup tree, and the undo's own archive, hold it even
// when it is empty). Each file with the size it has in the archive.
std::vector<RelativeEntry> MovingAsideList(const RunPlan& plan, const std::vector<AddedEntry>& leaving);
// Room for the undo's own archive of what moves aside (`aside`), the check
// copy and the archive's files copied into the backup folder.
bool CheckUndoSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op);
// After integration: the files that leave (and the folders they lay in)
// out of the backup folder, so that the closing move does not put them back.
void TakeLeavingOutOfBackup(const std::wstring& backupFolder, const std::vector<AddedEntry>& leaving);
// After the closing move: the folders that leave, once empty, deepest first.
// Nothing is removed through a link.
void RemoveLeavingFolders(const std::wstring& morvaFolder, const std::vector<AddedEntry>& leaving);

}  // namespace sorvane
