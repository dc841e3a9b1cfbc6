// Whole small files (key files, .sig files, the last-installed record), read
// with a bound and written all or nothing.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace sorvane {

// A whole small file; empty when it does not exist (file or folder missing);
// RuntimeError when it exists but cannot be read. A file larger than `limit`
// gives `limit`+1 bytes, enough for the caller to see that it is too large.
std::optional<std::string> ReadSmallFile(const std::wstring& path, std::size_t limit);

// Writes `bytes` to "<path>.tmp" with `attributes`, flushes it and renames it
// over `path`, so a reader finds the old content or the new, never a part.
void WriteWholeFile(const std::wstring& path, const std::string& bytes, DWORD attributes);

}  // namespace sorvane
