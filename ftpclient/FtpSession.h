// The FTP component's inside, shared by its parts: the settings of one
// operation, the failures, the connections (a socket in clear or through
// TLS), the control connection and its replies, the session and the steps
// that listings and downloads are made of. Not for use outside the component.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FtpClient.h"
#include "FtpText.h"
#include "Handles.h"

namespace sorvane {
namespace ftp {

using Entry = ftptext::ListedEntry;

constexpr ULONGLONG kProgressIntervalMs = 100;
// Longest single wait inside a transfer, so progress events keep coming on a
// stalled link.
constexpr DWORD kWaitSliceMs = 100;
constexpr DWORD kQuitReplyTimeoutMs = 2000;
// FTP's own "transfer aborted": fewer (or more) bytes than announced.
constexpr DWORD kTransferCutShort = 426;

// The component's settings as they were when the operation began.
struct Settings {
    DWORD connectTimeout = 0, receiveTimeout = 0;
    DWORD loginDeadline = 0, replyDeadline = 0, listingDeadline = 0;
    DWORD slowRateWindow = 0, slowestRate = 0;
    int resumeAttempts = 0;
    DWORD resumePause = 0;
    size_t maxReplyBytes = 0, maxReplyLines = 0, maxUnsolicitedBytes = 0;
    size_t maxListingBytes = 0, maxListingEntries = 0;
    long long maxUnsizedDownload = 0;
    FtpTlsSettings tls;
};

// ---- failures ------------------------------------------------------------------

[[noreturn]] void ThrowLink(DWORD code, const std::wstring& reason, const std::wstring& what);
// `code`: 421 when the server said it closes, else the sockets error.
[[noreturn]] void ThrowSessionClosed(DWORD code, const std::wstring& what);
[[noreturn]] void ThrowBroken(DWORD code, const std::wstring& reason, const std::wstring& what);
[[noreturn]] void ThrowSecurity(DWORD code, const std::wstring& reason, const std::wstring& what);

// ---- text on the wire ---------------------------------------------------------

std::string ToServer(const std::wstring& text);
std::wstring FromServer(const std::string& bytes);

// ---- sockets --------------------------------------------------------------------

struct CloseSocket {
    void operator()(SOCKET s) const { closesocket(s); }
};
using UniqueSocket = UniqueHandle<SOCKET, INVALID_SOCKET, CloseSocket>;

class WinsockUse {
public:
    WinsockUse();
    ~WinsockUse();
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
};

DWORD RemainingMs(ULONGLONG deadline);
// `ms` from now, but no later than `limit` (0: no limit).
ULONGLONG DeadlineWithin(DWORD ms, ULONGLONG limit);
// select() on one socket: 1 when it can be read (or written), 0 when `ms`
// passed first, SOCKET_ERROR when the wait itself failed.
int WaitFor(SOCKET s, bool write, DWORD ms);
UniqueSocket ConnectSocket(const sockaddr* address, int length, ULONGLONG deadline,
                           const std::wstring& what);
// Sends all of `bytes`; false when the connection failed (the error is in `error`).
bool SendRaw(SOCKET s, const char* bytes, size_t size, DWORD timeoutMs, int& error);

class TlsCredentials;
class TlsStream;

// One connection to the server, in clear or, after StartTls, through TLS.
class Channel {
public:
    explicit Channel(UniqueSocket socket);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    SOCKET Socket() const { return socket_.get(); }
    // The TLS handshake as client, then the server checked against the
    // settings (its key's pin or its chain, and the protocol): ThrowSecurity
    // when any of it fails.
    void StartTls(TlsCredentials& credentials, const std::wstring& host,
                  const FtpTlsSettings& settings, ULONGLONG deadline);
    bool Secure() const { return static_cast<bool>(tls_); }
    std::wstring Protection() const;

    // > 0: bytes read; 0: the server closed; < 0: nothing now (`error` is
    // WSAEWOULDBLOCK) or a failure (`error` the sockets error).
    int Receive(char* out, int size, int& error);
    // True when Receive has bytes at hand without waiting for the socket.
    bool Buffered() const;
    // 1 when Receive may have bytes, 0 when `ms` passed first, SOCKET_ERROR.
    int WaitReadable(DWORD ms);
    bool SendAll(const std::string& bytes, DWORD timeoutMs, int& error) {
        return SendAll(bytes.data(), bytes.size(), timeoutMs, error);
    }
    bool SendAll(const char* bytes, size_t size, DWORD timeoutMs, int& error);
    // No more bytes from us (after CloseTls): the server sees the end of an upload.
    void EndSending();
    // Says goodbye in TLS (close_notify), as some servers wait for it.
    void CloseTls();

private:
    UniqueSocket socket_;
    std::unique_ptr<TlsStream> tls_;
};

// ---- the control connection -------------------------------------------------------

struct Reply {
    int code = 0;
    std::string text;  // every line, joined by line breaks
    bool Ok() const { return code >= 200 && code < 300; }
    bool Preliminary() const { return code >= 100 && code < 200; }
};

[[noreturn]] void ThrowRefused(const Reply& reply, const std::wstring& reason,
                               const std::wstring& command);

class ControlConnection {
public:
    ControlConnection(UniqueSocket socket, const Settings& settings);

    Channel& Connection() { return channel_; }
    SOCKET Socket() const { return channel_.Socket(); }

    // True when the server has closed the connection while it was idle: an
    // end of stream, a reset, or a 421 reply waiting to be read.
    bool FoundClosed();
    // `limit`: the end of the whole operation, 0 when only the reply's own
    // deadline counts.
    Reply Command(const std::string& line, ULONGLONG limit = 0);
    // One complete reply, multi-line replies included.
    Reply ReadReply(const std::string& after, ULONGLONG limit = 0);

private:
    std::string ReadLine(ULONGLONG deadline, const std::string& after);

    Channel channel_;
    const Settings& settings_;
    std::string pending_;
};

// ---- the session ---------------------------------------------------------------------

struct Session {
    Session();
    ~Session();
    WinsockUse winsock;
    Settings settings;
    std::unique_ptr<TlsCredentials> credentials;  // made at the first TLS login, kept for all
    std::unique_ptr<ControlConnection> control;   // null: no open control connection
    bool loggedIn = false;                        // Connect succeeded, Disconnect not yet called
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
    std::uint64_t transferNumber = 0;  // downloads begun
    std::wstring protection;
};

// Refuses a call made from inside a progress event of the same component:
// the control connection is in the middle of a transfer then.
class BusyScope {
public:
    explicit BusyScope(bool& busy);
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

void Login(Session& s);
// Logs in again after the server dropped the session and returns to the
// folder the program was in.
void Relogin(Session& s);
ControlConnection& Control(Session& s);

// What the server says of a file: its replies to SIZE and MDTM, asked
// together and read one way (ftptext::ReadSizeReply, ReadMdtmReply) for
// every operation that needs them. The texts are the replies' arguments,
// untouched; empty (and the size -1) when the server does not say. A 213
// reply without a size or a time raises FtpError (Broken).
struct FileFacts {
    long long size = -1;
    std::wstring sizeText, modifiedText;
};
FileFacts AskSizeAndTime(Session& s, const std::string& wireName);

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
        } catch (const FtpError& failure) {
            if (failure.ErrorKind() != FtpError::Kind::Refused) s.control.reset();
            if (failure.ErrorKind() != FtpError::Kind::SessionClosed || attempt > 0) throw;
        } catch (...) {
            s.control.reset();
            throw;
        }
    }
}

// ---- data connections and listings --------------------------------------------------

// A passive data connection to the address of the control connection, not
// yet secured: SecureData does that once the server has accepted the command.
std::unique_ptr<Channel> OpenDataConnection(Session& s, ULONGLONG limit);
// TLS on a data connection when the session is protected; a connection that
// does not speak it ends the transfer and nothing from it is used.
void SecureData(Session& s, Channel& data, ULONGLONG limit);

// Receives from a data connection until the server closes it. `onData` gets
// each chunk; `onWait` runs at least every kWaitSliceMs, whether data
// arrive or not. Silence longer than `silenceMs` fails, and so does reaching
// `deadline` (0: none) while the server still sends.
template <typename OnData, typename OnWait>
void ReceiveAll(Channel& data, DWORD silenceMs, ULONGLONG deadline, const std::wstring& late,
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
        int error = 0;
        int got = data.Receive(buffer.data(), static_cast<int>(buffer.size()), error);
        if (got > 0) {
            onData(buffer.data(), static_cast<size_t>(got));
            lastData = GetTickCount64();
            continue;
        }
        if (got == 0) return;
        if (error != WSAEWOULDBLOCK)
            ThrowLink(static_cast<DWORD>(error), L"connessione dati interrotta", L"connessione dati FTP");
        DWORD slice = kWaitSliceMs;
        if (deadline) slice = std::min(slice, std::max<DWORD>(1, RemainingMs(deadline)));
        int ready = data.WaitReadable(slice);
        if (ready == SOCKET_ERROR)
            ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"connessione dati interrotta",
                      L"connessione dati FTP");
        if (ready == 0 && GetTickCount64() - lastData >= silenceMs)
            ThrowLink(WSAETIMEDOUT, L"nessun dato in tempo", L"connessione dati FTP");
    }
}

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

// The current folder's entries, read within the listing deadline.
std::vector<Entry> ListFolder(Session& s);
// The file entry of exactly that name, letter case included; null when none.
const Entry* FindFile(const std::vector<Entry>& entries, const std::wstring& name);
// The bytes that ask the server for `name`: those it listed the file with,
// when a listing of the current folder named it, else the name in UTF-8.
std::string WireName(const Session& s, const std::wstring& name);

// ---- downloads ----------------------------------------------------------------------------

FtpDownloadResult Download(Session& s, const std::wstring& remoteName, const std::wstring& localFolder,
                           const FtpDownloadOptions& options, const std::function<void(bool)>& progress);

// ---- publishing ------------------------------------------------------------------------

void Upload(Session& s, const std::wstring& localPath, const std::wstring& remoteName,
            const std::function<void(bool)>& progress);
void Rename(Session& s, const std::wstring& from, const std::wstring& to);
void Delete(Session& s, const std::wstring& name);
// -1: no file of exactly that name in the current folder.
long long Size(Session& s, const std::wstring& name);
// False when the server refuses the folder (it may be there already).
bool MakeFolder(Session& s, const std::wstring& path);

// The last component of a server path: the name the file gets locally.
std::wstring LocalName(const std::wstring& remoteName);
std::wstring JoinLocal(const std::wstring& folder, const std::wstring& name);

}  // namespace ftp
}  // namespace sorvane
