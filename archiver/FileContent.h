// Reading the two files of a compared pair side by side, a chunk at a time,
// so that memory stays the same whatever the size of a product file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Handles.h"
#include "Sha256.h"

namespace sorvane {

// One file of a pair, open for reading while other programs may read it too.
class FileContent {
public:
    // A file that could not be opened: it equals nothing, not even an empty file.
    FileContent() = default;
    // Opens the file; `length` is its length as the folder's listing gave
    // it. Throws RuntimeError when the file is not there (it has gone since
    // it was listed); a file that is there but cannot be opened gives an
    // unreadable object.
    FileContent(const std::wstring& path, std::uint64_t length);

    bool Readable() const { return static_cast<bool>(file_); }
    std::uint64_t Length() const { return length_; }
    HANDLE Handle() const { return file_.get(); }

private:
    UniqueFile file_;
    std::uint64_t length_ = 0;
};

// The chunk each side is read in: both chunks together stay within a core's
// cache, which measured faster under Wine than larger reads. A product's
// small files come in one read each.
constexpr DWORD kCompareChunkBytes = 128u << 10;

// Compares pairs one after the other with two buffers made once, so a pair
// costs opening and reading its two files and nothing else.
class ContentComparison {
public:
    ContentComparison();

    // True when both files could be opened and, read to their ends, hold the
    // same bytes in the same order. A pair whose listed lengths differ is
    // decided before anything is read. Given `hashOfA`, every byte read from
    // `a` is fed to it, so a pair found the same has its digest at no second
    // reading.
    bool Same(const FileContent& a, const FileContent& b, Sha256Stream* hashOfA = nullptr);

private:
    std::vector<char> bufferA_, bufferB_;
};

}  // namespace sorvane
