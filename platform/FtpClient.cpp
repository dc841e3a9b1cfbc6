// The FTP client component: the FTP protocol (RFC 959, with RFC 3659's SIZE
// and MLSD where the server offers them) spoken over Windows sockets.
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
//   deadline, so no single wait lasts longer than ConnectTimeout or
//   ReceiveTimeout (the name look-up has the system resolver's own limits).
//   An operation that logs in again may wait that long twice.
#include "FtpClient.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "Error.h"

namespace sorvane {

namespace {

constexpr std::int16_t kFileEntry = 1;
constexpr std::int16_t kFolderEntry = 2;
constexpr std::int16_t kOtherEntry = 3;

// FTP's own "transfer aborted": the result when fewer (or more) bytes arrived
// than the server announced, although it reported the transfer complete.
constexpr std::int16_t kTransferCutShort = 426;

constexpr ULONGLONG kProgressIntervalMs = 100;
// Longest single wait inside a transfer, so progress events keep coming on a
// stalled link.
constexpr DWORD kWaitSliceMs = 100;
constexpr DWORD kQuitReplyTimeoutMs = 2000;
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

// A failure inside the protocol. The public operations turn it into a result
// code or a RuntimeError.
class FtpFailure {
public:
    enum class Kind {
        SessionClosed,  // the control connection is gone: a new login may repeat the operation
        Link,           // a socket failed or timed out
        Refused,        // the server answered with an error reply
    };
    FtpFailure(Kind kind, DWORD code, std::wstring description)
        : kind_(kind), code_(code), description_(std::move(description)) {}
    Kind kind() const { return kind_; }
    DWORD code() const { return code_; }
    const std::wstring& description() const { return description_; }

private:
    Kind kind_;
    DWORD code_;
    std::wstring description_;
};

[[noreturn]] void ThrowLink(DWORD code, const std::wstring& what) {
    throw FtpFailure(FtpFailure::Kind::Link, code, SystemMessage(code) + L": " + what);
}

// `code`: 421 when the server said it closes, else the sockets error.
[[noreturn]] void ThrowSessionClosed(DWORD code, const std::wstring& what) {
    throw FtpFailure(FtpFailure::Kind::SessionClosed, code,
                     L"Connessione al server FTP chiusa (" + what + L")");
}

// 16-bit result codes: the reply code or the sockets error, 1 when neither fits.
std::int16_t ResultCode(const FtpFailure& failure) {
    DWORD code = failure.code();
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

// Names go out in UTF-8. Control characters cannot travel in a command line.
std::string ToServer(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\0')
            ThrowError(ERROR_INVALID_NAME, L"nome FTP con caratteri di controllo");
    }
    return Narrow(text);
}

// UTF-8 as servers send today; an older server's bytes in the ANSI code page.
std::wstring FromServer(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    UINT codePage = n > 0 ? CP_UTF8 : CP_ACP;
    DWORD flags = n > 0 ? MB_ERR_INVALID_CHARS : 0;
    n = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, &text[0], n);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- listings -------------------------------------------------------------------

struct Entry {
    std::wstring name;
    std::int16_t type = kOtherEntry;
    long long size = -1;  // -1: not given
};

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

bool ParseSize(const std::string& digits, long long& size) {
    if (digits.empty() || digits.size() > 18) return false;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    size = value;
    return true;
}

// RFC 3659: "fact=value;fact=value; name". The name is everything after the
// space that follows the last fact, spaces and semicolons included.
bool ParseMlsdLine(const std::string& line, Entry& entry) {
    size_t pos = 0;
    std::string type;
    long long size = -1;
    for (;;) {
        size_t end = line.find(';', pos);
        if (end == std::string::npos) return false;
        std::string fact = line.substr(pos, end - pos);
        size_t equals = fact.find('=');
        if (equals != std::string::npos) {
            std::string key = Lower(fact.substr(0, equals));
            std::string value = fact.substr(equals + 1);
            if (key == "type") type = Lower(value);
            if (key == "size") ParseSize(value, size);
        }
        pos = end + 1;
        if (pos < line.size() && line[pos] == ' ') break;
    }
    std::string name = line.substr(pos + 1);
    if (name.empty() || IsDotEntry(name) || type == "cdir" || type == "pdir") return false;
    entry.name = FromServer(name);
    entry.type = type == "file" ? kFileEntry : type == "dir" ? kFolderEntry : kOtherEntry;
    entry.size = size;
    return true;
}

// The text after the first `count` fields separated by runs of spaces, with
// the fields themselves.
bool SplitFields(const std::string& line, size_t count, std::vector<std::string>& fields,
                 std::string& rest) {
    size_t pos = 0;
    fields.clear();
    while (fields.size() < count) {
        size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) return false;
        size_t end = line.find(' ', start);
        if (end == std::string::npos) return false;
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    rest = line.substr(pos + 1);
    return !rest.empty();
}

// "drwxr-xr-x 2 owner group 4096 Jan 26 14:48 name" (Unix servers) or
// "01-26-22  02:48PM  <DIR>  name" (Windows servers).
bool ParseListLine(const std::string& line, Entry& entry) {
    std::vector<std::string> fields;
    std::string name;
    if (line.empty()) return false;
    if (line[0] >= '0' && line[0] <= '9') {
        if (!SplitFields(line, 3, fields, name)) return false;
        name.erase(0, name.find_first_not_of(' '));
        if (fields[2] == "<DIR>") {
            entry.type = kFolderEntry;
        } else {
            entry.type = kFileEntry;
            ParseSize(fields[2], entry.size);
        }
    } else {
        if (!SplitFields(line, 8, fields, name)) return false;
        char kind = line[0];
        entry.type = kind == '-' ? kFileEntry : kind == 'd' ? kFolderEntry : kOtherEntry;
        if (kind == 'l') name = name.substr(0, name.find(" -> "));
        if (entry.type == kFileEntry) ParseSize(fields[4], entry.size);
    }
    if (name.empty() || IsDotEntry(name)) return false;
    entry.name = FromServer(name);
    return true;
}

std::vector<Entry> ParseListing(const std::string& data, bool mlsd) {
    std::vector<Entry> entries;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        Entry entry;
        if (mlsd ? ParseMlsdLine(line, entry) : ParseListLine(line, entry))
            entries.push_back(std::move(entry));
    }
    return entries;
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
    if (n == SOCKET_ERROR) ThrowLink(static_cast<DWORD>(WSAGetLastError()), what);
    if (n == 0) ThrowLink(WSAETIMEDOUT, what);
    int error = 0;
    int length = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error || FD_ISSET(s, &failed))
        ThrowLink(error ? static_cast<DWORD>(error) : WSAECONNREFUSED, what);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) == SOCKET_ERROR)
        ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"ioctlsocket");
}

UniqueSocket ConnectSocket(const sockaddr* address, int length, ULONGLONG deadline,
                           const std::wstring& what) {
    UniqueSocket s(socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s) ThrowLink(static_cast<DWORD>(WSAGetLastError()), what);
    SetNonBlocking(s.get());
    int size = kSocketBufferBytes;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if (connect(s.get(), address, length) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) ThrowLink(static_cast<DWORD>(error), what);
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
    ControlConnection(UniqueSocket socket, DWORD receiveTimeout)
        : socket_(std::move(socket)), receiveTimeout_(receiveTimeout) {
        // Keep-alive probes keep routers from forgetting the connection while
        // a long transfer leaves it silent. Not every stack takes the values.
        tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
        DWORD returned = 0;
        WSAIoctl(socket_.get(), SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0,
                 &returned, nullptr, nullptr);
    }

    SOCKET get() const { return socket_.get(); }

    // True when the server has closed the connection while it was idle: an
    // end of stream, a reset, or a 421 reply waiting to be read.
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
        }
        return StartsWith(pending_, "421");
    }

    Reply Command(const std::string& line) {
        if (FoundClosed()) ThrowSessionClosed(WSAECONNRESET, FromServer(Verb(line)));
        // Anything else the server said unasked belongs to no command of ours.
        pending_.clear();
        int error = 0;
        if (!SendAll(socket_.get(), line + "\r\n", receiveTimeout_, error))
            ThrowSessionClosed(static_cast<DWORD>(error), FromServer(Verb(line)));
        return ReadReply(Verb(line));
    }

    // One complete reply, multi-line replies included. A closed connection,
    // a time-out or a 421 ("service not available, closing") mean the
    // session is gone.
    Reply ReadReply(const std::string& after, DWORD timeoutMs = 0) {
        ULONGLONG deadline = GetTickCount64() + (timeoutMs ? timeoutMs : receiveTimeout_);
        Reply reply;
        std::string first = ReadLine(deadline, after);
        if (!StartsWithReplyCode(first))
            throw FtpFailure(FtpFailure::Kind::Link, ERROR_INVALID_DATA,
                             L"Risposta FTP non valida: " + FromServer(first));
        reply.code = std::stoi(first.substr(0, 3));
        reply.text = first;
        if (first.size() > 3 && first[3] == '-') {
            const std::string last = first.substr(0, 3) + " ";
            for (;;) {
                std::string line = ReadLine(deadline, after);
                reply.text += "\n" + line;
                if (StartsWith(line, last)) break;
            }
        }
        if (reply.code == 421) ThrowSessionClosed(421, FromServer(reply.text));
        return reply;
    }

private:
    static bool StartsWithReplyCode(const std::string& line) {
        if (line.size() < 3) return false;
        for (size_t i = 0; i < 3; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return line.size() == 3 || line[3] == ' ' || line[3] == '-';
    }

    // The command's verb, without its argument: passwords stay out of messages.
    static std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

    std::string ReadLine(ULONGLONG deadline, const std::string& after) {
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (pending_.size() > kLongestReplyLine)
                throw FtpFailure(FtpFailure::Kind::Link, ERROR_INVALID_DATA,
                                 L"Risposta FTP troppo lunga a " + FromServer(after));
            char chunk[4096];
            int got = recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got > 0) {
                pending_.append(chunk, static_cast<size_t>(got));
                continue;
            }
            if (got == 0) ThrowSessionClosed(WSAECONNRESET, FromServer(after));
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK)
                ThrowSessionClosed(static_cast<DWORD>(error), FromServer(after));
            DWORD ms = RemainingMs(deadline);
            if (ms == 0 || WaitFor(socket_.get(), false, ms) == 0)
                ThrowSessionClosed(WSAETIMEDOUT, L"nessuna risposta a " + FromServer(after));
        }
    }

    UniqueSocket socket_;
    DWORD receiveTimeout_;
    std::string pending_;
};

[[noreturn]] void ThrowRefused(const Reply& reply, const std::wstring& command) {
    throw FtpFailure(FtpFailure::Kind::Refused, static_cast<DWORD>(reply.code),
                     L"Il server FTP ha risposto a " + command + L": " + FromServer(reply.text));
}

// "229 Entering Extended Passive Mode (|||6446|)"
bool ParseEpsvPort(const std::string& text, unsigned& port) {
    size_t open = text.find('(');
    if (open == std::string::npos || open + 4 >= text.size()) return false;
    char d = text[open + 1];
    if (text[open + 2] != d || text[open + 3] != d) return false;
    size_t end = text.find(d, open + 4);
    long long value = 0;
    if (end == std::string::npos || !ParseSize(text.substr(open + 4, end - open - 4), value))
        return false;
    if (value <= 0 || value > 65535) return false;
    port = static_cast<unsigned>(value);
    return true;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
bool ParsePasvPort(const std::string& text, unsigned& port) {
    size_t pos = text.find_first_of("0123456789", 4);
    unsigned numbers[6];
    for (unsigned& number : numbers) {
        if (pos == std::string::npos || pos >= text.size()) return false;
        size_t end = text.find_first_not_of("0123456789", pos);
        long long value = 0;
        if (!ParseSize(text.substr(pos, end - pos), value) || value > 255) return false;
        number = static_cast<unsigned>(value);
        pos = end == std::string::npos ? end : end + 1;
    }
    port = numbers[4] * 256 + numbers[5];
    return port != 0;
}

bool ParseQuotedPath(const std::string& text, std::string& path) {
    size_t open = text.find('"');
    if (open == std::string::npos) return false;
    path.clear();
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            path += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            path += '"';
            ++i;
        } else {
            return true;
        }
    }
    return false;
}

// "host", "host:port", "[v6 address]:port"; a bare v6 address has no port.
bool SplitHost(const std::wstring& text, std::wstring& host, std::wstring& port) {
    port = L"21";
    if (!text.empty() && text[0] == L'[') {
        size_t close = text.find(L']');
        if (close == std::wstring::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != L':') return false;
            port = text.substr(close + 2);
        }
    } else {
        size_t colon = text.find(L':');
        if (colon != std::wstring::npos && text.find(L':', colon + 1) == std::wstring::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        } else {
            host = text;
        }
    }
    long long number = 0;
    return !host.empty() && ParseSize(Narrow(port), number) && number > 0 && number <= 65535;
}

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
    std::wstring name = slash == std::wstring::npos ? remoteName : remoteName.substr(slash + 1);
    if (name.empty()) ThrowError(ERROR_INVALID_NAME, remoteName);
    return name;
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

// ---- the session ---------------------------------------------------------------------

struct Session {
    WinsockUse winsock;
    std::unique_ptr<ControlConnection> control;  // null: no open control connection
    bool loggedIn = false;                       // Connect succeeded, Disconnect not yet called
    bool busy = false;
    std::wstring host, userName, password;  // as given to the last Connect
    std::string folder;                     // the current server folder, for a new login
    bool useMlsd = false;
    bool noEpsv = false;
    std::vector<Entry> entries;
    long long transferSize = -1;  // -1: not known
    long long bytesTransferred = 0;
    unsigned unitShift = 0;  // 10: both counted in KiB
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

void Login(Session& s, DWORD connectTimeout, DWORD receiveTimeout) {
    s.control.reset();
    std::wstring host, port;
    if (!SplitHost(s.host, host, port))
        throw FtpFailure(FtpFailure::Kind::Link, WSAEINVAL,
                         L"Indirizzo del server FTP non valido: " + s.host);

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    int error = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
    if (error) ThrowLink(static_cast<DWORD>(error), s.host);
    AddressList addresses(found);

    // Each address of the host in turn, all within one connect time-out.
    ULONGLONG deadline = GetTickCount64() + connectTimeout;
    UniqueSocket socket;
    for (ADDRINFOW* a = addresses.get(); a && !socket; a = a->ai_next) {
        try {
            socket = ConnectSocket(a->ai_addr, static_cast<int>(a->ai_addrlen), deadline, s.host);
        } catch (const FtpFailure&) {
            if (!a->ai_next) throw;
        }
    }
    if (!socket) ThrowLink(WSAHOST_NOT_FOUND, s.host);
    auto control = std::make_unique<ControlConnection>(std::move(socket), receiveTimeout);

    // A busy server may first say "120 ready in a moment"; a few times at most.
    Reply reply = control->ReadReply("connessione");
    for (int wait = 0; reply.Preliminary() && wait < 3; ++wait)
        reply = control->ReadReply("connessione");
    if (!reply.Ok()) ThrowRefused(reply, L"connessione");

    reply = control->Command("USER " + ToServer(s.userName));
    if (reply.code == 331) reply = control->Command("PASS " + ToServer(s.password));
    if (!reply.Ok()) ThrowRefused(reply, L"login");

    s.useMlsd = false;
    s.noEpsv = false;
    bool utf8 = false;
    reply = control->Command("FEAT");
    if (reply.Ok()) {
        std::string features = Lower(reply.text);
        s.useMlsd = features.find("\n mlst") != std::string::npos;
        utf8 = features.find("\n utf8") != std::string::npos;
    }
    // Servers that offer UTF-8 may want to be asked; names go out in UTF-8 anyway.
    if (utf8) control->Command("OPTS UTF8 ON");

    reply = control->Command("TYPE I");
    if (!reply.Ok()) ThrowRefused(reply, L"TYPE I");
    s.control = std::move(control);
}

// Logs in again after the server dropped the session and returns to the folder
// the program was in.
void Relogin(Session& s, DWORD connectTimeout, DWORD receiveTimeout) {
    Login(s, connectTimeout, receiveTimeout);
    if (!s.folder.empty()) {
        Reply reply = s.control->Command("CWD " + s.folder);
        if (!reply.Ok()) ThrowRefused(reply, L"CWD " + FromServer(s.folder));
    }
}

ControlConnection& Control(Session& s) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    if (!s.control) ThrowSessionClosed(WSAENOTCONN, L"sessione interrotta");
    return *s.control;
}

// Runs `operation`; when it finds the session closed, logs in again and runs
// it once more. An operation that may not be repeated from some point on
// reports later failures as another kind.
template <typename Operation>
auto WithSession(Session& s, DWORD connectTimeout, DWORD receiveTimeout, Operation operation)
    -> decltype(operation()) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    try {
        return operation();
    } catch (const FtpFailure& failure) {
        if (failure.kind() != FtpFailure::Kind::SessionClosed) throw;
    }
    s.control.reset();
    Relogin(s, connectTimeout, receiveTimeout);
    return operation();
}

// A passive data connection to the address of the control connection.
UniqueSocket OpenDataConnection(Session& s, DWORD connectTimeout) {
    ControlConnection& control = Control(s);
    unsigned port = 0;
    if (!s.noEpsv) {
        Reply reply = control.Command("EPSV");
        if (reply.code >= 500)
            s.noEpsv = true;  // an older server: PASV from now on
        else if (reply.code != 229 || !ParseEpsvPort(reply.text, port))
            ThrowRefused(reply, L"EPSV");
    }
    if (!port) {
        Reply reply = control.Command("PASV");
        if (reply.code != 227 || !ParsePasvPort(reply.text, port)) ThrowRefused(reply, L"PASV");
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
                         GetTickCount64() + connectTimeout, L"connessione dati FTP");
}

// Receives from a data connection until the server closes it. `onData` gets
// each chunk; `onWait` runs at least every kWaitSliceMs while nothing
// arrives. Silence longer than the time-out fails.
template <typename OnData, typename OnWait>
void ReceiveAll(SOCKET data, DWORD receiveTimeout, std::vector<char>& buffer, OnData onData,
                OnWait onWait) {
    ULONGLONG lastData = GetTickCount64();
    for (;;) {
        int got = recv(data, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got > 0) {
            onData(buffer.data(), static_cast<size_t>(got));
            lastData = GetTickCount64();
            continue;
        }
        if (got == 0) return;
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) ThrowLink(static_cast<DWORD>(error), L"connessione dati FTP");
        int ready = WaitFor(data, false, kWaitSliceMs);
        if (ready == SOCKET_ERROR)
            ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"connessione dati FTP");
        if (ready == 0 && GetTickCount64() - lastData >= receiveTimeout)
            ThrowLink(WSAETIMEDOUT, L"connessione dati FTP");
        onWait();
    }
}

std::vector<Entry> ListFolder(Session& s, DWORD connectTimeout, DWORD receiveTimeout) {
    UniqueSocket data = OpenDataConnection(s, connectTimeout);
    const char* command = s.useMlsd ? "MLSD" : "LIST";
    Reply reply = Control(s).Command(command);
    if (!reply.Preliminary()) ThrowRefused(reply, FromServer(command));
    std::string listing;
    std::vector<char> buffer(64 * 1024);
    ReceiveAll(
        data.get(), receiveTimeout, buffer,
        [&](const char* bytes, size_t size) { listing.append(bytes, size); }, [] {});
    data.reset();
    reply = Control(s).ReadReply(command);
    if (!reply.Ok()) ThrowRefused(reply, FromServer(command));
    return ParseListing(listing, s.useMlsd);
}

// The file entry of exactly that name, letter case included; null when none.
const Entry* FindFile(const std::vector<Entry>& entries, const std::wstring& name) {
    for (const Entry& entry : entries) {
        if (entry.type == kFileEntry && entry.name == name) return &entry;
    }
    return nullptr;
}

// The file's size from the server: SIZE, else its entry in the folder's
// listing; -1 when neither tells.
long long QuerySize(Session& s, const std::wstring& name, DWORD connectTimeout,
                    DWORD receiveTimeout) {
    Reply reply = Control(s).Command("SIZE " + ToServer(name));
    long long size = -1;
    if (reply.code == 213) {
        std::string digits = reply.text.substr(4);
        digits.erase(digits.find_last_not_of(" \t") + 1);
        if (ParseSize(digits, size)) return size;
    }
    const Entry* entry = FindFile(ListFolder(s, connectTimeout, receiveTimeout), name);
    return entry ? entry->size : -1;
}

}  // namespace

// ---- the component ---------------------------------------------------------------------

struct FtpComponent::Impl : Session {};

FtpComponent::FtpComponent() : impl_(std::make_unique<Impl>()) {}
FtpComponent::~FtpComponent() = default;

std::int16_t FtpComponent::Connect() {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.loggedIn = false;
    s.control.reset();
    s.folder.clear();
    s.host = Host;
    s.userName = UserName;
    s.password = Password;
    try {
        Login(s, ConnectTimeout, ReceiveTimeout);
    } catch (const FtpFailure& failure) {
        s.control.reset();
        return ResultCode(failure);
    }
    s.loggedIn = true;
    return 0;
}

void FtpComponent::ChangeDirectory(const std::wstring& path) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    const std::string target = ToServer(ServerPath(path));
    try {
        WithSession(s, ConnectTimeout, ReceiveTimeout, [&] {
            Reply reply = Control(s).Command("CWD " + target);
            if (!reply.Ok()) ThrowRefused(reply, L"CWD " + path);
            // The folder as the server names it, so a new login finds it again
            // even when `path` was relative.
            std::string folder = target;
            reply = Control(s).Command("PWD");
            if (reply.code == 257) ParseQuotedPath(reply.text, folder);
            s.entries = ListFolder(s, ConnectTimeout, ReceiveTimeout);
            s.folder = folder;
        });
    } catch (const FtpFailure& failure) {
        throw AsRuntimeError(failure);
    }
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
    try {
        return WithSession(s, ConnectTimeout, ReceiveTimeout, [&]() -> std::int16_t {
            return FindFile(ListFolder(s, ConnectTimeout, ReceiveTimeout), name) ? 1 : 0;
        });
    } catch (const FtpFailure& failure) {
        throw AsRuntimeError(failure);
    }
}

std::int16_t FtpComponent::DownloadFile(const std::wstring& remoteName,
                                        const std::wstring& localFolder) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.transferSize = -1;
    s.bytesTransferred = 0;
    s.unitShift = 0;
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    const std::string name = ToServer(remoteName);
    PartialDownload part(JoinLocal(localFolder, LocalName(remoteName)));
    std::vector<char> buffer(kReceiveBufferBytes);

    auto setSize = [&](long long size) {
        s.transferSize = size;
        s.unitShift = 0;
        while ((size >> s.unitShift) > INT32_MAX) s.unitShift += 10;
    };
    ULONGLONG lastEvent = GetTickCount64();
    auto raiseProgress = [&](bool force) {
        ULONGLONG now = GetTickCount64();
        if (!force && now - lastEvent < kProgressIntervalMs) return;
        lastEvent = now;
        if (TransferProgress) TransferProgress();
    };

    // One attempt. Until the server starts sending, a closed session is
    // reported as such, so WithSession may log in again and repeat it.
    auto attempt = [&] {
        part.Restart();
        s.transferSize = -1;
        s.bytesTransferred = 0;
        long long size = QuerySize(s, remoteName, ConnectTimeout, ReceiveTimeout);
        if (size >= 0) setSize(size);
        UniqueSocket data = OpenDataConnection(s, ConnectTimeout);
        Reply reply = Control(s).Command("RETR " + name);
        if (!reply.Preliminary()) ThrowRefused(reply, L"RETR " + remoteName);

        try {
            ReceiveAll(
                data.get(), ReceiveTimeout, buffer,
                [&](const char* bytes, size_t count) {
                    part.Write(bytes, count);
                    s.bytesTransferred += static_cast<long long>(count);
                    raiseProgress(false);
                },
                [&] { raiseProgress(false); });
        } catch (...) {
            // The server still thinks it is sending: this session is spoiled.
            s.control.reset();
            throw;
        }
        data.reset();

        // The server's word on the transfer. Its reply may be lost when the
        // control connection died during a long transfer; then the byte count
        // against the announced size decides.
        bool complete = false;
        try {
            reply = Control(s).ReadReply("RETR");
            if (!reply.Ok()) ThrowRefused(reply, L"RETR " + remoteName);
            complete = s.transferSize < 0 || s.bytesTransferred == s.transferSize;
        } catch (const FtpFailure& failure) {
            if (failure.kind() != FtpFailure::Kind::SessionClosed) throw;
            s.control.reset();
            if (s.transferSize < 0 || s.bytesTransferred != s.transferSize)
                throw FtpFailure(FtpFailure::Kind::Link, failure.code(), failure.description());
            complete = true;
        }
        if (!complete)
            throw FtpFailure(FtpFailure::Kind::Link, kTransferCutShort,
                             L"Trasferimento incompleto: " + remoteName);
        if (s.transferSize < 0) setSize(s.bytesTransferred);
    };

    try {
        WithSession(s, ConnectTimeout, ReceiveTimeout, attempt);
    } catch (const FtpFailure& failure) {
        return ResultCode(failure);
    }
    raiseProgress(true);
    part.Commit();
    return 0;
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
            s.control->ReadReply("QUIT", kQuitReplyTimeoutMs);
    } catch (const FtpFailure&) {
    }
    s.control.reset();
}

}  // namespace sorvane
