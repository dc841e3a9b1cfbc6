// Retention: how many of the product's runs keep their backup archive, the
// list beside it and their log in the product folder, and the deletion of
// the older ones at the end of a successful update.
//
// The setting: "/keep:<n>" on the command line, else the line "keep=<n>" of
// the product folder's settings file, else every run is kept (as before the
// setting existed). n goes from 1 to 9999: the newest run's archive is the
// one its undo needs, so there is no way to ask for none.
//
// The settings file "sorvane-impostazioni.txt" (a name of the program's own:
// run/reserved-names.txt), written by the customer's IT with any editor:
//
//   ; sorvane: impostazioni di questa Cartella Principale di Morva
//   keep=5
//
// UTF-8 (a byte-order mark allowed), lines ended by CRLF or LF, at most
// kMaxProductSettingsBytes. Blank lines, and lines whose first character
// other than a blank is ";" or "#", say nothing; every other line is
// "name=value", blanks around either allowed, the name in any letter case.
// A name the program does not know (a misspelt one must not quietly mean
// "keep everything"), a name given twice, a value out of range or anything
// else make the file damaged, and a damaged file counts as none: the run
// goes on keeping everything and its log says why. The file only decides
// what is deleted, so its safe reading is the one that deletes nothing; a
// nightly task that stopped updating over a typo there would cost more.
//
// What "the last n runs" are: a run counts when its archive
// "Morva_<stamp>.zip" lies beside its list "Morva_<stamp>.txt" and the list
// reads and names this product (IsListOfThisProduct): a successful run, the
// kind an undo can use. Runs are ranked as the undo ranks them (RunRank in
// Undo.h: by the run's number, never by a clock), and the n highest keep
// their archive, list and log; every other run loses all three, the archive
// first. So the most recent update's archive, the one its undo needs, always
// stays. A list left without its archive (a deletion cut short) that ranks
// below the runs kept goes with its log.
//
// Left alone, and never counted among the n:
// - an archive without a list: a failed run's (it changed nothing), or one
//   from before lists. No run number places it among the others, only a
//   workstation's clock, and support may want it; it is rare. Delete by hand.
// - a log with neither archive nor list (a run that ended before it archived
//   anything);
// - every file of a stamp whose run folder "Morva_<stamp>" exists: an
//   interrupted run, which recovery needs whole (retention never deletes a
//   folder);
// - a list that does not read, or that names another product, with its
//   archive and log: not this program's to judge;
// - a name that is not exactly a run stamp followed by ".zip", ".txt" or
//   ".log" ("Morva_<stamp> (2).zip", "Morva_<stamp>.zip.bak": not ours);
// - the files of the run that just ended;
// - a file that cannot be deleted (made read-only, held): the log names it,
//   and the rest of its run stays with it.
//
// When: once, at the end of an update whose outcome is Updated (the journal
// says "finished" and the run folder went), for the window's runs and the
// unattended ones alike (StartRun). Not after an undo: an undo is made when
// something went wrong, and the runs before it are what support then looks
// at; the next successful update applies the setting. Not after a failed
// run, nor a recovery. A deletion that fails never makes the run fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "RunLog.h"
#include "RunPlan.h"

namespace sorvane {

constexpr const wchar_t* kProductSettingsFileName = L"sorvane-impostazioni.txt";
constexpr std::size_t kMaxProductSettingsBytes = 4096;
constexpr unsigned kMaxKeptRuns = 9999;

// The number of runs to keep as "/keep:" and "keep=" give it: decimal
// digits only, 1 to kMaxKeptRuns. Empty for anything else.
std::optional<unsigned> ParseKeptRuns(const std::wstring& text);

// What the settings file says.
struct ProductSettings {
    std::optional<unsigned> keep;  // empty: every run is kept
};

// Empty, with `problem` saying why (the line and what is wrong with it),
// for a text that is not a settings file as above.
std::optional<ProductSettings> ParseProductSettings(const std::string& text, std::wstring* problem = nullptr);

// The settings file of `morvaFolder`: the defaults when there is none;
// RuntimeError when it cannot be read, or (ERROR_INVALID_DATA, naming the
// problem) when it is damaged.
ProductSettings ReadProductSettings(const std::wstring& morvaFolder);

// One run that retention deletes: the names of its files in the product
// folder, in the order they go (archive, list, log).
struct RetiredRun {
    std::wstring stamp;
    std::vector<std::wstring> files;
};

// The runs of `morvaFolder` that keeping the last `keep` deletes, lowest
// ranked first; the files of `currentStamp` are never among them.
// RuntimeError when the folder cannot be listed or its identity record read.
std::vector<RetiredRun> RunsOutOfRetention(const std::wstring& morvaFolder, unsigned keep,
                                           const std::wstring& currentStamp);

// At the end of the successful update on `plan`: the setting (`commandLine`
// first, then the settings file), the runs out of it deleted through
// FileSystem, each deletion and each problem written to `log`. Nothing is
// written when every run is kept by default. Never throws.
void ApplyRetention(const RunPlan& plan, const std::optional<unsigned>& commandLine, RunLog& log);

}  // namespace sorvane
