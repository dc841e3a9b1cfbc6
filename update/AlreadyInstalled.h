// A scheduled task runs the same update every night. Once its package is
// installed, running it again would only leave one more archive, wait on the
// held files and put the no-op in place of the real update as the one an
// undo takes back. So a program that checks signatures decides, from what
// the signed index says of the package (its entry, Index.h, fetched at the
// start) and before anything is touched, whether the package is installed
// already.
//
// Already installed means all of this:
//   - the index's entry names the package under the package's name;
//   - the last-installed record (LastInstalled.h) holds its publication time
//     and does not note it as undone;
//   - the list beside the archive of the product's most recent successful
//     run (InstalledList.h, ranked as Undo.h ranks them) is this product's,
//     an update's, of a package of that name, publication time and SHA-256;
//   - every file that list names has the size and SHA-256 it names (a file
//     another program holds, so that it cannot be read, by its size).
//   - when the entry names the release's manifest, the product's installed
//     record is of that manifest and every file the list names is in it
//     with the list's size and SHA-256 (what the run's copy was checked
//     against, CopyCheck.h).
// Anything less (a failed run leaves no list; a file changed by hand; a list
// of an older version, without the package's SHA-256; a record or list that
// does not read) is no verdict: the run goes ahead as an update, which then
// meets a damaged record as an error as before.
#pragma once

#include <string>

#include "Index.h"
#include "PublicationTime.h"

namespace sorvane {

// Whether the package the index's `entry` names is installed already in
// `morvaFolder` under `packageName`, as above. Never throws.
bool IsAlreadyInstalled(const std::wstring& morvaFolder, const std::wstring& packageName, const ChannelEntry& entry);

// The window's question: nothing is installed unless the operator says so.
std::wstring AlreadyInstalledQuestion(const std::wstring& name, PublicationTime published);
// The unattended log's line: the run ended there, with nothing touched.
std::wstring AlreadyInstalledLine(const std::wstring& name, PublicationTime published);

}  // namespace sorvane
