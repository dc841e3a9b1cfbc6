// Reading the two files of a compared pair side by side, a chunk at a time,
// so that memory stays the same whatever the size of a product file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Handles.h"

namespace sorvane {

// One file of a pair, open for reading while other programs may read it too.
class FileContent {
public:
    // A file that could not be opened: it equals nothing, not even an empty file.
    FileContent() = default;
    // Takes the file's length, then opens it. Throws RuntimeError when the
    // length cannot be taken (the file has gone since it was listed); a file
    // that exists but cannot be opened gives an unreadable object.
    explicit FileContent(const std::wstring& path);

    bool Readable() const { return static_cast<bool>(file_); }
    std::uint64_t Length() const { return length_; }
    // Reads exactly `size` more bytes; false when the file ended early or a
    // read failed.
    bool ReadExactly(char* buffer, DWORD size);

private:
    UniqueFile file_;
    std::uint64_t length_ = 0;
};

// The chunk each side is read in: both chunks together stay within a core's
// cache, which measured faster under Wine than larger reads.
constexpr DWORD kCompareChunkBytes = 128u << 10;

// True when both files were read in full and hold the same length and the
// same bytes in the same order.
bool SameContent(FileContent& a, FileContent& b);

}  // namespace sorvane
