// What the product folder's past runs say of the records the program keeps
// there, so that deleting a record (or putting back an older copy of it)
// rolls nothing back.
//
// The records (LastInstalled.h, IndexRecords.h, ProductRecords.h) each hold
// the highest of something: the release installed last, the root and index
// versions seen, the number of the last run. Every successful run also
// leaves its list beside its archive (InstalledList.h), which repeats what
// the run knew: its number, the publication time of its package and, from
// version 4 on, the root and index versions it saw. A run folder's journal
// (Journal.h) holds its number too. What the program takes is the highest
// of the record and of these:
//   - the release installed last: the record's time and the lists'
//     "published", a list's only when it is no later than a day after now
//     (IsPublishedTooFarAhead: a time far ahead would keep every release
//     out);
//   - the root and index versions: the record's and the lists', the later
//     by root first, then by index (a root that retired the index key
//     starts the index versions again: Roots.h);
//   - the run counter: one more than the highest number of the record, the
//     lists and the journals of the run folders.
// A record that is missing where a list shows a later release is damaged,
// not a first run: no older release is installed (ServerIndex.h).
//
// Lists are files "Morva_<stamp>.txt" at the top of the product folder, read
// by their head alone (ReadInstalledListHead); journals are those of the run
// folders "Morva_<stamp>\journal.txt", read by their inputs alone. One that
// does not read, or cannot be opened, tells nothing. A list tells whatever
// product it names: a folder whose identity record went is still the folder
// those lists were written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "IndexRecords.h"
#include "PublicationTime.h"

namespace sorvane {

struct RunHistory {
    // The latest publication time the lists name, none past a day from now.
    std::optional<PublicationTime> published;
    // The latest root and index versions the lists name (version 4 on).
    std::optional<SeenVersions> versions;
    // The highest run number of the lists and the journals; 0 for none.
    std::uint64_t sequence = 0;
};

// Reads the lists and journals of `morvaFolder` as above, `now` the clock a
// publication time is judged by. Throws RuntimeError only when the folder
// cannot be listed.
RunHistory ReadRunHistory(const std::wstring& morvaFolder, PublicationTime now);

// True when `a` is later than `b`: a higher root, or the same root and a
// higher index version (an index recorded above none).
bool IsLater(const SeenVersions& a, const SeenVersions& b);

// The highest root and index versions this product folder has seen: the
// record's and `history`'s, the later. A damaged record counts as none
// here (its reader tells of it where a run relies on it); RuntimeError when
// it cannot be read at all.
SeenVersions HighestSeenVersions(const std::wstring& morvaFolder, const RunHistory& history);

}  // namespace sorvane
