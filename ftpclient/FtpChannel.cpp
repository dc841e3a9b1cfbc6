// The FTP component's connections: the failure type, text on the wire,
// non-blocking sockets with every wait bounded, and one connection that
// speaks in clear or through TLS.
#include <winsock2.h>
#include <wininet.h>

#include "Error.h"
#include "FtpSession.h"
#include "FtpTls.h"

namespace sorvane {

namespace {

constexpr int kSocketBufferBytes = 4 << 20;

// Reply codes are no Windows error numbers: WinINet's "extended error" says
// that the text is the server's. The message box shows that number.
DWORD NumberShown(FtpError::Kind kind, DWORD code) {
    if (kind == FtpError::Kind::Refused) return ERROR_INTERNET_EXTENDED_ERROR;
    if (kind == FtpError::Kind::SessionClosed) return ERROR_INTERNET_CONNECTION_ABORTED;
    return code;
}

}  // namespace

FtpError::FtpError(Kind kind, DWORD code, std::wstring reason, std::wstring description)
    : RuntimeError(NumberShown(kind, code), std::move(description)),
      kind_(kind),
      code_(code),
      reason_(std::move(reason)) {}

namespace ftp {

// ---- failures ------------------------------------------------------------------

void ThrowLink(DWORD code, const std::wstring& reason, const std::wstring& what) {
    throw FtpError(FtpError::Kind::Link, code, reason, SystemMessage(code) + L": " + what);
}

void ThrowSessionClosed(DWORD code, const std::wstring& what) {
    throw FtpError(FtpError::Kind::SessionClosed, code, L"connessione chiusa dal server",
                   L"Connessione al server FTP chiusa (" + what + L")");
}

void ThrowBroken(DWORD code, const std::wstring& reason, const std::wstring& what) {
    throw FtpError(FtpError::Kind::Broken, code, reason, SystemMessage(code) + L": " + what);
}

void ThrowSecurity(DWORD code, const std::wstring& reason, const std::wstring& what) {
    throw FtpError(FtpError::Kind::Security, code, reason, reason + L" (" + what + L")");
}

void ThrowRefused(const Reply& reply, const std::wstring& reason, const std::wstring& command) {
    throw FtpError(FtpError::Kind::Refused, static_cast<DWORD>(reply.code), reason,
                   L"Il server FTP ha risposto a " + command + L": " +
                       FromServer(reply.text.substr(0, 1000)));
}

// ---- text on the wire ---------------------------------------------------------

std::string ToServer(const std::wstring& text) {
    std::string bytes;
    if (!ftptext::EncodeName(text, bytes))
        ThrowError(ERROR_INVALID_NAME, L"nome FTP con caratteri di controllo");
    return bytes;
}

std::wstring FromServer(const std::string& bytes) { return ftptext::DecodeName(bytes); }

// ---- sockets --------------------------------------------------------------------

WinsockUse::WinsockUse() {
    WSADATA data;
    int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error) ThrowError(static_cast<DWORD>(error), L"Windows Sockets");
}

WinsockUse::~WinsockUse() { WSACleanup(); }

DWORD RemainingMs(ULONGLONG deadline) {
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD));
}

ULONGLONG DeadlineWithin(DWORD ms, ULONGLONG limit) {
    ULONGLONG deadline = GetTickCount64() + ms;
    return limit && limit < deadline ? limit : deadline;
}

int WaitFor(SOCKET s, bool write, DWORD ms) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, write ? nullptr : &ready, write ? &ready : nullptr, nullptr, &wait);
}

namespace {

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
        ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"connessione non riuscita", what);
    if (n == 0) ThrowLink(WSAETIMEDOUT, L"connessione non riuscita in tempo", what);
    int error = 0;
    int length = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error || FD_ISSET(s, &failed))
        ThrowLink(error ? static_cast<DWORD>(error) : WSAECONNREFUSED, L"connessione non riuscita", what);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) == SOCKET_ERROR)
        ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"errore di socket", L"ioctlsocket");
}

}  // namespace

UniqueSocket ConnectSocket(const sockaddr* address, int length, ULONGLONG deadline,
                           const std::wstring& what) {
    UniqueSocket s(socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP));
    if (!s) ThrowLink(static_cast<DWORD>(WSAGetLastError()), L"errore di socket", what);
    SetNonBlocking(s.get());
    int size = kSocketBufferBytes;
    setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if (connect(s.get(), address, length) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) ThrowLink(static_cast<DWORD>(error), L"connessione non riuscita", what);
        WaitConnected(s.get(), deadline, what);
    }
    return s;
}

bool SendRaw(SOCKET s, const char* bytes, size_t size, DWORD timeoutMs, int& error) {
    size_t sent = 0;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (sent < size) {
        int n = send(s, bytes + sent, static_cast<int>(std::min<size_t>(size - sent, 1 << 30)), 0);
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

// ---- one connection ----------------------------------------------------------------

Channel::Channel(UniqueSocket socket) : socket_(std::move(socket)) {}
Channel::~Channel() = default;

void Channel::StartTls(TlsCredentials& credentials, const std::wstring& host,
                       const FtpTlsSettings& settings, ULONGLONG deadline) {
    tls_ = std::make_unique<TlsStream>(socket_.get(), credentials, host, deadline);
    tls_->CheckServer(settings, host);
}

std::wstring Channel::Protection() const {
    return tls_ ? tls_->Describe() : L"FTP senza cifratura";
}

int Channel::Receive(char* out, int size, int& error) {
    if (tls_) return tls_->Receive(out, size, error);
    int got = recv(socket_.get(), out, size, 0);
    if (got < 0) error = WSAGetLastError();
    return got;
}

bool Channel::Buffered() const { return tls_ && tls_->Buffered(); }

int Channel::WaitReadable(DWORD ms) {
    if (Buffered()) return 1;
    return WaitFor(socket_.get(), false, ms);
}

bool Channel::SendAll(const char* bytes, size_t size, DWORD timeoutMs, int& error) {
    if (tls_) return tls_->SendAll(bytes, size, timeoutMs, error);
    return SendRaw(socket_.get(), bytes, size, timeoutMs, error);
}

void Channel::EndSending() { shutdown(socket_.get(), SD_SEND); }

void Channel::CloseTls() {
    if (tls_) tls_->Shutdown(kQuitReplyTimeoutMs);
}

}  // namespace ftp
}  // namespace sorvane
