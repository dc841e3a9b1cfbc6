// A file that arrives in pieces (a download): written under a temporary name
// while the pieces come, then flushed and given its own name once all of it
// is there. Unless it is committed or kept for a later run, the temporary is
// deleted when this ends, so a failed transfer leaves no part of the file.
//
// The update procedure trusts a package found in the scratch folder on a
// later program start, so the data reach the disk before the file takes its
// name: a power cut can leave the temporary file, never a damaged package.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Handles.h"

namespace sorvane {

class PartFile {
public:
    // Opens the temporary at `path`, creating it or keeping what an earlier
    // run left in it. `keep`: it stays when this ends uncommitted, for a
    // later run to go on from. Throws RuntimeError, also for a link or hard
    // link at `path` or a link on the way (OwnFiles.h), which nothing
    // writes, moves or deletes: the file is renamed and deleted through its
    // own handle.
    PartFile(std::wstring path, bool keep);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    long long Size() const { return size_; }

    void Write(const char* data, std::size_t size);
    // Goes on after what the file holds.
    void Append();
    // Empties the file for a transfer from the start.
    void Restart();
    // Nothing of it is ever used again: it goes when this ends.
    void Discard() { keep_ = false; }
    // Gives the file its own name, replacing an older file of that name.
    void Commit(const std::wstring& finalPath);

private:
    class BackgroundFlush;

    std::wstring path_;
    bool keep_;
    UniqueFile file_;
    std::unique_ptr<BackgroundFlush> flush_;
    long long size_ = 0;
    bool committed_ = false;
};

}  // namespace sorvane
