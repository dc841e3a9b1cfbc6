// Writes a ZIP archive of everything below a folder.
#pragma once

#include <string>

namespace standin {

// Stores every file and folder below `folder` (a full path), recursively,
// under names relative to it; files are deflated, folders get entries of their
// own so empty ones survive. `archive` is replaced if it exists, and removed
// again if anything fails: a half-written archive must never pass for a
// backup. The archive itself is skipped if it lies inside `folder`.
void CreateArchive(const std::wstring& archive, const std::wstring& folder);

}  // namespace standin
