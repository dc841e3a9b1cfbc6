#include "PartFile.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

constexpr std::size_t kBackgroundFlushBytes = 32 << 20;

}  // namespace

// Writes the file's data to disk on a second thread while the transfer goes
// on, so that the flush before the rename has little left to do. It has a
// handle of its own: I/O on one synchronous handle would take turns.
class PartFile::BackgroundFlush {
public:
    explicit BackgroundFlush(const std::wstring& path)
        : file_(CreateFileW(ExtendedLengthPath(path).c_str(),
                            GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
          wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (file_ && wake_) thread_ = std::thread([this] { Run(); });
    }
    ~BackgroundFlush() {
        if (!thread_.joinable()) return;
        stop_ = true;
        SetEvent(wake_.get());
        thread_.join();
    }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    void Written(std::size_t bytes) {
        unflushed_ += bytes;
        if (unflushed_ < kBackgroundFlushBytes || !thread_.joinable()) return;
        unflushed_ = 0;
        SetEvent(wake_.get());
    }

private:
    void Run() {
        // A failure here only leaves more for the final flush, which reports it.
        while (WaitForSingleObject(wake_.get(), INFINITE) == WAIT_OBJECT_0 && !stop_)
            FlushFileBuffers(file_.get());
    }

    UniqueFile file_;
    UniqueHandleNull wake_;
    std::atomic<bool> stop_{false};
    std::size_t unflushed_ = 0;
    std::thread thread_;  // last: started when the rest is ready, joined first
};

PartFile::PartFile(std::wstring path, bool keep) : path_(std::move(path)), keep_(keep) {
    file_ = UniqueFile(CreateFileW(ExtendedLengthPath(path_).c_str(),
                                   GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) ThrowLastError(path_);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) ThrowLastError(path_);
    size_ = size.QuadPart;
    flush_ = std::make_unique<BackgroundFlush>(path_);
}

PartFile::~PartFile() {
    if (committed_) return;
    flush_.reset();
    file_.reset();
    if (!keep_) FileSystem().TryDeleteFile(path_);
}

void PartFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) ThrowLastError(path_);
        data += written;
        size -= written;
        size_ += written;
        flush_->Written(written);
    }
}

void PartFile::Append() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_END)) ThrowLastError(path_);
}

void PartFile::Restart() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
        ThrowLastError(path_);
    size_ = 0;
}

void PartFile::Commit(const std::wstring& finalPath) {
    flush_.reset();
    if (!FlushFileBuffers(file_.get())) ThrowLastError(path_);
    file_.reset();
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(finalPath).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        ClearBlockingAttributes(finalPath, attributes);
    FileSystem().MoveFile(path_, finalPath, /*replaceExisting*/ true);
    committed_ = true;
}

}  // namespace sorvane
