// TLS for the FTP component through Windows' own TLS (Schannel, by SSPI):
// no TLS code of our own. The handshake is made with manual validation, and
// the server is then judged here: the SHA-256 of its certificate's public
// key against the pins, or, without pins, the certificate chain for the host
// name against the system's trust; and TLS 1.2 or later only.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <windows.h>
#include <security.h>
#include <schannel.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FtpClient.h"

namespace sorvane {
namespace ftp {

// One Schannel credentials handle for all the connections of a session: with
// the same handle and target name, Windows offers the control connection's
// TLS session again on the data connections, as most servers require.
class TlsCredentials {
public:
    TlsCredentials();
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;
    CredHandle* Get() { return &handle_; }

private:
    CredHandle handle_{};
};

// A TLS connection over a connected non-blocking socket, made by the
// constructor (the handshake, within `deadline`).
class TlsStream {
public:
    TlsStream(SOCKET socket, TlsCredentials& credentials, const std::wstring& target,
              ULONGLONG deadline);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // ThrowSecurity unless the protocol is TLS 1.2 or later and the server's
    // key matches a pin (or, without pins, its chain is trusted for `host`).
    void CheckServer(const FtpTlsSettings& settings, const std::wstring& host);
    // "TLS 1.2, AES 256 bit, SHA-384"
    std::wstring Describe() const;

    // As recv(): > 0 bytes, 0 the end (close_notify or the connection
    // closed), < 0 with `error` WSAEWOULDBLOCK when nothing is there yet.
    int Receive(char* out, int size, int& error);
    bool Buffered() const { return plainAt_ < plain_.size(); }
    bool SendAll(const char* data, size_t size, DWORD timeoutMs, int& error);
    void Shutdown(DWORD timeoutMs);

private:
    enum class Decrypted { Data, NeedMore, Closed };
    void Handshake(ULONGLONG deadline);
    void ReadForHandshake(ULONGLONG deadline);
    void SendToken(SecBuffer& token);
    Decrypted DecryptOne();
    void MakeRoom();

    SOCKET socket_;
    CredHandle* credentials_;
    std::wstring target_;
    CtxtHandle context_{};
    bool hasContext_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> incoming_;  // ciphertext received: [incomingAt_, incomingEnd_)
    size_t incomingAt_ = 0, incomingEnd_ = 0;
    std::string plain_;  // decrypted, not yet delivered: from plainAt_
    size_t plainAt_ = 0;
    bool ended_ = false;
};

// The SubjectPublicKeyInfo of a DER certificate, as its own DER bytes; empty
// when the certificate is not laid out as X.509 says.
std::vector<std::uint8_t> SubjectPublicKeyInfoOf(const std::uint8_t* der, size_t size);
std::array<std::uint8_t, 32> Sha256Of(const std::uint8_t* data, size_t size);

}  // namespace ftp
}  // namespace sorvane
