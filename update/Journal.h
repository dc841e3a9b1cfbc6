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
//   sorvane journal 1
//   stamp Morva_2026-12-12_18-30-00
//   product Q:\ (the product folder)
//   package AGGIORNA.zip
//   archive Q:\Morva_2026-12-12_18-30-00.zip
//   step moving-aside 2026-12-12 18:30:04
//   step archive-written 2026-12-12 18:30:09
//   ...
//   step finished updated 2026-12-12 18:31:40
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Handles.h"
#include "RunPlan.h"

namespace sorvane {

constexpr const wchar_t* kJournalName = L"journal.txt";
// The files the package adds to the product and the folders it creates,
// written before integration begins, so a rollback can take them away.
constexpr const wchar_t* kAddedListName = L"added.txt";

// The steps, in the order a run takes them.
namespace step {
constexpr const char* Published = "published";            // the signed package's time
constexpr const char* MovingAside = "moving-aside";        // replaced files go to Backup
constexpr const char* ArchiveWritten = "archive-written";  // the archive lies on disk
constexpr const char* ArchiveVerified = "archive-verified";
constexpr const char* IntegrationBegun = "integration-begun";
constexpr const char* FinalizeMove = "finalize-move";      // new files go into the product
constexpr const char* Rollback = "rollback";               // Backup rebuilt from the archive
constexpr const char* RestoreMove = "restore-move";        // old files go back
constexpr const char* SessionEnded = "session-ended";      // Windows ended the session
constexpr const char* RecoveryBegun = "recovery-begun";
constexpr const char* RecoveryIncomplete = "recovery-incomplete";
constexpr const char* Finished = "finished";               // followed by the outcome
}  // namespace step

class Journal {
public:
    Journal() = default;
    Journal(Journal&& other) noexcept;
    Journal& operator=(Journal&& other) noexcept;

    // Creates the run folder, its Backup folder and the journal in it, with
    // the run's inputs. A run folder that exists already is another run's:
    // it makes Begin fail and is left alone. `runFolderCreated` tells the
    // caller, even when Begin fails later, whether the run folder is its own.
    static Journal Begin(const RunPlan& plan, bool* runFolderCreated = nullptr);
    // Opens an existing journal to go on writing it; empty when another
    // program holds it (a live run) or it cannot be opened.
    static std::optional<Journal> Resume(const std::wstring& path);

    ~Journal();
    bool IsOpen() const { return static_cast<bool>(file_); }
    // Appends "step <name> <time>" and writes it through to the disk.
    void Record(const std::string& stepName);
    void Close();

private:
    void Append(const std::string& line);
    UniqueFile file_;
};

// Notes in the journal of the run going on in this program, if any, that
// Windows is ending the session: the run will not finish, and the next
// start recovers it. Safe to call from any thread.
void RecordSessionEnd();

// What a journal says.
struct JournalState {
    std::wstring stamp, product, package, archive;
    std::vector<std::string> steps;  // step names, without times
    bool Has(const std::string& stepName) const;
    std::string LastStep() const { return steps.empty() ? std::string() : steps.back(); }
    bool Finished() const { return LastStep().rfind(step::Finished, 0) == 0; }
};

// Reads a journal that may be held by a live run (it shares reading).
// Throws RuntimeError when it cannot be read.
JournalState ReadJournal(const std::wstring& path);

// True when another program holds the journal open for its run.
bool JournalHeld(const std::wstring& path);

}  // namespace sorvane
