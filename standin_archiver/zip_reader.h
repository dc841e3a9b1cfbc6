// Extracts a ZIP archive.
#pragma once

#include <string>

namespace standin {

// Extracts every entry of `archive` under `folder` (a full path, created if
// missing) with its stored relative path, overwriting existing files, even
// read-only ones. Names that would land outside `folder` (absolute, with a
// drive, with "..") refuse the whole archive before anything is written.
// Every entry's size and CRC are checked; a file that fails the check is
// removed, never left half written.
void ExtractArchive(const std::wstring& archive, const std::wstring& folder);

}  // namespace standin
