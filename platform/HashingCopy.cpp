#include "HashingCopy.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "DiskChanges.h"
#include "FileSystem.h"
#include "Handles.h"
#include "ScopeExit.h"

namespace sorvane {

namespace {

// The bits a program may set on a file (File::SetAttributes keeps the same).
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
// What an existing destination keeps of its own.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD OrNormal(DWORD attributes) { return attributes ? attributes : FILE_ATTRIBUTE_NORMAL; }

}  // namespace

// Hashes one piece at a time on a thread of its own, started with the first
// piece handed over.
class PieceHasher {
public:
    ~PieceHasher() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Waits until the piece handed over before is hashed, then hands this
    // one over; `data` stays untouched until the next call or Wait.
    void Hash(Sha256Stream& stream, const std::uint8_t* data, std::size_t size) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !busy_; });
            RethrowFailure();
            stream_ = &stream;
            data_ = data;
            size_ = size;
            busy_ = true;
            if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        }
        changed_.notify_all();
    }

    // Waits until the last piece handed over is hashed; its failure, if any,
    // is thrown here.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        RethrowFailure();
    }

    // The same when a copy ends early: its digest is of no use, nor its failure.
    void WaitQuietly() noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        failure_ = nullptr;
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stopping_; });
            if (!busy_) return;
            lock.unlock();
            std::exception_ptr failure;
            try {
                stream_->Add(data_, size_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            busy_ = false;
            changed_.notify_all();
        }
    }

    void RethrowFailure() {
        if (!failure_) return;
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Sha256Stream* stream_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

HashingCopier::HashingCopier(DWORD chunkBytes, FlushPool* flushes)
    : hasher_(std::make_unique<PieceHasher>()), flushes_(flushes) {
    for (std::vector<std::uint8_t>& buffer : buffers_) buffer.resize(std::max<DWORD>(chunkBytes, 1));
}

HashingCopier::~HashingCopier() = default;
HashingCopier::HashingCopier(HashingCopier&&) noexcept = default;
HashingCopier& HashingCopier::operator=(HashingCopier&&) noexcept = default;

DWORD HashingCopier::TryCopy(const std::wstring& source, const std::wstring& destination, FileDigest& digest) {
    // The sharing CopyFileW allows, both ends.
    UniqueFile from(CreateFileW(ExtendedLengthPath(source).c_str(),
                                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) return GetLastError();
    FILE_BASIC_INFO original = {};
    if (!GetFileInformationByHandleEx(from.get(), FileBasicInfo, &original, sizeof original))
        return GetLastError();
    const DWORD attributes = original.FileAttributes & kSettableAttributes;

    const HANDLE created = CreateFileW(ExtendedLengthPath(destination).c_str(),
                                       GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_ALWAYS, OrNormal(attributes) | FILE_FLAG_SEQUENTIAL_SCAN,
                                       nullptr);
    const DWORD createCode = GetLastError();
    UniqueFile to(created);
    if (!to) return createCode;

    Sha256Stream hash;
    std::uint64_t size = 0;
    // No piece is still being hashed, from a buffer or into `hash`, once
    // this copy returns, however it ends.
    bool handedOver = false;
    ScopeExit settle([&] {
        if (handedOver) hasher_->WaitQuietly();
    });
    for (int current = 0;; current ^= 1) {
        std::vector<std::uint8_t>& buffer = buffers_[current];
        DWORD read = 0;
        if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return GetLastError();
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(to.get(), buffer.data(), read, &written, nullptr)) return GetLastError();
        // A synchronous write to a disk file writes all or fails; a short one
        // all the same is a full disk.
        if (written != read) return ERROR_DISK_FULL;
        size += read;
        if (read < buffer.size() && !handedOver) {
            hash.Add(buffer.data(), read);
            continue;
        }
        hasher_->Hash(hash, buffer.data(), read);
        handedOver = true;
    }
    if (handedOver) hasher_->Wait();

    // Last access and change times (zero) are left to the file system.
    FILE_BASIC_INFO settled = {};
    settled.CreationTime = original.CreationTime;
    settled.LastWriteTime = original.LastWriteTime;
    // CreateFile has given the attributes already, but for ReadOnly, which
    // Wine does not set on a file it replaces: only then are they set here
    // (zero leaves them as they are), the replaced file's own Hidden and
    // System kept. Setting them on every copy would cost each one a further
    // change of the file's metadata, which CopyFileW does not make.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && createCode == ERROR_ALREADY_EXISTS) {
        FILE_BASIC_INFO replaced = {};
        if (!GetFileInformationByHandleEx(to.get(), FileBasicInfo, &replaced, sizeof replaced))
            return GetLastError();
        settled.FileAttributes = OrNormal(attributes | (replaced.FileAttributes & kKeptAttributes));
    }
    if (!SetFileInformationByHandle(to.get(), FileBasicInfo, &settled, sizeof settled))
        return GetLastError();
    digest.size = size;
    digest.sha256 = hash.Finish();
    NoteDiskChange(DiskChange::Copy, destination);
    // Durability rule 7: the pool flushes the copy before the closing move can
    // make it part of the product.
    if (flushes_)
        flushes_->Flush(std::move(to), destination);
    else
        to.reset();
    return ERROR_SUCCESS;
}

}  // namespace sorvane
