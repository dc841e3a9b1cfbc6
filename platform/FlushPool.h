// Flushing many files to the disk: the files that integration writes into
// the backup folder, and those the archiver extracts into it when a rollback
// rebuilds it, before a closing move renames them into the product
// (durability rule 7, Journal.h).
//
// A flush waits for the disk (an fsync under Wine), and a package is mostly
// small files: flushed one after another, the waits add up. A pool takes
// each file's open handle as its writer is done with it, and a few threads
// flush and close them while the writer goes on; the file system serves the
// waits of several flushes at once. The handles waiting are bounded, so the
// open handles stay few however far the writer runs ahead.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"

namespace sorvane {

// Four threads keep the disk busy with flushes while the copy runs, and 64
// handles in the pool (waiting or being flushed) let a burst of small copies
// run ahead of the flushes without holding a handle per file: measured in
// docs/measurements.md ("Flushing the integration's files").
constexpr unsigned kFlushThreads = 4;
constexpr std::size_t kFlushHandles = 64;

class FlushPool {
public:
    // `threads` 0 flushes each file on the spot, in Flush (the benchmark's
    // one-after-another figure).
    explicit FlushPool(unsigned threads = kFlushThreads, std::size_t handles = kFlushHandles);
    // Waits for the flushes under way; the handles still waiting are closed
    // unflushed: a pool left on an error has no run to make durable.
    ~FlushPool();
    FlushPool(const FlushPool&) = delete;
    FlushPool& operator=(const FlushPool&) = delete;

    // Takes `file` (open with write access; `path` names it in an error),
    // to be flushed and closed. Waits while the pool holds its bound of
    // handles. Once a flush has failed, that failure is thrown here
    // (RuntimeError, its code and path) and `file` is closed unflushed.
    void Flush(UniqueFile file, std::wstring path);

    // Waits until every file handed over is flushed and closed. Throws the
    // first flush that failed.
    void Finish();

private:
    struct Waiting {
        UniqueFile file;
        std::wstring path;
    };

    void Loop();
    void Stop() noexcept;
    // Under the lock: throws the first failure, if any.
    void ThrowFailure() const;

    const unsigned threadCount_;
    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable work_;  // a handle waits, or the pool stops
    std::condition_variable room_;  // a flush ended
    std::deque<Waiting> waiting_;
    std::size_t flushing_ = 0;
    bool stopping_ = false;
    DWORD failure_ = ERROR_SUCCESS;
    std::wstring failedPath_;
    std::vector<std::thread> threads_;
};

// Flushes every file below `root` through a pool: each is opened for writing
// (a flush needs write access; nothing is written), its ReadOnly bit cleared
// for the opening and set back at once, so the tree's attributes end as they
// were. Links are left alone. Throws RuntimeError with the path of a file
// that could not be opened or flushed.
void FlushTree(const std::wstring& root);

}  // namespace sorvane
