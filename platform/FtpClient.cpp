// The FTP client component: the FTP protocol (RFC 959, with RFC 3659's SIZE,
// MDTM and MLSD where the server offers them) spoken over Windows sockets.
//
// Why not WinINet's FTP functions: they give no control over the things this
// program depends on. Under Wine they wait for ever on a server that takes the
// connection and then stays silent (the time-out options are not applied),
// cut listed names at the first space, cannot read a raw listing
// (FtpCommand's data connection is not implemented) and pass names through
// the ANSI code page. Speaking the protocol ourselves behaves the same on
// Windows and under Wine, and every wait has a time-out.
//
// How a session works:
// - Connect opens the control connection, logs in, asks for binary transfers
//   (TYPE I) and learns from FEAT whether the server lists with MLSD and
//   speaks UTF-8.
// - Every listing and download opens a passive data connection (EPSV, else
//   PASV) to the address of the control connection: the address a server
//   names in its PASV reply is often a private one behind its router.
// - Servers drop idle sessions. An operation that finds the control
//   connection closed (a 421 reply, a reset, an end of stream, a silence
//   longer than the time-out) before any data of its own has arrived logs in
//   again with the same host and account, returns to the same folder and runs
//   once more. A transfer cut once data flowed is not repeated: it fails.
// - Sockets are non-blocking; every wait goes through select() with a
//   deadline (the name look-up has the system resolver's own limits).
//
// A server that keeps sending is as much a danger as one that stays silent,
// so nothing the server sends is taken without a bound: a reply has a size,
// a line count and a deadline, unsolicited text a size, a listing a size, an
// entry count and a deadline, a download its announced size (or a cap) and a
// lowest average rate. Any of them passed is a failure of the operation, and
// the control connection, whose state is then unknown, is dropped: the next
// operation logs in afresh.
#include "FtpClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <new>
#include <thread>

#include "Error.h"
#include "FileSystem.h"
#include "FtpText.h"

namespace sorvane {

namespace {

using ftptext::kFileEntry;
using Entry = ftptext::ListedEntry;

// FTP's own "transfer aborted": the result when fewer (or more) bytes arrived
// than the server announced.
constexpr std::int16_t kTransferCutShort = 426;

constexpr ULONGLONG kProgressIntervalMs = 100;
// Longest single wait inside a transfer, so progress events keep coming on a
// stalled link.
constexpr DWORD kWaitSliceMs = 100;
constexpr DWORD kQuitReplyTimeoutMs = 2000;
// No FTP reply line comes near this; a longer one is no FTP.
constexpr size_t kLongestReplyLine = 64 * 1024;
constexpr size_t kReceiveBufferBytes = 1 << 20;
constexpr int kSocketBufferBytes = 4 << 20;
constexpr size_t kBackgroundFlushBytes = 32 << 20;
// Keep-alive probes on the control connection during long transfers, so a
// router does not forget a connection that carries nothing for minutes.
constexpr ULONG kKeepAliveIdleMs = 60000;
constexpr ULONG kKeepAliveIntervalMs = 10000;

struct CloseSocket {
    void operator()(SOCKET s) const { closesocket(s); }
};
using UniqueSocket = UniqueHandle<SOCKET, INVALID_SOCKET, CloseSocket>;

struct FreeAddresses {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using AddressList = std::unique_ptr<ADDRINFOW, FreeAddresses>;

// The component's settings as they were when the operation began.
struct Settings {
    DWORD connectTimeout = 0, receiveTimeout = 0;
    DWORD loginDeadline = 0, replyDeadline = 0, listingDeadline = 0;
    DWORD slowRateWindow = 0, slowestRate = 0;
    size_t maxReplyBytes = 0, maxReplyLines = 0, maxUnsolicitedBytes = 0;
    size_t maxListingBytes = 0, maxListingEntries = 0;
    long long maxUnsizedDownload = 0;
};

// A failure inside the protocol. The public operations turn it into a result
// code or a RuntimeError. `reason` is a few plain words for the status line,
// `description` the full text for the operator's message box.
class FtpFailure {
public:
    enum class Kind {
        SessionClosed,  // the control connection is gone: a new login may repeat the operation
        Broken,         // the server broke the protocol or a limit: the session is dropped
        Link,           // a socket failed or timed out
        Refused,        // the server answered with an error reply
    };
    FtpFailure(Kind kind, DWORD code, std::wstring reason, std::wstring description)
        : kind_(kind), code_(code), reason_(std::move(reason)), description_(std::move(description)) {}
    Kind kind() const { return kind_; }
    DWORD code() const { return code_; }
    const std::wstring& reason() const { return reason_; }
    const std::wstring& description() const { return description_; }

private:
    Kind kind_;
    DWORD code_;
    std::wstring reason_;
    std::wstring description_;
};

[[noreturn]] void ThrowLink(DWORD code, const std::wstring& reason, const std::wstring& what) {
    throw FtpFailure(FtpFailure::Kind::Link, code, reason, SystemMessage(code) + L": " + what);
}

// `code`: 421 when the server said it closes, else the sockets error.
[[noreturn]] void ThrowSessionClosed(DWORD code, const std::wstring& what) {
    throw FtpFailure(FtpFailure::Kind::SessionClosed, code, L"connection closed",
                     L"Connessione al server FTP chiusa (" + what + L")");
}

[[noreturn]] void ThrowBroken(DWORD code, const std::wstring& reason, const std::wstring& what) {
    throw FtpFailure(FtpFailure::Kind::Broken, code, reason, SystemMessage(code) + L": " + what);
}

// 16-bit result codes: the reply code or the sockets error, 1 when neither fits.
std::int16_t ResultCode(DWORD code) {
    return code > 0 && code <= SHRT_MAX ? static_cast<std::int16_t>(code) : 1;
}

RuntimeError AsRuntimeError(const FtpFailure& failure) {
    DWORD code = failure.code();
    // Reply codes are no Windows error numbers: WinINet's "extended error"
    // says that the text is the server's.
    if (failure.kind() == FtpFailure::Kind::Refused) code = ERROR_INTERNET_EXTENDED_ERROR;
    if (failure.kind() == FtpFailure::Kind::SessionClosed) code = ERROR_INTERNET_CONNECTION_ABORTED;
    return RuntimeError(code, failure.description());
}

// ---- text on the wire ---------------------------------------------------------

std::string ToServer(const std::wstring& text) {
    std::string bytes;
    if (!ftptext::EncodeName(text, bytes))
        ThrowError(ERROR_INVALID_NAME, L"nome FTP con caratteri di controllo");
    return bytes;
}

std::wstring FromServer(const std::string& bytes) { return ftptext::DecodeName(bytes); }

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- sockets --------------------------------------------------------------------

class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        int error = WSAStartup(MAKEWORD(2, 2), &data);
        if (error) ThrowError(static_cast<DWORD>(error), L"Windows Sockets");
    }
    ~WinsockUse() { WSACleanup(); }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
};

DWORD RemainingMs(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD));
}

// `ms` from now, but no later than `limit` (0: no limit).
ULONGLONG DeadlineWithin(DWORD ms, ULONGLONG limit) {
    ULONGLONG deadline = GetTickCount64() + ms;
    return limit && limit < deadline ? limit : deadline;
}

// select() on one socket: 1 when it can be read (or written), 0 when `ms`
// passed first, SOCKET_ERROR when the wait itself failed.
int WaitFor(SOCKET s, bool write, DWORD ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, write ? nullptr : &ready, write ? &ready : nullptr, nullptr, &wait);
}

// Waits for a non-blocking connect to finish, at most until `deadline`.
void WaitConnected(SOCKET s, ULONGLONG deadline, const std::wstring& what) {
    fd_set connected, failed;
    FD_ZERO(&connected);
    FD_ZERO(&failed);
    FD_SET(s, &connected);
    FD_SET(s, &failed);
    DWORD ms = RemainingMs(deadline);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    int n = select(0, nullptr, &connected, &failed, &wait);
    if (n == SOCKET_ERROR)
        ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"could not connect", what);
    if (n == 0) ThrowLink(WSAETIMEDOUT, L"could not connect in time", what);
    int error = 0;
    int length = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error || FD_ISSET(s, &failed))
        ThrowLink(error ? static_cast<DWORD>(error) : WSAECONNREFUSED, L"could not connect", what);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) == SOCKET_ERROR)
        ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"socket error", L"ioctlsocket");
}

UniqueSocket ConnectSocket(const sockaddr* address, int length, ULONGLONG deadline,
                           const std::wstring& what) {
    UniqueSocket s(socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s) ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"socket error", what);
    SetNonBlocking(s.get());
    int size = kSocketBufferBytes;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if (connect(s.get(), address, length) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) ThrowLink(static_cast<DWORD>(error), L"could not connect", what);
        WaitConnected(s.get(), deadline, what);
    }
    return s;
}

// Sends all of `bytes`; false when the connection failed (the error is in `error`).
bool SendAll(SOCKET s, const std::string& bytes, DWORD timeoutMs, int& error) {
    size_t sent = 0;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (sent < bytes.size()) {
        int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return false;
        if (WaitFor(s, true, RemainingMs(deadline)) <= 0) {
            error = WSAETIMEDOUT;
            return false;
        }
    }
    return true;
}

// ---- the control connection -------------------------------------------------------

struct Reply {
    int code = 0;
    std::string text;  // every line, joined by line breaks
    bool Ok() const { return code >= 200 && code < 300; }
    bool Preliminary() const { return code >= 100 && code < 200; }
};

class ControlConnection {
public:
    ControlConnection(UniqueSocket socket, const Settings& settings)
        : socket_(std::move(socket)), settings_(settings) {
        // Keep-alive probes keep routers from forgetting the connection while
        // a long transfer leaves it silent. Not every stack takes the values.
        tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
        DWORD returned = 0;
        WSAIoctl(socket_.get(), SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0,
                 &returned, nullptr, nullptr);
    }

    SOCKET get() const { return socket_.get(); }

    // True when the server has closed the connection while it was idle: an
    // end of stream, a reset, or a 421 reply waiting to be read. A server
    // that keeps talking unasked is drained only so far: past that the
    // session is broken, or the next command would never go out.
    bool FoundClosed() {
        for (;;) {
            int n = WaitFor(socket_.get(), false, 0);
            if (n == SOCKET_ERROR) return true;
            if (n == 0) break;
            char chunk[4096];
            int got = recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got == 0) return true;
            if (got < 0) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) return true;
                break;
            }
            pending_.append(chunk, static_cast<size_t>(got));
            if (pending_.size() > settings_.maxUnsolicitedBytes)
                ThrowBroken(ERROR_INVALID_DATA, L"unsolicited data from the server",
                            L"il server FTP invia dati non richiesti");
        }
        return StartsWith(pending_, "421");
    }

    // `limit`: the end of the whole operation, 0 when only the reply's own
    // deadline counts.
    Reply Command(const std::string& line, ULONGLONG limit = 0) {
        if (FoundClosed()) ThrowSessionClosed(WSAECONNRESET, FromServer(Verb(line)));
        // Anything else the server said unasked belongs to no command of ours.
        pending_.clear();
        int error = 0;
        if (!SendAll(socket_.get(), line + "\r\n", settings_.receiveTimeout, error))
            ThrowSessionClosed(static_cast<DWORD>(error), FromServer(Verb(line)));
        return ReadReply(Verb(line), limit);
    }

    // One complete reply, multi-line replies included. A closed connection,
    // a silence longer than the receive time-out or a 421 ("service not
    // available, closing") mean the session is gone; a reply that does not
    // end within its deadline or its size breaks it.
    Reply ReadReply(const std::string& after, ULONGLONG limit = 0) {
        const ULONGLONG deadline = DeadlineWithin(settings_.replyDeadline, limit);
        Reply reply;
        std::string first = ReadLine(deadline, after);
        bool continued = false;
        if (!ftptext::ParseReplyCode(first, reply.code, continued))
            ThrowBroken(ERROR_INVALID_DATA, L"malformed reply",
                        L"Risposta FTP non valida: " + FromServer(first.substr(0, 200)));
        reply.text = first;
        if (continued) {
            const std::string code = first.substr(0, 3);
            size_t lines = 1;
            for (;;) {
                std::string line = ReadLine(deadline, after);
                if (++lines > settings_.maxReplyLines ||
                    reply.text.size() + 1 + line.size() > settings_.maxReplyBytes)
                    ThrowBroken(ERROR_INVALID_DATA, L"reply too long",
                                L"Risposta FTP troppo lunga a " + FromServer(after));
                reply.text += "\n" + line;
                if (line == code || StartsWith(line, code + " ")) break;
            }
        }
        if (reply.code == 421) ThrowSessionClosed(421, FromServer(reply.text.substr(0, 200)));
        return reply;
    }

private:
    // The command's verb, without its argument: passwords stay out of messages.
    static std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

    std::string ReadLine(ULONGLONG deadline, const std::string& after) {
        const size_t longest = std::min(kLongestReplyLine, settings_.maxReplyBytes);
        ULONGLONG lastData = GetTickCount64();
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (pending_.size() > longest)
                ThrowBroken(ERROR_INVALID_DATA, L"reply too long",
                            L"Risposta FTP troppo lunga a " + FromServer(after));
            // Checked before every read, not only when one would wait: a
            // server that never stops sending must not hold us either.
            if (GetTickCount64() >= deadline)
                ThrowBroken(WSAETIMEDOUT, L"no complete reply in time",
                            L"nessuna risposta completa a " + FromServer(after));
            char chunk[4096];
            int got = recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got > 0) {
                pending_.append(chunk, static_cast<size_t>(got));
                lastData = GetTickCount64();
                continue;
            }
            if (got == 0) ThrowSessionClosed(WSAECONNRESET, FromServer(after));
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                ThrowSessionClosed(static_cast<DWORD>(error), FromServer(after));
            const ULONGLONG silenceEnd = lastData + settings_.receiveTimeout;
            const DWORD ms = RemainingMs(std::min(deadline, silenceEnd));
            if (ms == 0 || WaitFor(socket_.get(), false, ms) == 0) {
                if (GetTickCount64() >= silenceEnd)
                    ThrowSessionClosed(WSAETIMEDOUT, L"nessuna risposta a " + FromServer(after));
            }
        }
    }

    UniqueSocket socket_;
    const Settings& settings_;
    std::string pending_;
};

[[noreturn]] void ThrowRefused(const Reply& reply, const std::wstring& reason,
                               const std::wstring& command) {
    throw FtpFailure(FtpFailure::Kind::Refused, static_cast<DWORD>(reply.code), reason,
                     L"Il server FTP ha risposto a " + command + L": " +
                         FromServer(reply.text.substr(0, 1000)));
}

// ---- listings -------------------------------------------------------------------

// Parses a listing line by line as it arrives, so memory holds the entries
// and one partial line, never the whole text. Entries whose names cannot be
// local files of their own are left out: a download could not keep them.
class ListingReader {
public:
    ListingReader(bool mlsd, const Settings& settings) : mlsd_(mlsd), settings_(settings) {}

    void Add(const char* bytes, size_t size) {
        total_ += size;
        if (total_ > settings_.maxListingBytes)
            ThrowBroken(ERROR_INVALID_DATA, L"listing too large", L"elenco FTP troppo grande");
        partial_.append(bytes, size);
        size_t pos = 0;
        for (;;) {
            size_t end = partial_.find('\n', pos);
            if (end == std::string::npos) break;
            TakeLine(partial_.substr(pos, end - pos));
            pos = end + 1;
        }
        partial_.erase(0, pos);
    }

    std::vector<Entry> Finish() {
        if (!partial_.empty()) TakeLine(partial_);
        partial_.clear();
        return std::move(entries_);
    }

private:
    void TakeLine(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Entry entry;
        bool parsed = mlsd_ ? ftptext::ParseMlsdLine(line, entry) : ftptext::ParseListLine(line, entry);
        if (!parsed || !ftptext::IsSafeLocalName(entry.name)) return;
        if (entries_.size() >= settings_.maxListingEntries)
            ThrowBroken(ERROR_INVALID_DATA, L"listing has too many entries",
                        L"elenco FTP con troppe voci");
        entries_.push_back(std::move(entry));
    }

    bool mlsd_;
    const Settings& settings_;
    size_t total_ = 0;
    std::string partial_;
    std::vector<Entry> entries_;
};

// ---- the local file ----------------------------------------------------------------

// Writes the file's data to disk on a second thread while the transfer goes
// on, so that the flush before the rename has little left to do. It has a
// handle of its own: I/O on one synchronous handle would take turns.
class BackgroundFlush {
public:
    explicit BackgroundFlush(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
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

// The download's file under its temporary name beside the final one. Unless
// it is committed, it is deleted when this ends, so a failed transfer leaves
// no part of the package behind.
//
// The update procedure trusts a package found in the scratch folder on a
// later program start, so the data reach the disk before the file takes its
// name: a power cut can leave the temporary file, never a damaged package.
class PartialDownload {
public:
    explicit PartialDownload(std::wstring finalPath)
        : final_(std::move(finalPath)), temp_(final_ + L".part") {
        file_ =
            UniqueFile(CreateFileW(temp_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) ThrowLastError(temp_);
        flush_ = std::make_unique<BackgroundFlush>(temp_);
    }
    ~PartialDownload() {
        if (committed_) return;
        flush_.reset();
        file_.reset();
        DeleteFileW(temp_.c_str());
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    void Write(const char* data, size_t size) {
        while (size > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) ThrowLastError(temp_);
            data += written;
            size -= written;
            flush_->Written(written);
        }
    }

    // Empties the file for a second attempt.
    void Restart() {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
            ThrowLastError(temp_);
    }

    // Gives the file its own name, replacing an older file of that name.
    void Commit() {
        flush_.reset();
        if (!FlushFileBuffers(file_.get())) ThrowLastError(temp_);
        file_.reset();
        DWORD attributes = GetFileAttributesW(final_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(final_.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        if (!MoveFileExW(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING))
            ThrowLastError(final_);
        committed_ = true;
    }

private:
    std::wstring final_;
    std::wstring temp_;
    UniqueFile file_;
    std::unique_ptr<BackgroundFlush> flush_;
    bool committed_ = false;
};

// The last component of a server path: the name the file gets locally.
std::wstring LocalName(const std::wstring& remoteName) {
    size_t slash = remoteName.find_last_of(L"/\\");
    return slash == std::wstring::npos ? remoteName : remoteName.substr(slash + 1);
}

std::wstring JoinLocal(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

// Server paths use '/'; the program names the root "\".
std::wstring ServerPath(const std::wstring& path) {
    std::wstring result = path;
    std::replace(result.begin(), result.end(), L'\\', L'/');
    return result;
}

// Whether a transfer still moves: false once it has averaged under the
// lowest rate over the whole of the last window. Samples are kept a tenth of
// the window apart (at most a second), so the window slides in small steps
// and memory stays a few hundred samples.
class RateWatch {
public:
    RateWatch(DWORD windowMs, DWORD bytesPerSecond)
        : window_(windowMs), rate_(bytesPerSecond),
          step_(std::max<ULONGLONG>(1, std::min<ULONGLONG>(1000, windowMs / 10))) {
        samples_.push_back({GetTickCount64(), 0});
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

// ---- the session ---------------------------------------------------------------------

struct Session {
    WinsockUse winsock;
    Settings settings;
    std::unique_ptr<ControlConnection> control;  // null: no open control connection
    bool loggedIn = false;                       // Connect succeeded, Disconnect not yet called
    bool busy = false;
    std::wstring host, userName, password;  // as given to the last Connect
    std::string folder;                     // the current server folder, for a new login
    bool useMlsd = false;
    bool noEpsv = false;
    std::vector<Entry> entries;  // the listing of the last ChangeDirectory
    // A later listing of the same folder (RemoteFileExists lists it again),
    // empty when there is none. A download looks up the bytes a name was
    // listed with here first, then in the entries.
    std::vector<Entry> latest;
    long long transferSize = -1;  // -1: not known
    long long bytesTransferred = 0;
    unsigned unitShift = 0;  // 10: both counted in KiB, 20: in MiB
    std::wstring lastFailure;
};

// Refuses a call made from inside a progress event of the same component:
// the control connection is in the middle of a transfer then.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy) {
        if (busy_) ThrowError(ERROR_BUSY, L"componente FTP occupato in un trasferimento");
        busy_ = true;
    }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

std::int32_t InUnits(long long value, unsigned shift) {
    return static_cast<std::int32_t>(std::min<long long>(value >> shift, INT32_MAX));
}

// The unit in which `amount` fits 32 bits; never smaller than `shift`.
unsigned UnitFor(long long amount, unsigned shift) {
    while ((amount >> shift) > INT32_MAX) shift += 10;
    return shift;
}

void Login(Session& s) {
    const Settings& c = s.settings;
    s.control.reset();
    // Everything from the name look-up to TYPE I, however the server paces
    // its replies.
    const ULONGLONG deadline = GetTickCount64() + c.loginDeadline;
    std::wstring host, port;
    if (!ftptext::SplitHost(s.host, host, port))
        throw FtpFailure(FtpFailure::Kind::Link, WSAEINVAL, L"bad server address",
                         L"Indirizzo del server FTP non valido: " + s.host);

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    int error = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
    if (error) ThrowLink(static_cast<DWORD>(error), L"server not found", s.host);
    AddressList addresses(found);

    // Each address of the host in turn, all within one connect time-out.
    const ULONGLONG connectBy = DeadlineWithin(c.connectTimeout, deadline);
    UniqueSocket socket;
    for (ADDRINFOW* a = addresses.get(); a && !socket; a = a->ai_next) {
        try {
            socket = ConnectSocket(a->ai_addr, static_cast<int>(a->ai_addrlen), connectBy, s.host);
        } catch (const FtpFailure&) {
            if (!a->ai_next) throw;
        }
    }
    if (!socket) ThrowLink(WSAHOST_NOT_FOUND, L"server not found", s.host);
    auto control = std::make_unique<ControlConnection>(std::move(socket), s.settings);

    // A busy server may first say "120 ready in a moment"; a few times at most.
    Reply reply = control->ReadReply("connessione", deadline);
    for (int wait = 0; reply.Preliminary() && wait < 3; ++wait)
        reply = control->ReadReply("connessione", deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"server not ready", L"connessione");

    reply = control->Command("USER " + ToServer(s.userName), deadline);
    if (reply.code == 331) reply = control->Command("PASS " + ToServer(s.password), deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"login refused", L"login");

    s.useMlsd = false;
    s.noEpsv = false;
    bool utf8 = false;
    reply = control->Command("FEAT", deadline);
    if (reply.Ok()) {
        std::string features = Lower(reply.text);
        s.useMlsd = features.find("\n mlst") != std::string::npos;
        utf8 = features.find("\n utf8") != std::string::npos;
    }
    // Servers that offer UTF-8 may want to be asked; names go out in UTF-8 anyway.
    if (utf8) control->Command("OPTS UTF8 ON", deadline);

    reply = control->Command("TYPE I", deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"server refused TYPE I", L"TYPE I");
    s.control = std::move(control);
}

// Logs in again after the server dropped the session and returns to the folder
// the program was in.
void Relogin(Session& s) {
    Login(s);
    if (!s.folder.empty()) {
        Reply reply = s.control->Command("CWD " + s.folder);
        if (!reply.Ok()) ThrowRefused(reply, L"server refused CWD", L"CWD " + FromServer(s.folder));
    }
}

ControlConnection& Control(Session& s) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    if (!s.control) ThrowSessionClosed(WSAENOTCONN, L"sessione interrotta");
    return *s.control;
}

// Runs `operation`; when it finds the session closed, logs in again and runs
// it once more. Any failure but an error reply leaves the control connection
// in an unknown state (a reply may still be on its way), so it is dropped and
// the next operation logs in afresh.
template <typename Operation>
auto WithSession(Session& s, Operation operation) -> decltype(operation()) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    for (int attempt = 0;; ++attempt) {
        try {
            if (attempt > 0) Relogin(s);
            return operation();
        } catch (const FtpFailure& failure) {
            if (failure.kind() != FtpFailure::Kind::Refused) s.control.reset();
            if (failure.kind() != FtpFailure::Kind::SessionClosed || attempt > 0) throw;
        } catch (...) {
            s.control.reset();
            throw;
        }
    }
}

// A passive data connection to the address of the control connection.
UniqueSocket OpenDataConnection(Session& s, ULONGLONG limit) {
    ControlConnection& control = Control(s);
    unsigned port = 0;
    if (!s.noEpsv) {
        Reply reply = control.Command("EPSV", limit);
        if (reply.code >= 500)
            s.noEpsv = true;  // an older server: PASV from now on
        else if (reply.code != 229 || !ftptext::ParseEpsvPort(reply.text, port))
            ThrowRefused(reply, L"bad EPSV reply", L"EPSV");
    }
    if (!port) {
        Reply reply = control.Command("PASV", limit);
        if (reply.code != 227 || !ftptext::ParsePasvPort(reply.text, port))
            ThrowRefused(reply, L"bad PASV reply", L"PASV");
    }
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (getpeername(control.get(), reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR)
        ThrowSessionClosed(static_cast<DWORD>(WSAGetLastError()), L"getpeername");
    if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<u_short>(port));
    else
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<u_short>(port));
    return ConnectSocket(reinterpret_cast<sockaddr*>(&peer), length,
                         DeadlineWithin(s.settings.connectTimeout, limit), L"connessione dati FTP");
}

// Receives from a data connection until the server closes it. `onData` gets
// each chunk; `onWait` runs at least every kWaitSliceMs, whether data
// arrive or not. Silence longer than `silenceMs` fails, and so does reaching
// `deadline` (0: none) while the server still sends.
template <typename OnData, typename OnWait>
void ReceiveAll(SOCKET data, DWORD silenceMs, ULONGLONG deadline, const std::wstring& late,
                std::vector<char>& buffer, OnData onData, OnWait onWait) {
    ULONGLONG lastData = GetTickCount64();
    ULONGLONG lastWait = lastData;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (deadline && now >= deadline) ThrowLink(WSAETIMEDOUT, late, L"connessione dati FTP");
        if (now - lastWait >= kWaitSliceMs) {
            lastWait = now;
            onWait();
        }
        int got = recv(data, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got > 0) {
            onData(buffer.data(), static_cast<size_t>(got));
            lastData = GetTickCount64();
            continue;
        }
        if (got == 0) return;
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            ThrowLink(static_cast<DWORD>(error), L"data connection failed", L"connessione dati FTP");
        DWORD slice = kWaitSliceMs;
        if (deadline) slice = std::min(slice, std::max<DWORD>(1, RemainingMs(deadline)));
        int ready = WaitFor(data, false, slice);
        if (ready == SOCKET_ERROR)
            ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"data connection failed",
                      L"connessione dati FTP");
        if (ready == 0 && GetTickCount64() - lastData >= silenceMs)
            ThrowLink(WSAETIMEDOUT, L"no data in time", L"connessione dati FTP");
    }
}

// The current folder's entries, read within the listing deadline.
std::vector<Entry> ListFolder(Session& s) {
    const ULONGLONG deadline = GetTickCount64() + s.settings.listingDeadline;
    UniqueSocket data = OpenDataConnection(s, deadline);
    const char* command = s.useMlsd ? "MLSD" : "LIST";
    Reply reply = Control(s).Command(command, deadline);
    if (!reply.Preliminary()) ThrowRefused(reply, L"server refused the listing", FromServer(command));
    ListingReader reader(s.useMlsd, s.settings);
    std::vector<char> buffer(64 * 1024);
    ReceiveAll(
        data.get(), s.settings.receiveTimeout, deadline, L"listing not complete in time", buffer,
        [&](const char* bytes, size_t size) { reader.Add(bytes, size); }, [] {});
    data.reset();
    reply = Control(s).ReadReply(command, deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"server refused the listing", FromServer(command));
    return reader.Finish();
}

// The file entry of exactly that name, letter case included; null when none.
const Entry* FindFile(const std::vector<Entry>& entries, const std::wstring& name) {
    for (const Entry& entry : entries) {
        if (entry.type == kFileEntry && entry.name == name) return &entry;
    }
    return nullptr;
}

// The bytes that ask the server for `name`: those it listed the file with,
// when a listing of the current folder named it, else the name in UTF-8.
std::string WireName(const Session& s, const std::wstring& name) {
    if (const Entry* entry = FindFile(s.latest, name)) return entry->rawName;
    if (const Entry* entry = FindFile(s.entries, name)) return entry->rawName;
    return ToServer(name);
}

// The file's size from the server: SIZE, else its entry in the folder's
// listing; -1 when neither tells. A 213 reply without a usable number is no
// answer to go on with: the server is not speaking FTP as it should.
long long QuerySize(Session& s, const std::string& wireName, const std::wstring& name) {
    Reply reply = Control(s).Command("SIZE " + wireName);
    long long size = -1;
    if (reply.code == 213) {
        if (!ftptext::ParseSizeReply(reply.text, size))
            throw FtpFailure(FtpFailure::Kind::Link, ERROR_INVALID_DATA, L"malformed SIZE reply",
                             L"Risposta FTP non valida a SIZE: " + FromServer(reply.text.substr(0, 200)));
        return size;
    }
    s.latest = ListFolder(s);
    const Entry* entry = FindFile(s.latest, name);
    return entry ? entry->size : -1;
}

// Words for the status line about a failure raised as RuntimeError.
std::wstring LocalReason(DWORD code) {
    switch (code) {
    case ERROR_NOT_CONNECTED: return L"not connected";
    case ERROR_INVALID_NAME: return L"name not usable";
    case ERROR_BUSY: return L"busy with a transfer";
    default: return L"local error";
    }
}

void Record(Session& s, DWORD code, const std::wstring& reason) {
    s.lastFailure = std::to_wstring(code) + L" " + reason;
}

// Runs a public operation whose failures are result codes; local errors
// still raise RuntimeError. No exception of the C++ library leaves.
template <typename Body>
std::int16_t RunForResult(Session& s, Body body) {
    s.lastFailure.clear();
    try {
        body();
        return 0;
    } catch (const FtpFailure& failure) {
        Record(s, failure.code(), failure.reason());
        return ResultCode(failure.code());
    } catch (const RuntimeError& error) {
        Record(s, error.Number(), LocalReason(error.Number()));
        throw;
    } catch (const std::bad_alloc&) {
        Record(s, ERROR_OUTOFMEMORY, L"out of memory");
        return ResultCode(ERROR_OUTOFMEMORY);
    } catch (const std::exception&) {
        Record(s, ERROR_INVALID_DATA, L"unexpected data");
        return ResultCode(ERROR_INVALID_DATA);
    }
}

// Runs a public operation whose failures raise RuntimeError.
template <typename Body>
auto RunOrRaise(Session& s, Body body) -> decltype(body()) {
    s.lastFailure.clear();
    try {
        return body();
    } catch (const FtpFailure& failure) {
        Record(s, failure.code(), failure.reason());
        throw AsRuntimeError(failure);
    } catch (const RuntimeError& error) {
        Record(s, error.Number(), LocalReason(error.Number()));
        throw;
    } catch (const std::bad_alloc&) {
        Record(s, ERROR_OUTOFMEMORY, L"out of memory");
        ThrowError(ERROR_OUTOFMEMORY, L"client FTP");
    } catch (const std::exception&) {
        Record(s, ERROR_INVALID_DATA, L"unexpected data");
        ThrowError(ERROR_INVALID_DATA, L"client FTP");
    }
}

}  // namespace

// ---- the component ---------------------------------------------------------------------

struct FtpComponent::Impl : Session {};

FtpComponent::FtpComponent() : impl_(std::make_unique<Impl>()) {}
FtpComponent::~FtpComponent() = default;

namespace {
Settings SettingsOf(const FtpComponent& c) {
    Settings s;
    s.connectTimeout = c.ConnectTimeout;
    s.receiveTimeout = c.ReceiveTimeout;
    s.loginDeadline = c.LoginDeadline;
    s.replyDeadline = c.ReplyDeadline;
    s.listingDeadline = c.ListingDeadline;
    s.slowRateWindow = c.SlowRateWindow;
    s.slowestRate = c.SlowestRate;
    s.maxReplyBytes = c.MaxReplyBytes;
    s.maxReplyLines = c.MaxReplyLines;
    s.maxUnsolicitedBytes = c.MaxUnsolicitedBytes;
    s.maxListingBytes = c.MaxListingBytes;
    s.maxListingEntries = c.MaxListingEntries;
    s.maxUnsizedDownload = c.MaxUnsizedDownload;
    return s;
}
}  // namespace

std::int16_t FtpComponent::Connect() {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    s.loggedIn = false;
    s.control.reset();
    s.folder.clear();
    s.latest.clear();
    s.host = Host;
    s.userName = UserName;
    s.password = Password;
    std::int16_t result = RunForResult(s, [&] { Login(s); });
    if (result != 0) {
        s.control.reset();
        return result;
    }
    s.loggedIn = true;
    return 0;
}

void FtpComponent::ChangeDirectory(const std::wstring& path) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    RunOrRaise(s, [&] {
        const std::string target = ToServer(ServerPath(path));
        WithSession(s, [&] {
            Reply reply = Control(s).Command("CWD " + target);
            if (!reply.Ok()) ThrowRefused(reply, L"server refused CWD", L"CWD " + path);
            // The folder as the server names it, so a new login finds it again
            // even when `path` was relative.
            std::string folder = target;
            reply = Control(s).Command("PWD");
            if (reply.code == 257) ftptext::ParseQuotedPath(reply.text, folder);
            s.entries = ListFolder(s);
            s.latest.clear();  // the entries are the latest listing now
            s.folder = folder;
        });
    });
}

std::int32_t FtpComponent::EntryCount() const {
    return static_cast<std::int32_t>(impl_->entries.size());
}

namespace {
const Entry& EntryAt(const std::vector<Entry>& entries, std::int32_t index) {
    if (index < 1 || static_cast<size_t>(index) > entries.size())
        ThrowError(ERROR_INVALID_INDEX, L"voce " + std::to_wstring(index) + L" dell'elenco FTP");
    return entries[static_cast<size_t>(index) - 1];
}
}  // namespace

std::int16_t FtpComponent::EntryType(std::int32_t index) const {
    return EntryAt(impl_->entries, index).type;
}

std::wstring FtpComponent::EntryName(std::int32_t index) const {
    return EntryAt(impl_->entries, index).name;
}

// Letter case counts: the vendor's server keeps its files on a case-sensitive
// file system, where DownloadFile of a name in other letters would fail. So
// this answers true exactly for a name that the download can fetch.
std::int16_t FtpComponent::RemoteFileExists(const std::wstring& name) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    return RunOrRaise(s, [&] {
        return WithSession(s, [&]() -> std::int16_t {
            s.latest = ListFolder(s);
            return FindFile(s.latest, name) ? 1 : 0;
        });
    });
}

std::int16_t FtpComponent::DownloadFile(const std::wstring& remoteName,
                                        const std::wstring& localFolder) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    s.transferSize = -1;
    s.bytesTransferred = 0;
    s.unitShift = 0;
    const Settings& c = s.settings;

    ULONGLONG lastEvent = GetTickCount64();
    auto raiseProgress = [&](bool force) {
        ULONGLONG now = GetTickCount64();
        if (!force && now - lastEvent < kProgressIntervalMs) return;
        lastEvent = now;
        if (TransferProgress) TransferProgress();
    };

    // The part file outlives RunForResult only when the transfer succeeded.
    std::unique_ptr<PartialDownload> part;
    std::int16_t result = RunForResult(s, [&] {
        if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
        const std::wstring localName = LocalName(remoteName);
        if (!ftptext::IsSafeLocalName(localName))
            throw FtpFailure(FtpFailure::Kind::Link, ERROR_INVALID_NAME, L"name not usable locally",
                             SystemMessage(ERROR_INVALID_NAME) + L": " + remoteName);
        const std::string wireName = WireName(s, remoteName);
        part = std::make_unique<PartialDownload>(JoinLocal(localFolder, localName));
        std::vector<char> buffer(kReceiveBufferBytes);

        auto setSize = [&](long long size) {
            s.transferSize = size;
            s.unitShift = UnitFor(size, 0);
        };

        // One attempt. Until the server starts sending, a closed session is
        // reported as such, so WithSession may log in again and repeat it.
        auto attempt = [&] {
            part->Restart();
            s.transferSize = -1;
            s.bytesTransferred = 0;
            s.unitShift = 0;
            long long size = QuerySize(s, wireName, remoteName);
            if (size >= 0) setSize(size);
            UniqueSocket data = OpenDataConnection(s, 0);
            Reply reply = Control(s).Command("RETR " + wireName);
            if (!reply.Preliminary())
                ThrowRefused(reply, L"server refused the download", L"RETR " + remoteName);

            // Nothing past the announced size reaches the disk, and without a
            // size nothing past the cap: a server that never stops sending
            // would fill it.
            const long long limit = s.transferSize >= 0 ? s.transferSize : c.maxUnsizedDownload;
            RateWatch rate(c.slowRateWindow, c.slowestRate);
            ReceiveAll(
                data.get(), c.receiveTimeout, 0, L"", buffer,
                [&](const char* bytes, size_t count) {
                    if (s.bytesTransferred + static_cast<long long>(count) > limit)
                        throw FtpFailure(FtpFailure::Kind::Link, kTransferCutShort,
                                         s.transferSize >= 0 ? L"more data than announced"
                                                             : L"too large without a size",
                                         L"Trasferimento oltre la dimensione attesa: " + remoteName);
                    part->Write(bytes, count);
                    s.bytesTransferred += static_cast<long long>(count);
                    s.unitShift = UnitFor(s.bytesTransferred, s.unitShift);
                    raiseProgress(false);
                },
                [&] {
                    if (rate.TooSlow(s.bytesTransferred))
                        ThrowLink(WSAETIMEDOUT, L"transfer too slow",
                                  L"Trasferimento troppo lento: " + remoteName);
                    raiseProgress(false);
                });
            data.reset();

            // The server's word on the transfer. Its reply may be lost when the
            // control connection died during a long transfer; then the byte count
            // against the announced size decides.
            bool complete = false;
            try {
                reply = Control(s).ReadReply("RETR");
                if (!reply.Ok())
                    ThrowRefused(reply, L"server reported the download failed", L"RETR " + remoteName);
                complete = s.transferSize < 0 || s.bytesTransferred == s.transferSize;
            } catch (const FtpFailure& failure) {
                if (failure.kind() != FtpFailure::Kind::SessionClosed) throw;
                s.control.reset();
                if (s.transferSize < 0 || s.bytesTransferred != s.transferSize)
                    throw FtpFailure(FtpFailure::Kind::Link, failure.code(), failure.reason(),
                                     failure.description());
                complete = true;
            }
            if (!complete)
                throw FtpFailure(FtpFailure::Kind::Link, kTransferCutShort, L"transfer incomplete",
                                 L"Trasferimento incompleto: " + remoteName);
            if (s.transferSize < 0) setSize(s.bytesTransferred);
        };
        WithSession(s, attempt);
        raiseProgress(true);
        part->Commit();
    });
    // A failed transfer's part file goes here, before the result is returned.
    part.reset();
    return result;
}

std::int32_t FtpComponent::TransferSize() const {
    return impl_->transferSize < 0 ? 0 : InUnits(impl_->transferSize, impl_->unitShift);
}

std::int32_t FtpComponent::BytesTransferred() const {
    return InUnits(impl_->bytesTransferred, impl_->unitShift);
}

void FtpComponent::Disconnect() {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.loggedIn = false;
    s.folder.clear();
    if (!s.control) return;
    // A polite QUIT, but a gone server must not hold up the program's end.
    try {
        int error = 0;
        if (SendAll(s.control->get(), "QUIT\r\n", kQuitReplyTimeoutMs, error))
            s.control->ReadReply("QUIT", GetTickCount64() + kQuitReplyTimeoutMs);
    } catch (const FtpFailure&) {
    }
    s.control.reset();
}

std::wstring FtpComponent::LastFailure() const { return impl_->lastFailure; }

bool FtpComponent::RemoteFileStamp(const std::wstring& name, std::wstring& sizeText,
                                   std::wstring& modifiedText) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    std::wstring size, modified;
    int sizeReply = 0;
    RunOrRaise(s, [&] {
        const std::string wireName = WireName(s, name);
        WithSession(s, [&] {
            size.clear();
            modified.clear();
            long long bytes = 0;
            Reply reply = Control(s).Command("SIZE " + wireName);
            sizeReply = reply.code;
            if (ftptext::ParseSizeReply(reply.text, bytes)) size = Widen(ftptext::ReplyArgument(reply.text));
            ftptext::FileStamp stamp;
            reply = Control(s).Command("MDTM " + wireName);
            if (ftptext::ParseMdtmReply(reply.text, stamp))
                modified = Widen(ftptext::ReplyArgument(reply.text));
        });
    });
    sizeText = size;
    modifiedText = modified;
    if (size.empty() && modified.empty()) {
        Record(s, static_cast<DWORD>(sizeReply), L"no size or time from the server");
        return false;
    }
    return true;
}

std::wstring FtpComponent::ListedSpelling(const std::wstring& name) const {
    const Entry* other = nullptr;
    for (const Entry& entry : impl_->entries) {
        if (entry.type != kFileEntry) continue;
        if (entry.name == name) return entry.name;
        if (!other && NamesEqualIgnoringCase(entry.name, name)) other = &entry;
    }
    return other ? other->name : std::wstring();
}

}  // namespace sorvane
