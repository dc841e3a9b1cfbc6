// The names the program keeps for itself at the top of the product folder
// (run/reserved-names.txt, the one list): its locks and records, run folders,
// archives, lists and logs. No package may bring an entry of such a name,
// and walks that compare a product leave them out.
#pragma once

#include <string>
#include <vector>

namespace sorvane {

// True for a name (no path) that the program keeps at the top of the
// product folder, whatever its letter case.
bool IsReservedName(const std::wstring& name);

// The glob patterns of those names, as the list gives them.
std::vector<std::wstring> ReservedNamePatterns();

// The first entry at the top of `folder` (an unpacked package or archive)
// that bears a reserved name; empty when none does.
std::wstring FindReservedEntry(const std::wstring& folder);

}  // namespace sorvane
