#include "FlushPool.h"

#include <algorithm>
#include <utility>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// The code of the flush, ERROR_SUCCESS when the file's data is on the disk;
// the file is closed either way.
DWORD FlushAndClose(UniqueFile& file, const std::wstring& path) {
    const DWORD code = FlushFileBuffers(file.get()) ? ERROR_SUCCESS : GetLastError();
    file.reset();
    if (code == ERROR_SUCCESS) NoteDiskChange(DiskChange::Flush, path);
    return code;
}

// Opens a file for its flush. A ReadOnly file refuses write access: the bit
// is cleared for the opening only and set back before anything else, the
// handle keeping the access it was opened with.
UniqueFile OpenForFlush(const std::wstring& path, DWORD attributes) {
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) File(path).SetAttributes(attributes & ~FILE_ATTRIBUTE_READONLY);
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(),
                                GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD code = GetLastError();
    if (readOnly) File(path).SetAttributes(attributes);
    if (!file) ThrowError(code, path);
    return file;
}

}  // namespace

FlushPool::FlushPool(unsigned threads, std::size_t handles)
    : threadCount_(threads), bound_(std::max<std::size_t>(handles, 1)) {
    try {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
    } catch (...) {
        Stop();
        throw;
    }
}

FlushPool::~FlushPool() { Stop(); }

void FlushPool::Stop() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    waiting_.clear();
}

void FlushPool::Flush(UniqueFile file, std::wstring path) {
    if (threadCount_ == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        ThrowFailure();
        const DWORD code = FlushAndClose(file, path);
        if (code != ERROR_SUCCESS) {
            failure_ = code;
            failedPath_ = std::move(path);
            ThrowFailure();
        }
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return failure_ != ERROR_SUCCESS || waiting_.size() + flushing_ < bound_; });
        ThrowFailure();
        waiting_.push_back({std::move(file), std::move(path)});
    }
    work_.notify_one();
}

void FlushPool::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return waiting_.empty() && flushing_ == 0; });
    ThrowFailure();
}

void FlushPool::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        // What still waits is closed by Stop.
        if (stopping_) return;
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        ++flushing_;
        // After a failure the run is lost anyway: the rest is only closed.
        const bool flush = failure_ == ERROR_SUCCESS;
        lock.unlock();
        const DWORD code = flush ? FlushAndClose(next.file, next.path) : ERROR_SUCCESS;
        next.file.reset();
        lock.lock();
        --flushing_;
        if (code != ERROR_SUCCESS && failure_ == ERROR_SUCCESS) {
            failure_ = code;
            failedPath_ = std::move(next.path);
        }
        room_.notify_all();
    }
}

void FlushPool::ThrowFailure() const {
    if (failure_ != ERROR_SUCCESS) ThrowError(failure_, failedPath_);
}

void FlushTree(const std::wstring& root) {
    FlushPool pool;
    WalkTree(root, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        if (entry.folder || IsLink(entry.listed.attributes)) return WalkNext::Continue;
        pool.Flush(OpenForFlush(entry.path, entry.listed.attributes), entry.path);
        return WalkNext::Continue;
    });
    pool.Finish();
}

}  // namespace sorvane
