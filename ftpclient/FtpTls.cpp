/*
 * Runs a Schannel TLS client session over a Winsock socket. The constructor takes a handle from
 * TlsCredentials and runs Handshake, which exchanges tokens with the server through incoming_. It
 * then reads the record sizes that SendAll and the buffer depend on. kContextFlags asks for manual
 * validation, so the server is judged only by CheckServer, which the constructor does not call: it
 * checks the protocol version, then either a pinned key or the chain and name. After that, Receive
 * and DecryptOne turn records into plain bytes, SendAll encrypts outgoing data, and Shutdown sends
 * close_notify.
 */
#include "FtpTls.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Error.h"
#include "FtpSession.h"

#ifndef SP_PROT_TLS1_3_CLIENT
// Defined only when the headers lack it, so ProtocolName can test for TLS 1.3.
#define SP_PROT_TLS1_3_CLIENT 0x00002000
#endif

namespace sorvane {
namespace ftp {

namespace {

// ALLOCATE_MEMORY makes Schannel allocate each output token, which SendToken and Shutdown release
// with FreeContextBuffer. MANUAL_CRED_VALIDATION leaves the server's certificate to CheckServer.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
// Starting size of incoming_. The constructor enlarges it when one full record is larger, and
// MakeRoom doubles it when unread data fills it.
constexpr size_t kIncomingBytes = 256 * 1024;

// Deleters that let unique_ptr release the certificate and chain contexts on every way out of
// CheckServer, throws included.
struct FreeCertificate {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;

struct FreeChain {
    void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChain>;

// "0x", eight hex digits and the terminator fit in 16 characters.
std::wstring HexStatus(SECURITY_STATUS status) {
    wchar_t text[16];
    wsprintfW(text, L"0x%08X", static_cast<unsigned>(status));
    return text;
}

[[noreturn]] void ThrowTls(SECURITY_STATUS status, const std::wstring& reason) {
    ThrowSecurity(static_cast<DWORD>(status), reason, L"Schannel " + HexStatus(status));
}

// One element of DER: where its content begins and how long it is.
bool ReadElement(const std::uint8_t* der, size_t size, size_t at, size_t& content, size_t& length) {
    // at is the tag byte, and only one-byte tags are read. size is the end of the allowed region,
    // so callers can pass the end of an enclosing element to keep reads inside it.
    if (at + 2 > size) return false;
    size_t pos = at + 1;
    const std::uint8_t first = der[pos++];
    if (first < 0x80) {
        length = first;
    } else {
        // Long form with 1 to 4 length bytes. Example: 0x82 0x01 0x0A gives 266, with content four
        // bytes after at. 0x80 alone (count 0) is rejected.
        const size_t count = first & 0x7F;
        if (count == 0 || count > 4 || pos + count > size) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | der[pos++];
    }
    // The second test catches a length so large that pos + length wraps around.
    if (pos + length > size || pos + length < pos) return false;
    content = pos;
    return true;
}

// Highest version first, because the bits are tested one at a time; an unknown value shows as its
// number.
std::wstring ProtocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3_CLIENT) return L"TLS 1.3";
    if (protocol & SP_PROT_TLS1_2_CLIENT) return L"TLS 1.2";
    if (protocol & SP_PROT_TLS1_1_CLIENT) return L"TLS 1.1";
    if (protocol & SP_PROT_TLS1_0_CLIENT) return L"TLS 1.0";
    return L"protocollo " + std::to_wstring(protocol);
}

std::wstring AlgorithmName(ALG_ID id) {
    switch (id) {
    case CALG_AES_128: return L"AES 128";
    case CALG_AES_192: return L"AES 192";
    case CALG_AES_256: return L"AES 256";
    case CALG_AES: return L"AES";
    case CALG_3DES: return L"3DES";
    case CALG_RC4: return L"RC4";
    case CALG_SHA1: return L"SHA-1";
    case CALG_SHA_256: return L"SHA-256";
    case CALG_SHA_384: return L"SHA-384";
    case CALG_SHA_512: return L"SHA-512";
    case CALG_RSA_KEYX: return L"RSA";
    case CALG_ECDH: return L"ECDH";
    case CALG_ECDH_EPHEM: return L"ECDHE";
    case CALG_DH_EPHEM: return L"DHE";
    default: return L"alg " + std::to_wstring(id);
    }
}

}  // namespace

// ---- credentials --------------------------------------------------------------------

TlsCredentials::TlsCredentials() {
    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    // Older protocols are not even offered; the negotiated one is checked
    // after the handshake all the same.
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // NO_DEFAULT_CREDS stops Schannel from choosing a client certificate itself. That is why
    // Handshake can meet SEC_I_INCOMPLETE_CREDENTIALS and go on without one.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry{};
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &cred, nullptr, nullptr, &handle_, &expiry);
    // Throwing here means every constructed object holds a handle, so the destructor frees it
    // unconditionally.
    if (status != SEC_E_OK) ThrowTls(status, L"TLS di Windows non disponibile");
}

TlsCredentials::~TlsCredentials() { FreeCredentialsHandle(&handle_); }

// ---- the stream ------------------------------------------------------------------------

TlsStream::TlsStream(SOCKET socket, TlsCredentials& credentials, const std::wstring& target,
                     ULONGLONG deadline)
    : socket_(socket), credentials_(credentials.Get()), target_(target), incoming_(kIncomingBytes) {
    // The handshake must finish before the stream sizes exist. Any application data that came with
    // its last message already sits in incoming_, and Receive decrypts it first.
    Handshake(deadline);
    SECURITY_STATUS status = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) ThrowTls(status, L"negoziazione TLS non riuscita");
    // incoming_ must hold at least one whole record, or a record that fills the buffer could never
    // be completed.
    if (incoming_.size() < sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer)
        incoming_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
}

TlsStream::~TlsStream() {
    // hasContext_ is set only after the first InitializeSecurityContextW call succeeds, so a
    // failed first call leaves nothing to delete.
    if (hasContext_) DeleteSecurityContext(&context_);
}

void TlsStream::SendToken(SecBuffer& token) {
    if (token.cbBuffer == 0 || !token.pvBuffer) return;
    int error = 0;
    bool sent = SendRaw(socket_, static_cast<const char*>(token.pvBuffer), token.cbBuffer, 10000, error);
    // The token is freed and pvBuffer cleared whether or not the send worked, so callers never
    // free it twice. The send has a fixed 10-second limit.
    FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    if (!sent)
        ThrowSecurity(static_cast<DWORD>(error), L"negoziazione TLS interrotta", SystemMessage(static_cast<DWORD>(error)));
}

void TlsStream::ReadForHandshake(ULONGLONG deadline) {
    // MakeRoom first, so the recv below has free space at incomingEnd_.
    MakeRoom();
    for (;;) {
        int got = recv(socket_, incoming_.data() + incomingEnd_,
                       static_cast<int>(incoming_.size() - incomingEnd_), 0);
        // Returns after any bytes arrive; Handshake decides whether they complete a message.
        if (got > 0) {
            incomingEnd_ += static_cast<size_t>(got);
            return;
        }
        if (got == 0)
            ThrowSecurity(WSAECONNRESET, L"il server ha chiuso la connessione durante la negoziazione TLS",
                          L"TLS");
        int error = WSAGetLastError();
        // WSAEWOULDBLOCK means the non-blocking socket has nothing yet. WaitFor then waits for
        // readability until the deadline, and any result of zero or less counts as out of time.
        if (error != WSAEWOULDBLOCK)
            ThrowSecurity(static_cast<DWORD>(error), L"negoziazione TLS interrotta",
                          SystemMessage(static_cast<DWORD>(error)));
        if (WaitFor(socket_, false, RemainingMs(deadline)) <= 0)
            ThrowSecurity(WSAETIMEDOUT, L"negoziazione TLS non conclusa in tempo", L"TLS");
    }
}

void TlsStream::Handshake(ULONGLONG deadline) {
    // The first call has no input and yields the client's opening message; any status but
    // SEC_I_CONTINUE_NEEDED is a failure.
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    SECURITY_STATUS status = InitializeSecurityContextW(
        credentials_, nullptr, const_cast<SEC_WCHAR*>(target_.c_str()), kContextFlags, 0, 0, nullptr, 0,
        &context_, &outDesc, &attributes, nullptr);
    if (status != SEC_I_CONTINUE_NEEDED) ThrowTls(status, L"negoziazione TLS non riuscita");
    hasContext_ = true;
    SendToken(out);

    bool needData = true;
    for (;;) {
        if (needData) ReadForHandshake(deadline);
        // All unconsumed bytes go in as one token. The empty second buffer comes back as
        // SECBUFFER_EXTRA when they hold more than one message.
        SecBuffer in[2] = {
            {static_cast<unsigned long>(incomingEnd_ - incomingAt_), SECBUFFER_TOKEN,
             incoming_.data() + incomingAt_},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        out = {0, SECBUFFER_TOKEN, nullptr};
        status = InitializeSecurityContextW(credentials_, &context_, const_cast<SEC_WCHAR*>(target_.c_str()),
                                            kContextFlags, 0, 0, &inDesc, 0, &context_, &outDesc,
                                            &attributes, nullptr);
        // A partial message leaves incomingAt_ in place, so after the next read appends, the same
        // bytes are offered again, longer.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needData = true;
            continue;
        }
        // On a failure with an extended error the token is an alert for the server, so it is sent
        // before throwing; other tokens are freed unsent.
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR)))
            SendToken(out);
        else if (out.pvBuffer)
            FreeContextBuffer(out.pvBuffer);
        if (FAILED(status)) ThrowTls(status, L"negoziazione TLS non riuscita");
        // What the call did not consume stays for the next one (or, after
        // the last, is the first application data).
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
            incomingAt_ = incomingEnd_ - in[1].cbBuffer;
        else
            incomingAt_ = incomingEnd_;
        if (status == SEC_E_OK) return;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            needData = false;  // no client certificate: go on without one
            continue;
        }
        if (status != SEC_I_CONTINUE_NEEDED) ThrowTls(status, L"negoziazione TLS non riuscita");
        // Leftover bytes are processed before reading again, since one read may carry several
        // server messages.
        needData = incomingAt_ == incomingEnd_;
    }
}

void TlsStream::CheckServer(const FtpTlsSettings& settings, const std::wstring& host) {
    SecPkgContext_ConnectionInfo info{};
    SECURITY_STATUS status = QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) ThrowTls(status, L"protocollo TLS sconosciuto");
    // Only TLS 1.2 or 1.3 is accepted, whatever the credentials offered.
    if (!(info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)))
        ThrowSecurity(static_cast<DWORD>(SEC_E_UNSUPPORTED_FUNCTION),
                      L"protocollo TLS troppo vecchio (" + ProtocolName(info.dwProtocol) + L")", host);

    PCCERT_CONTEXT raw = nullptr;
    status = QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw);
    if (status != SEC_E_OK || !raw) ThrowTls(status, L"il server FTP non presenta un certificato");
    UniqueCertificate certificate(raw);

    // Pins replace the chain and name checks entirely: a match returns at once, and no match
    // throws. Each pin is compared with the SHA-256 of the full DER subjectPublicKeyInfo, tag and
    // length included.
    if (!settings.serverKeyPins.empty()) {
        const std::vector<std::uint8_t> key =
            SubjectPublicKeyInfoOf(certificate->pbCertEncoded, certificate->cbCertEncoded);
        if (key.empty())
            ThrowSecurity(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), L"certificato del server FTP illeggibile", host);
        const std::array<std::uint8_t, 32> hash = Sha256Of(key.data(), key.size());
        for (const auto& pin : settings.serverKeyPins)
            if (pin == hash) return;
        ThrowSecurity(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT),
                      L"chiave del server FTP non riconosciuta", host);
    }

    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    // The certificate's own store holds the intermediates the server sent, so the chain can be
    // built through them.
    if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore, &chainPara,
                                 0, nullptr, &rawChain))
        ThrowSecurity(GetLastError(), L"certificato del server FTP non verificabile", host);
    UniqueChain chain(rawChain);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    // AUTHTYPE_SERVER with pwszServerName has the SSL policy check both server use and that the
    // certificate names host. host comes from the caller and need not equal target_.
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
        ThrowSecurity(GetLastError(), L"certificato del server FTP non verificabile", host);
    // A successful call only means the policy ran; the verdict is dwError, where 0 means accepted.
    if (verdict.dwError != 0)
        ThrowSecurity(verdict.dwError, L"certificato del server FTP non valido", host);
}

std::wstring TlsStream::Describe() const {
    SecPkgContext_ConnectionInfo info{};
    // const_cast because the query takes a non-const handle. Example result: "TLS 1.2, AES 256
    // (256 bit), SHA-384, ECDHE".
    if (QueryContextAttributesW(const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_CONNECTION_INFO, &info) !=
        SEC_E_OK)
        return L"TLS";
    return ProtocolName(info.dwProtocol) + L", " + AlgorithmName(info.aiCipher) + L" (" +
           std::to_wstring(info.dwCipherStrength) + L" bit), " + AlgorithmName(info.aiHash) + L", " +
           AlgorithmName(info.aiExch);
}

// Unread bytes move only when data reaches the buffer's end. Example: with 262144 bytes,
// incomingAt_ 200000 and incomingEnd_ 262144, 62144 bytes move to the front. If nothing had been
// consumed the buffer doubles instead, since one record may not fit.
void TlsStream::MakeRoom() {
    if (incomingAt_ == incomingEnd_) {
        incomingAt_ = incomingEnd_ = 0;
    } else if (incomingEnd_ == incoming_.size()) {
        std::memmove(incoming_.data(), incoming_.data() + incomingAt_, incomingEnd_ - incomingAt_);
        incomingEnd_ -= incomingAt_;
        incomingAt_ = 0;
        if (incomingEnd_ == incoming_.size()) incoming_.resize(incoming_.size() * 2);
    }
}

TlsStream::Decrypted TlsStream::DecryptOne() {
    // Decryption is done in place. Schannel takes the ciphertext in the first buffer and retypes
    // the three empty ones as header, data, trailer or extra.
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(incomingEnd_ - incomingAt_), SECBUFFER_DATA, incoming_.data() + incomingAt_},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
    // Not a whole record yet: incomingAt_ stays, so Receive reads more and retries from the same
    // place.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return Decrypted::NeedMore;
    if (status == SEC_I_CONTEXT_EXPIRED) return Decrypted::Closed;
    if (status != SEC_E_OK) ThrowTls(status, L"dati TLS non validi dal server FTP");
    SecBuffer* data = nullptr;
    SecBuffer* extra = nullptr;
    // Buffers are searched by type rather than position because DecryptMessage rewrites the types.
    for (SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && !data) data = &b;
        if (b.BufferType == SECBUFFER_EXTRA && !extra) extra = &b;
    }
    plain_.clear();
    plainAt_ = 0;
    // The plaintext is copied because it lies inside incoming_, which later reads and MakeRoom
    // overwrite.
    if (data && data->cbBuffer) plain_.assign(static_cast<const char*>(data->pvBuffer), data->cbBuffer);
    if (extra && extra->cbBuffer)
        incomingAt_ = incomingEnd_ - extra->cbBuffer;
    else
        incomingAt_ = incomingEnd_;
    // Wine reports the server's close_notify as "OK" with nothing in it and
    // nothing left over, where Windows says SEC_I_CONTEXT_EXPIRED.
    if (plain_.empty() && incomingAt_ == incomingEnd_) return Decrypted::Closed;
    return Decrypted::Data;
}

int TlsStream::Receive(char* out, int size, int& error) {
    for (;;) {
        // Buffered plaintext goes out first, at most size bytes, so one record may be delivered
        // over several calls.
        if (plainAt_ < plain_.size()) {
            const size_t count = std::min(plain_.size() - plainAt_, static_cast<size_t>(size));
            std::memcpy(out, plain_.data() + plainAt_, count);
            plainAt_ += count;
            return static_cast<int>(count);
        }
        // ended_ is sticky: after close_notify or a closed socket, every later call returns 0.
        if (ended_) return 0;
        if (incomingAt_ < incomingEnd_) {
            Decrypted result = DecryptOne();
            if (result == Decrypted::Closed) {
                ended_ = true;
                return 0;
            }
            // NeedMore falls through to read more. Data loops either to hand out the plaintext or,
            // when a record carried none, to decrypt the next record.
            if (result == Decrypted::Data) continue;
        }
        MakeRoom();
        int got = recv(socket_, incoming_.data() + incomingEnd_,
                       static_cast<int>(incoming_.size() - incomingEnd_), 0);
        if (got > 0) {
            incomingEnd_ += static_cast<size_t>(got);
            continue;
        }
        if (got == 0) {
            ended_ = true;
            return 0;
        }
        // This can be WSAEWOULDBLOCK; the caller gets -1 with the Winsock code and decides whether
        // to wait.
        error = WSAGetLastError();
        return -1;
    }
}

bool TlsStream::SendAll(const char* data, size_t size, DWORD timeoutMs, int& error) {
    // One record buffer laid out as header, data and trailer, reused for each chunk and encrypted
    // in place.
    std::vector<char> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    while (size > 0) {
        // Example: 40000 bytes with a maximum message of 16384 go as records carrying 16384, 16384
        // and 7232 bytes.
        const size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
        std::memcpy(record.data() + sizes_.cbHeader, data, chunk);
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
        if (status != SEC_E_OK) {
            // error then holds the SECURITY_STATUS, not a Winsock code.
            error = static_cast<int>(status);
            return false;
        }
        // The lengths are read back after encryption, because Schannel may set the trailer shorter
        // than cbTrailer.
        const size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!SendRaw(socket_, record.data(), total, timeoutMs, error)) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

void TlsStream::Shutdown(DWORD timeoutMs) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    // SCHANNEL_SHUTDOWN makes the next InitializeSecurityContextW call produce close_notify.
    // Failures here and in sending are not reported, and nothing is thrown.
    if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    SECURITY_STATUS status = InitializeSecurityContextW(
        credentials_, &context_, const_cast<SEC_WCHAR*>(target_.c_str()), kContextFlags, 0, 0, nullptr, 0,
        &context_, &outDesc, &attributes, nullptr);
    if (out.pvBuffer) {
        int error = 0;
        if (!FAILED(status))
            SendRaw(socket_, static_cast<const char*>(out.pvBuffer), out.cbBuffer, timeoutMs, error);
        FreeContextBuffer(out.pvBuffer);
    }
}

// ---- the server's key ----------------------------------------------------------------

std::vector<std::uint8_t> SubjectPublicKeyInfoOf(const std::uint8_t* der, size_t size) {
    size_t content = 0, length = 0;
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { ... } ... }
    if (!der || !ReadElement(der, size, 0, content, length) || der[0] != 0x30) return {};
    const size_t tbs = content;
    if (!ReadElement(der, size, tbs, content, length) || der[tbs] != 0x30) return {};
    size_t at = content;
    // Reads inside tbsCertificate are bounded by tbsEnd, so an inner length cannot reach past it.
    const size_t tbsEnd = content + length;
    // [0] version (optional), serialNumber, signature, issuer, validity,
    // subject, then subjectPublicKeyInfo.
    if (at < tbsEnd && der[at] == 0xA0) {
        if (!ReadElement(der, tbsEnd, at, content, length)) return {};
        at = content + length;
    }
    // Five elements are skipped whatever their tags; the sixth must be a SEQUENCE.
    for (int skip = 0; skip < 5; ++skip) {
        if (!ReadElement(der, tbsEnd, at, content, length)) return {};
        at = content + length;
    }
    if (at >= tbsEnd || der[at] != 0x30 || !ReadElement(der, tbsEnd, at, content, length)) return {};
    // der + at is the tag, so the copy spans the full encoded element.
    return std::vector<std::uint8_t>(der + at, der + content + length);
}

std::array<std::uint8_t, 32> Sha256Of(const std::uint8_t* data, size_t size) {
    std::array<std::uint8_t, 32> hash{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // NTSTATUS values below zero are failures; a failed open throws before anything needs
    // releasing.
    if (status < 0) ThrowError(static_cast<DWORD>(status), L"SHA-256");
    BCRYPT_HASH_HANDLE handle = nullptr;
    status = BCryptCreateHash(algorithm, &handle, nullptr, 0, nullptr, 0, 0);
    if (status >= 0) status = BCryptHashData(handle, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0);
    if (status >= 0) status = BCryptFinishHash(handle, hash.data(), static_cast<ULONG>(hash.size()), 0);
    // The hash handle and provider are released before the last check, so a failed step throws
    // without leaving them open.
    if (handle) BCryptDestroyHash(handle);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status < 0) ThrowError(static_cast<DWORD>(status), L"SHA-256");
    return hash;
}

}  // namespace ftp
}  // namespace sorvane
