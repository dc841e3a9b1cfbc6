#include "PartFile.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
#include "OwnFiles.h"

namespace sorvane {

namespace {

constexpr std::size_t kBackgroundFlushBytes = 32 << 20;

}  // namespace

// Writes the file's data to disk on a second thread while the transfer goes
// on, so that the flush before the rename has little left to do. It has a
// handle of its own: I/O on one synchronous handle would take turns.
class PartFile::BackgroundFlush {
public:
    // The same file opened again, never its name: whatever is at the name
    // by now is not flushed.
    explicit BackgroundFlush(HANDLE file)
        : file_(ReOpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)),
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
    // Opened as itself (a link or hard link there, or a link on the way, is
    // refused); DELETE for its rename and its deletion through this handle.
    file_ = OpenOwnFile(path_, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, OwnOpen::Always);
    if (!file_) ThrowLastError(path_);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size)) ThrowLastError(path_);
    size_ = size.QuadPart;
    flush_ = std::make_unique<BackgroundFlush>(file_.get());
}

PartFile::~PartFile() {
    if (committed_) return;
    flush_.reset();
    if (!keep_ && DeleteOwnFileOnClose(file_.get()) == ERROR_SUCCESS) {
        file_.reset();
        NoteDiskChange(DiskChange::Delete, path_);
    }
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
    // An older file of that name goes first, read-only or not, as itself;
    // then this very file takes the name through its own handle.
    const DWORD older = DeleteOwnFile(finalPath, /*force*/ true);
    if (older != ERROR_SUCCESS && older != ERROR_FILE_NOT_FOUND) ThrowError(older, finalPath);
    if (const DWORD code = RenameOwnFile(file_.get(), finalPath, /*replaceExisting*/ true))
        ThrowError(code, path_ + L" -> " + finalPath);
    file_.reset();
    committed_ = true;
    NoteDiskChange(DiskChange::Move, finalPath);
}

}  // namespace sorvane
