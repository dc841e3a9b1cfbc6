// Small files the program keeps for itself (the journal, lists, records,
// keys and signatures): read whole, written whole or appended line by line,
// each write through to the disk.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Handles.h"

namespace sorvane {

// The whole file's bytes; other programs may be writing it. A file larger
// than `limit` (the most its owner ever writes, or the size a download was
// checked at) is not read at all: RuntimeError ERROR_FILE_TOO_LARGE naming
// it, as for one that grows past `limit` while it is read. Every reader
// gives its own bound, so a file planted where the program looks costs it
// at most that much memory. Throws RuntimeError when it cannot be opened or
// read.
std::string ReadWholeFile(const std::wstring& path, std::uint64_t limit);

// A whole small file; empty when it does not exist (file or folder missing);
// RuntimeError when it exists but cannot be read. A file larger than `limit`
// gives `limit`+1 bytes, enough for the caller to see that it is too large.
std::optional<std::string> ReadSmallFile(const std::wstring& path, std::size_t limit);

// The lines of a text, without their line ends ("\r\n" or "\n").
std::vector<std::string> SplitLines(const std::string& text);

// Replaces `path` whole with `bytes`: written to "<path>.tmp" beside it
// (a leftover of a cut write is simply deleted first), flushed, then renamed
// over `path` through its own handle, so a reader finds the old content or
// the new, never a part. The temporary is the program's own (OwnFiles.h): a
// link at its name or on the way is refused, and a link at `path` is
// replaced as a name, never written through.
void WriteSmallFile(const std::wstring& path, const std::string& bytes,
                    DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The temporary WriteSmallFile writes first; a reader ignores it.
std::wstring SmallFileTemporary(const std::wstring& path);

// Flushes what the system still holds of a file to the disk (an archive that
// another program wrote, before the run relies on it).
void FlushFileToDisk(const std::wstring& path);

// A file that grows by whole lines, each written through to the disk before
// Append returns. Other programs may read it while it is open, none may
// write it: while one program has it open, a second cannot open it for
// writing (see IsHeldForWriting). Opened as the program's own file
// (OwnFiles.h): a link or hard link at its name, or a link on the way, is a
// RuntimeError (TryOpen's too), and nothing is written.
class AppendFile {
public:
    enum class Open { CreateNew, Existing, Always };

    // Throws RuntimeError when it cannot be opened (`how` Existing: also
    // when another program holds it).
    AppendFile(const std::wstring& path, Open how);
    // Empty when the file cannot be opened, for instance because another
    // program holds it; GetLastError() then tells why.
    static std::unique_ptr<AppendFile> TryOpen(const std::wstring& path, Open how);

    const std::wstring& Path() const { return path_; }
    bool Empty() const;  // the file holds no byte yet
    void Append(const std::string& bytes);
    // Cuts the file to its first `length` bytes, written through: a last
    // line left half-written by a program that stopped goes before anything
    // is appended after it.
    void CutTo(std::uint64_t length);

private:
    AppendFile(std::wstring path, UniqueFile file) : path_(std::move(path)), file_(std::move(file)) {}
    std::wstring path_;
    UniqueFile file_;
};

// True when another program holds the file open so that it cannot be opened
// for writing (an AppendFile, or a share mode without write sharing).
bool IsHeldForWriting(const std::wstring& path);

// Opens an existing file for reading with only reading shared: while the
// handle lives, any program may read the file and none may write, replace or
// delete it (IsHeldForWriting is true). Invalid when it cannot be opened;
// GetLastError() then tells why (ERROR_SHARING_VIOLATION: another program
// holds it for writing, or holds it so).
UniqueFile HoldAgainstWriters(const std::wstring& path);

// Whether another program holds a file: ERROR_SUCCESS when it could be opened
// for appending without creating it, otherwise the error of that attempt
// (ERROR_SHARING_VIOLATION or ERROR_LOCK_VIOLATION: held). Nothing changes.
DWORD TryOpenForLockTest(const std::wstring& path);

}  // namespace sorvane
