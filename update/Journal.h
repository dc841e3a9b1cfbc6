// The run's journal: a small text file in the run folder that says how far
// the run got, so that a run cut short (a power cut, a killed program, the
// end of the session) can be put in order at the next start.
//
// It records the run's inputs and one line per step, each written through
// to the disk before the step's work begins. Which files lie where is not
// recorded: recovery reads that from the disk itself. The running program
// keeps the journal open without write sharing, which is also how a second
// program (on this or another workstation) tells that the run is alive.
//
// ---- The file ----------------------------------------------------------------
// "journal.txt" in the run folder "Morva_<stamp>\" (beside its "Backup"
// folder), UTF-8, every line ended by CRLF. The inputs come first, in one
// write, then the step lines, each "step <words> <yyyy-mm-dd> <hh:mm:ss>":
//
//   sorvane journal 4
//   stamp Morva_2026-12-12_18-30-00
//   product Q:\                  (the product folder, as this run spelled it)
//   identity 5f0c...e1          (the product's identity: ProductRecords.h)
//   sequence 8                  (the run's number, if it succeeds)
//   utc 2026-12-12T17:30:00Z    (when it began)
//   package AGGIORNA.zip
//   archive Morva_2026-12-12_18-30-00.zip   (in the product folder)
//   published 1765560000        (signed packages: the publication time)
//   step moving-aside 2026-12-12 18:30:04       replaced files go into Backup
//   step archive-written 2026-12-12 18:30:09    the archive is flushed before this line
//   step archive-verified 2026-12-12 18:30:12   it holds exactly the replaced files
//   step integration-begun 2026-12-12 18:30:12  added.txt lists what the package adds
//   step finalize-move 2026-12-12 18:30:20      new files go into the product
//   step rollback ...                           Backup emptied, rebuilt from the archive
//   step restore-move ...                       old files go back
//   step session-ended ...                      a marker: Windows ended the session
//   step recovery-begun ...                     a marker: a later start took the run up
//   step recovery-incomplete ...                a marker: and could not put it in order
//   step finished updated ...                   (or "finished restored"): the outcome
//
// The journal of an undo (a run that puts back an earlier update's archive)
// says so after its inputs, with the package the archive's update had
// installed (its publication time on the "published" line, when it was
// signed) and every file and folder that update added, which the undo takes
// away and the closing move does not put back:
//
//   package Morva_2026-12-10_09-00-00.zip   (the archive it puts back)
//   kind undo
//   undoes AGGIORNA.zip
//   leaves F Morva2000\nuovo.dll
//   leaves D Morva2000\Nuova
//
// An undo of an undo brings back the package the first undo took away: it
// names it on a "reinstates" line in place of "undoes" (its publication time
// on the "published" line), so that the end of the run, live or recovered,
// drops the note of that package as undone (RunEnd.h).
//
// The journal of a repair says so after its inputs ("kind repair"); its
// package line names no package but the word "riparazione".
//
// A journal names its product by the identity the product folder keeps, not
// by a drive letter: a run on Q: is recovered from a workstation that maps
// the same folder as M:. Versions 3 (without identity, number and UTC time,
// the archive by its full path: its product is compared as spelled) and 2
// (also without the "reinstates" line) are still read.
//
// This file alone writes and reads that text. The reader accepts only what
// the writer produces: another version, an unknown line, step or outcome, an
// input given twice or after a step, a step before all four of stamp,
// product, package and archive, a number or a step's time that does not
// read, a "leaves" path not plainly below the product folder, a version 4
// journal without its identity, number or time, a step after the outcome: each makes the journal unreadable, and an unreadable journal
// is never acted on. Markers say what happened around the run, never how far
// it got (one may follow the outcome): recovery decides from the last step.
// A last line without its CRLF was cut while being written; by rule 1 its
// step had not begun, and the journal reads as of the line before it. A
// recovery cuts that tail away before it appends its first line
// (DropTornLastLine), so what it writes starts a line of its own.
//
// Every input the end of the run needs (RunEnd.h: the kind, the package and
// its publication time, what an undo takes away or brings back) is an input
// line, written before the first step: the end of a run, live or recovered,
// reads the journal back and decides from it alone.
//
// ---- Durability rules --------------------------------------------------------
// A killed program keeps the operating system's cache; a power cut adds only
// the order in which the file system makes earlier writes durable. The crash
// sweep (scripts/crash_sweep.sh) kills; these rules are what a power cut
// rests on. Code that relies on one cites it ("durability rule 3").
//
// Rule 1: Every journal line is written through (AppendFile::Append flushes
//   it) before its step's work begins, so no change of a step reaches the
//   disk before the line that announces it. Begin creates the run folder and
//   its Backup folder, writes the inputs, then "moving-aside", each written
//   through before anything of the product moves.
// Rule 2: Every rename of a step is atomic on its own, and which files lie
//   where is read from the disk, never from the journal: any subset of a
//   step's renames is a state recovery puts in order. Each step can be cut
//   short and run again.
// Rule 3: A small file of ours (added.txt, installed.txt, the last-installed
//   record, the product's identity and run counter, the package's server
//   record) is written to a temporary beside it, flushed, then renamed over
//   it with write-through (WriteSmallFile): a cut leaves the old file or the
//   new one, and the new one is in place before the journal line that
//   follows it: the identity before the journal names it; added.txt before
//   "integration-begun"; installed.txt (which holds the size and SHA-256 of
//   every file the run installs, so that a rollback removes only those)
//   before "finalize-move"; the last-installed record and the run counter
//   before "finished updated" (when they cannot be written, "finished" is
//   not written, and the next start writes them as it completes the run).
// Rule 4: The backup archive is flushed (FlushFileToDisk) before
//   "archive-written", so it is whole on the disk before "archive-verified"
//   lets integration write over the backup folder, after which the archive
//   is the only copy of the old files.
// Rule 5: A run folder is deleted with its journal last (DeleteRunFolder):
//   its other files and folders first, then the journal, then the folder. A
//   cut there leaves the journal (it says "finished": the folder just goes)
//   or empty folders (they just go). Should the file system make the
//   journal's deletion durable before added.txt's, the list without a
//   journal goes to support: nothing is lost, but the folder blocks runs on
//   that product until support removes it.
// Rule 6: Outside the product: the record of what the server said of a
//   package (rule 3) is in place before the first byte of a new partial
//   download is written, and a download is flushed before it takes the
//   package's name.
// Rule 7: Every file written into the backup folder is flushed before the
//   journal line that lets a closing move rename it into the product. The
//   integration's copies are flushed by a pool (FlushPool) while the copy
//   goes on, and integration succeeds only once every flush is through, so
//   before "finalize-move"; a flush that fails fails integration, and the
//   run rolls back. A rollback's rebuild flushes every file the archiver
//   extracted (FlushTree) before "restore-move". A rename carries no file's
//   data to the disk, and the file system may write the data after the
//   rename: unflushed, a power cut after the move could leave short or
//   zeroed files in the product under a journal that says "finished".
//   Flushed, the data is on the disk before the first rename is asked for.
//   The old files moved aside are only renamed, never rewritten.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AddedFiles.h"
#include "ProductRecords.h"
#include "RunPlan.h"
#include "TextFile.h"

namespace sorvane {

constexpr const wchar_t* kJournalName = names::kJournalFile;
// A journal larger than this is none of ours and is not read: its inputs
// hold at most an undo's "leaves" lines, one for each line of an added
// list, and a megabyte is room for the steps and markers of many recoveries.
constexpr std::size_t kMaxJournalBytes = kMaxAddedListBytes + (1u << 20);

// The steps of a run, in the order a run takes them. Each is written before
// its work begins.
enum class Step {
    MovingAside,       // replaced files go to Backup
    ArchiveWritten,    // the archive lies on disk
    ArchiveVerified,   // and holds exactly the replaced files
    IntegrationBegun,  // new files go into Backup
    FinalizeMove,      // Backup goes into the product
    Rollback,          // Backup rebuilt from the archive
    RestoreMove,       // old files go back
};

// Lines that say what happened around the run, never how far it got.
enum class Marker {
    SessionEnded,        // Windows ended the session
    RecoveryBegun,       // a later start took the run up
    RecoveryIncomplete,  // and could not put it in order
};

enum class Outcome { Updated, Restored };

// What a run does: install a package, undo an earlier run, or put back the
// installed release's files that are missing or altered.
enum class RunKind { Update, Undo, Repair };

// The run's inputs as its journal keeps them: everything the end of the run
// needs, live or recovered, is here, written before the first step.
struct JournalInputs {
    RunKind kind = RunKind::Update;
    // An update's package; an undo's is the archive it puts back.
    std::wstring package;
    // When the package that the run's end records was published: the one an
    // update installs, the one an undo takes away, or the one an undo of an
    // undo brings back. Empty when it was not signed.
    std::optional<std::int64_t> published;
    std::wstring undonePackage;       // an undo's: the package it takes away
    std::wstring reinstatedPackage;   // an undo of an undo: the package that comes back
    std::vector<AddedEntry> leaving;  // an undo's: what the undone update added
    // The product's identity, the run's number and when it began: given by
    // Journal::Begin; none in a journal of version 3 or earlier.
    RunOrder order;
};

// What a readable journal says.
struct JournalState : JournalInputs {
    // The product folder and the archive as the run spelled them: the
    // archive by its name from version 4 on, by its full path before.
    std::wstring stamp, product, archive;
    std::vector<Step> steps;  // in order; markers are not steps
    std::optional<Outcome> finished;

    bool Has(Step step) const;
    std::optional<Step> LastStep() const;
};

// A journal's text taken apart. Empty, with `problem` saying why in a few
// words (Italian, for support), when the text is not one this program wrote: an unknown version,
// line or step, a missing input, a number that does not read. A last line
// without its line end was cut while being written: its step had not begun
// (every line is written through before its step's work starts), so it is
// left out, and the journal reads as of the line before it.
std::optional<JournalState> ParseJournal(const std::string& text, std::string* problem = nullptr);

// True when `text` is the start of a journal whose run never began: empty,
// or its inputs cut short before any step line. Begin creates the journal,
// then writes the inputs, then the first step, each written through before
// the run moves anything, so such a journal tells that nothing was moved.
bool IsJournalOfRunNeverBegun(const std::string& text);

// The words of an outcome in the journal and in the closing notes.
const char* OutcomeWord(Outcome outcome);

class Journal {
public:
    Journal() = default;
    Journal(Journal&& other) noexcept;
    Journal& operator=(Journal&& other) noexcept;
    ~Journal();

    // Creates the run folder, its Backup folder and the journal in it, with
    // the run's inputs and its order (the product's identity, made when the
    // folder has none, the next number and the UTC time: Order()). A run folder that exists already is another run's:
    // it makes Begin fail and is left alone. `runFolderCreated` tells the
    // caller, even when Begin fails later, whether the run folder is its own.
    static Journal Begin(const RunPlan& plan, const JournalInputs& inputs, bool* runFolderCreated = nullptr);
    // Takes an existing journal for this program alone, to read it and go
    // on writing it; empty when another program holds it (a live run or a
    // recovery on another workstation) or it cannot be opened.
    static std::optional<Journal> Take(const std::wstring& path);

    bool IsOpen() const { return static_cast<bool>(file_); }
    // The order Begin gave the run.
    const RunOrder& Order() const { return order_; }
    // The journal's text as it is now on the disk (at most kMaxJournalBytes).
    std::string Text() const;
    // That text read; empty, with `problem`, when it does not read.
    std::optional<JournalState> Read(std::string* problem = nullptr) const;

    // A last line cut while it was written was never acted on (its step had
    // not begun): it goes before a recovery appends anything, so that the
    // next line starts a line of its own and the journal still reads.
    void DropTornLastLine();
    void Record(Step step);
    void Record(Marker marker);
    void RecordFinished(Outcome outcome);
    void Close();

private:
    void Append(const std::string& line);
    std::unique_ptr<AppendFile> file_;
    RunOrder order_;
};

// Notes in the journal of the run going on in this program, if any, that
// Windows is ending the session: the run will not finish, and the next
// start recovers it. Safe to call from any thread.
void RecordSessionEnd();

// True when another program holds the journal open for its run.
bool JournalHeld(const std::wstring& path);

}  // namespace sorvane
