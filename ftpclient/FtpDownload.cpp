// The FTP component's download: the file written under a temporary name and
// renamed once all of it arrived; a data connection cut on the way resumed
// with REST; an unfinished download kept, with the server's record of the
// file, for the next run to resume; never a byte past the length the file
// may have.
#include <atomic>
#include <deque>
#include <thread>

#include "Error.h"
#include "FileSystem.h"
#include "FtpSession.h"
#include "TextFile.h"

namespace sorvane {
namespace ftp {

namespace {

constexpr size_t kReceiveBufferBytes = 1 << 20;
constexpr size_t kBackgroundFlushBytes = 32 << 20;

// Writes the file's data to disk on a second thread while the transfer goes
// on, so that the flush before the rename has little left to do. It has a
// handle of its own: I/O on one synchronous handle would take turns.
class BackgroundFlush {
public:
    explicit BackgroundFlush(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

    void Written(size_t bytes) {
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
    size_t unflushed_ = 0;
    std::thread thread_;  // last: started when the rest is ready, joined first
};

// The download's file under its temporary name. Unless it is committed or
// kept for the next run, it is deleted when this ends, so a failed transfer
// leaves no part of the file behind.
//
// The update procedure trusts a package found in the scratch folder on a
// later program start, so the data reach the disk before the file takes its
// name: a power cut can leave the temporary file, never a damaged package.
class PartFile {
public:
    PartFile(std::wstring path, bool keep) : path_(std::move(path)), keep_(keep) {
        file_ = UniqueFile(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) ThrowLastError(path_);
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_.get(), &size)) ThrowLastError(path_);
        size_ = size.QuadPart;
        flush_ = std::make_unique<BackgroundFlush>(path_);
    }
    ~PartFile() {
        if (committed_) return;
        flush_.reset();
        file_.reset();
        if (!keep_) FileSystem().TryDeleteFile(path_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    long long Size() const { return size_; }

    void Write(const char* data, size_t size) {
        while (size > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) ThrowLastError(path_);
            data += written;
            size -= written;
            size_ += written;
            flush_->Written(written);
        }
    }

    // Goes on after what the file holds.
    void Append() {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_END)) ThrowLastError(path_);
    }

    // Empties the file for a transfer from the start.
    void Restart() {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
            ThrowLastError(path_);
        size_ = 0;
    }

    // Nothing of it is ever used again.
    void Discard() { keep_ = false; }

    // Gives the file its own name, replacing an older file of that name.
    void Commit(const std::wstring& finalPath) {
        flush_.reset();
        if (!FlushFileBuffers(file_.get())) ThrowLastError(path_);
        file_.reset();
        const DWORD attributes = GetFileAttributesW(finalPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            ClearBlockingAttributes(finalPath, attributes);
        FileSystem().MoveFile(path_, finalPath, /*replaceExisting*/ true);
        committed_ = true;
    }

private:
    std::wstring path_;
    bool keep_;
    UniqueFile file_;
    std::unique_ptr<BackgroundFlush> flush_;
    long long size_ = 0;
    bool committed_ = false;
};

// Whether a transfer still moves: false once it has averaged under the
// lowest rate over the whole of the last window. Samples are kept a tenth of
// the window apart (at most a second), so the window slides in small steps
// and memory stays a few hundred samples.
class RateWatch {
public:
    RateWatch(DWORD windowMs, DWORD bytesPerSecond, long long start)
        : window_(windowMs), rate_(bytesPerSecond),
          step_(std::max<ULONGLONG>(1, std::min<ULONGLONG>(1000, windowMs / 10))) {
        samples_.push_back({GetTickCount64(), start});
    }

    bool TooSlow(long long total) {
        if (window_ == 0 || rate_ == 0) return false;
        const ULONGLONG now = GetTickCount64();
        if (now - samples_.back().time >= step_) samples_.push_back({now, total});
        // The front becomes the newest sample that is at least a window old.
        while (samples_.size() > 1 && now - samples_[1].time >= window_) samples_.pop_front();
        const Sample& oldest = samples_.front();
        const ULONGLONG span = now - oldest.time;
        if (span < window_) return false;
        const long long moved = total - oldest.bytes;
        return static_cast<ULONGLONG>(moved) * 1000 < static_cast<ULONGLONG>(rate_) * span;
    }

private:
    struct Sample {
        ULONGLONG time;
        long long bytes;
    };
    ULONGLONG window_;
    ULONGLONG rate_;
    ULONGLONG step_;
    std::deque<Sample> samples_;
};

// What the server says of the file before the transfer.
struct ServerFile {
    long long size = -1;  // -1: not told
    std::wstring sizeText, modifiedText;
    // "size <SIZE>\r\nmodified <MDTM>\r\n"; empty unless the server gave both.
    std::wstring Record() const {
        if (sizeText.empty() || modifiedText.empty()) return L"";
        return L"size " + sizeText + L"\r\nmodified " + modifiedText + L"\r\n";
    }
};

// SIZE and MDTM, else the size from the folder's listing. A 213 reply to
// SIZE without a usable number is no answer to go on with: the server is
// not speaking FTP as it should.
ServerFile AskServer(Session& s, const std::string& wireName, const std::wstring& name) {
    ServerFile file;
    Reply reply = Control(s).Command("SIZE " + wireName);
    if (reply.code == 213) {
        if (!ftptext::ParseSizeReply(reply.text, file.size))
            throw FtpError(FtpError::Kind::Link, ERROR_INVALID_DATA, L"risposta SIZE non valida",
                           L"Risposta FTP non valida a SIZE: " + FromServer(reply.text.substr(0, 200)));
        file.sizeText = Widen(ftptext::ReplyArgument(reply.text));
    }
    ftptext::FileStamp stamp;
    reply = Control(s).Command("MDTM " + wireName);
    if (ftptext::ParseMdtmReply(reply.text, stamp)) file.modifiedText = Widen(ftptext::ReplyArgument(reply.text));
    if (file.size < 0) {
        s.latest = ListFolder(s);
        const Entry* entry = FindFile(s.latest, name);
        if (entry) file.size = entry->size;
    }
    return file;
}

std::wstring ReadRecord(const std::wstring& path) {
    try {
        return Widen(ReadWholeFile(path));
    } catch (const RuntimeError&) {
        return L"";
    }
}

void WriteRecord(const std::wstring& path, const std::wstring& text) { WriteSmallFile(path, Narrow(text)); }

// A cut link, a closed session or the server's "transfer aborted" (4xx)
// once the data flowed: worth another attempt from where the file stands.
bool Resumable(const FtpError& failure) {
    switch (failure.ErrorKind()) {
    case FtpError::Kind::Link:
    case FtpError::Kind::SessionClosed:
        return failure.Code() != ERROR_INVALID_NAME;
    case FtpError::Kind::Refused:
        return failure.Code() >= 400 && failure.Code() < 500;
    default:
        return false;
    }
}

struct Transfer {
    Session& s;
    const std::string& wireName;
    const std::wstring& name;
    PartFile& part;
    long long limit;  // the most the file may hold
    long long total;  // the size it must have; -1: whatever arrives
    const std::function<void(bool)>& progress;

    void Run() {
        const Settings& c = s.settings;
        std::unique_ptr<Channel> data = OpenDataConnection(s, 0);
        if (part.Size() > 0) {
            Reply reply = Control(s).Command("REST " + std::to_string(part.Size()));
            if (reply.code != 350) part.Restart();  // no resuming here: from the start
        }
        s.bytesTransferred = part.Size();
        Reply reply = Control(s).Command("RETR " + wireName);
        if (!reply.Preliminary()) ThrowRefused(reply, L"scaricamento rifiutato dal server", L"RETR " + name);
        SecureData(s, *data, 0);

        std::vector<char> buffer(kReceiveBufferBytes);
        RateWatch rate(c.slowRateWindow, c.slowestRate, part.Size());
        ReceiveAll(
            *data, c.receiveTimeout, 0, L"", buffer,
            [&](const char* bytes, size_t count) {
                // Nothing past the length reaches the disk, and without a
                // size nothing past the cap: a server that never stops
                // sending would fill it.
                if (part.Size() + static_cast<long long>(count) > limit)
                    throw FtpError(FtpError::Kind::TooLarge, kTransferCutShort,
                                   total >= 0 ? L"il server invia più dati del previsto"
                                              : L"file troppo grande senza dimensione",
                                   L"Trasferimento oltre la dimensione attesa: " + name);
                part.Write(bytes, count);
                s.bytesTransferred = part.Size();
                progress(false);
            },
            [&] {
                // A link this slow is not cut: it is not tried again.
                if (rate.TooSlow(part.Size()))
                    ThrowBroken(WSAETIMEDOUT, L"trasferimento troppo lento", L"Trasferimento troppo lento: " + name);
                progress(false);
            });
        data->CloseTls();
        data.reset();

        // The server's word on the transfer. Its reply may be lost when the
        // control connection died during a long transfer; then the byte count
        // against the announced size decides.
        bool complete = false;
        try {
            reply = Control(s).ReadReply("RETR");
            if (!reply.Ok()) ThrowRefused(reply, L"scaricamento non riuscito sul server", L"RETR " + name);
            complete = total < 0 || part.Size() == total;
        } catch (const FtpError& failure) {
            if (failure.ErrorKind() != FtpError::Kind::SessionClosed) throw;
            s.control.reset();
            if (total < 0 || part.Size() != total)
                throw FtpError(FtpError::Kind::Link, failure.Code(), failure.Reason(), failure.Description());
            complete = true;
        }
        if (!complete)
            throw FtpError(FtpError::Kind::Link, kTransferCutShort, L"trasferimento incompleto",
                           L"Trasferimento incompleto: " + name);
    }
};

void PauseWithProgress(DWORD ms, const std::function<void(bool)>& progress) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        Sleep(std::min<DWORD>(kWaitSliceMs, RemainingMs(end)));
        progress(false);
    }
}

}  // namespace

FtpDownloadResult Download(Session& s, const std::wstring& remoteName, const std::wstring& localFolder,
                           const FtpDownloadOptions& options, const std::function<void(bool)>& progress) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    const std::wstring localName = LocalName(remoteName);
    if (!ftptext::IsSafeLocalName(localName))
        throw FtpError(FtpError::Kind::Link, ERROR_INVALID_NAME, L"nome non utilizzabile in locale",
                       SystemMessage(ERROR_INVALID_NAME) + L": " + remoteName);
    const std::string wireName = WireName(s, remoteName);
    const bool keep = !options.keepFolder.empty();
    const std::wstring finalPath = JoinLocal(localFolder, localName);
    const std::wstring recordPath = keep ? JoinLocal(options.keepFolder, localName + L".server") : L"";
    PartFile part(keep ? JoinLocal(options.keepFolder, localName + L".part") : finalPath + L".part", keep);
    auto forget = [&] {
        part.Discard();
        if (keep) FileSystem().TryDeleteFile(recordPath);
    };

    const ServerFile file = WithSession(s, [&] { return AskServer(s, wireName, remoteName); });
    FtpDownloadResult result;
    result.sizeText = file.sizeText;
    result.modifiedText = file.modifiedText;
    if (options.expectedSize >= 0 && file.size >= 0 && file.size != options.expectedSize) {
        forget();
        throw FtpError(FtpError::Kind::TooLarge, kTransferCutShort,
                       L"il server annuncia una dimensione diversa da quella firmata",
                       L"Dimensione annunciata " + std::to_wstring(file.size) + L", firmata " +
                           std::to_wstring(options.expectedSize) + L": " + remoteName);
    }
    const long long total = options.expectedSize >= 0 ? options.expectedSize : file.size;
    const long long limit = total >= 0 ? total : s.settings.maxUnsizedDownload;

    // The part goes on only from a record of the very same file on the
    // server; the record is on disk before the first byte of a new part.
    const std::wstring record = file.Record();
    const bool resume = keep && options.resume && !record.empty() && part.Size() > 0 &&
                        part.Size() <= limit && ReadRecord(recordPath) == record;
    if (resume) {
        part.Append();
        result.resumedFrom = part.Size();
    } else {
        part.Restart();
        if (keep) {
            if (record.empty())
                FileSystem().TryDeleteFile(recordPath);
            else
                WriteRecord(recordPath, record);
        }
    }
    s.transferSize = total;
    s.bytesTransferred = part.Size();

    Transfer transfer{s, wireName, remoteName, part, limit, total, progress};
    for (int attempt = 0;; ++attempt) {
        try {
            WithSession(s, [&] { transfer.Run(); });
            break;
        } catch (const FtpError& failure) {
            if (failure.ErrorKind() == FtpError::Kind::TooLarge) {
                // A part from an earlier run that does not fit the file now
                // is not the file's beginning: once more from the start.
                if (result.resumedFrom == 0) {
                    forget();
                    throw;
                }
                result.resumedFrom = 0;
                part.Restart();
                s.bytesTransferred = 0;
                continue;
            }
            if (!Resumable(failure) || total < 0 || attempt >= s.settings.resumeAttempts) throw;
            PauseWithProgress(s.settings.resumePause, progress);
            ++result.reconnects;
        }
    }
    if (total < 0) s.transferSize = part.Size();
    progress(true);
    part.Commit(finalPath);
    if (keep) FileSystem().TryDeleteFile(recordPath);
    return result;
}

}  // namespace ftp
}  // namespace sorvane
