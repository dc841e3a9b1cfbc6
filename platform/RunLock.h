// The locks of a run: one live run per product folder, and one per program
// folder, from the first check before a run to the run's end, whichever
// workstation it runs on.
//
// Each is a file of the program's own, opened for writing with read sharing
// only and deleted when closed. A second program that opens it for writing
// meets a sharing violation, on this workstation or on another one of the
// same share (the file server keeps the sharing, as for the journal); any
// program may read it, and finds the product being updated and the run's
// token. Closing it, or the program's end however it comes, lets it go; a
// file left by a power cut is no lock and is taken over by the next program.
//
//   "sorvane.lock" in the product folder: the product's; no part of the product.
//   "sorvane-programma.lock" beside the scratch folders ("~Temp",
//     "~Ricezione"; beside the program, or in the data folder a standard
//     user's program uses): the program folder's, whose scratch folders
//     belong to one run at a time, whichever programs share them.
//
// The file, UTF-8, every line ended by CRLF:
//
//   product Q:\ (the product folder as that run spells it)
//   token 5f0c...e1 (32 hexadecimal digits, new for every run)
#pragma once

#include <optional>
#include <string>

#include "Handles.h"

namespace sorvane {

constexpr const wchar_t* kProductLockName = L"sorvane.lock";
constexpr const wchar_t* kProgramFolderLockName = L"sorvane-programma.lock";

// What a lock file says of the run that holds it.
struct LockNote {
    std::wstring product;  // the product folder, as that run spells it
    std::wstring token;    // the run's own
};

class RunLock {
public:
    // Takes the lock file at `path` and writes `note` into it; empty when
    // another program holds it. Throws RuntimeError (the code and the path)
    // when the file cannot be made or opened for any other reason: that is
    // no run going on, and must be told apart from one; so is a link or a
    // hard link at `path` or a link on the way to it, which is neither
    // written nor deleted (OwnFiles.h).
    static std::optional<RunLock> Take(const std::wstring& path, const LockNote& note);

    RunLock(RunLock&&) = default;
    RunLock& operator=(RunLock&&) = default;

private:
    explicit RunLock(UniqueFile file) : file_(std::move(file)) {}
    UniqueFile file_;
};

// The lock files of a product folder and of a program folder (`scratchFolder`:
// where its scratch folders lie; each given with or without its closing
// backslash).
std::wstring ProductLockPath(const std::wstring& morvaFolder);
std::wstring ProgramFolderLockPath(const std::wstring& scratchFolder);

// What the lock file at `path` says while a run holds it; empty when there
// is none, or it cannot be read or does not read.
std::optional<LockNote> ReadLockNote(const std::wstring& path);

// A new random token: 32 hexadecimal digits (128 bits from the system's
// random generator).
std::wstring NewRandomToken();

}  // namespace sorvane
