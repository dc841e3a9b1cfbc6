// The end of a run: the closing move completed, or the run rolled back.
//
// The live run (at its finish, or on any failure once its journal exists)
// and the recovery of a run cut short end through these same functions.
// What they do is decided by the journal alone: it is read back from the
// disk on entry, and every input the end needs (the kind of run, the
// package to record, what an undo takes away) is a journal line written
// before the first step. Where the files lie is read from the disk. So a run
// that ends by itself and the same run stopped at any step and recovered
// leave the product, the archive, the list beside it and the last-installed
// record alike.
#pragma once

#include <optional>
#include <string>

#include "Journal.h"
#include "Operator.h"
#include "RunLog.h"

namespace sorvane {

// How a run ended.
enum class UpdateOutcome {
    Updated,  // the new files are installed
    // The new files are installed, but the list beside the archive or the
    // record of the installed package could not be written: the journal
    // stays open and the next start ends the run.
    UpdatedNotRecorded,
    Restored,        // the product is exactly as before
    NeedsAttention,  // the restore did not complete: the next start recovers
};

// The two bulk moves of the end, apart so that the procedure's tests can set
// their results; by default the real ones.
class ClosingMoves {
public:
    virtual ~ClosingMoves() = default;
    // Moves the backup folder's content into the product. `failedFile`, when
    // given, receives the product file that did not arrive.
    virtual bool MoveBackupIntoProduct(const std::wstring& morvaFolder, const std::wstring& backupFolder,
                                       Operator& op, std::wstring* failedFile);
    // Puts exactly the archive's files into a fresh backup folder.
    virtual bool RebuildBackupFromArchive(const std::wstring& archiverPath, const std::wstring& archivePath,
                                          const std::wstring& backupFolder);
};

// What ending a run needs besides its journal.
struct RunEndTools {
    // The product folder as this program spells it: a journal names its
    // product by identity, and the run may have begun under another letter.
    std::wstring morvaFolder;
    std::wstring archiverPath;
    ClosingMoves& moves;
    Operator& op;
    RunLog& log;
    // The token in the product's lock: the wait for a held file may ask the
    // programs that hold it to close.
    std::wstring runToken = {};
};

// Completes the closing move of a run whose new files are staged in its
// backup folder: notes "finalize-move" (unless the journal already ends
// with it), moves the backup folder into the product, then ends the run as
// its kind does (an undo's added folders go), places the list beside the
// archive, writes the last-installed record and the run's number
// (ProductRecords.h) and notes "finished updated", and the run folder goes. Empty when the move did not complete: the run
// must then be rolled back. The journal is closed on return, except when
// empty is returned.
std::optional<UpdateOutcome> CompleteClosingMove(Journal& journal, const RunEndTools& tools);

// Puts the product back as it was before the run: once the archive is
// verified, the backup folder is first rebuilt from it, so that only what
// the archive vouches for goes back (whatever happened to the folder since);
// then its content moves back into the product (a held file meets the
// locked-file wait) and the files the run added go: only once the closing
// move had begun (before it, no added file had reached the product), and
// only where the file's content is the one the run installed. A file of
// other content at an added path stays, and the operator and the log are
// told. The journal notes "finished restored". An archive that was never
// verified stays where it is, and the log names it as not verified.
// Restored, or NeedsAttention with the journal left open for the next start.
UpdateOutcome RollBack(Journal& journal, const RunEndTools& tools);

// The end of a run taken up again: the closing move completed when the
// journal's last step is "finalize-move" and it can be, otherwise rolled
// back.
UpdateOutcome EndInterruptedRun(Journal& journal, const RunEndTools& tools);

}  // namespace sorvane
