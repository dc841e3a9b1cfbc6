// The FTP component's control connection: commands and their replies, each
// bounded in size and time, and the login, which authenticates the server
// (AUTH TLS, its key or its chain) before anything of the account is sent.
#include <winsock2.h>
#include <mstcpip.h>

#include "Error.h"
#include "FtpSession.h"
#include "FtpTls.h"

namespace sorvane {
namespace ftp {

namespace {

// No FTP reply line comes near this; a longer one is no FTP.
constexpr size_t kLongestReplyLine = 64 * 1024;
// Keep-alive probes on the control connection during long transfers, so a
// router does not forget a connection that carries nothing for minutes.
constexpr ULONG kKeepAliveIdleMs = 60000;
constexpr ULONG kKeepAliveIntervalMs = 10000;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The command's verb, without its argument: passwords stay out of messages.
std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

struct FreeAddresses {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using AddressList = std::unique_ptr<ADDRINFOW, FreeAddresses>;

}  // namespace

// ---- the control connection -------------------------------------------------------

ControlConnection::ControlConnection(UniqueSocket socket, const Settings& settings)
    : channel_(std::move(socket)), settings_(settings) {
    // Keep-alive probes keep routers from forgetting the connection while
    // a long transfer leaves it silent. Not every stack takes the values.
    tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    WSAIoctl(channel_.Socket(), SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0,
             &returned, nullptr, nullptr);
}

// A server that keeps talking unasked is drained only so far: past that the
// session is broken, or the next command would never go out.
bool ControlConnection::FoundClosed() {
    for (;;) {
        char chunk[4096];
        int error = 0;
        int got = channel_.Receive(chunk, sizeof chunk, error);
        if (got == 0) return true;
        if (got < 0) {
            if (error != WSAEWOULDBLOCK) return true;
            break;
        }
        pending_.append(chunk, static_cast<size_t>(got));
        if (pending_.size() > settings_.maxUnsolicitedBytes)
            ThrowBroken(ERROR_INVALID_DATA, L"dati non richiesti dal server",
                        L"il server FTP invia dati non richiesti");
    }
    return StartsWith(pending_, "421");
}

Reply ControlConnection::Command(const std::string& line, ULONGLONG limit) {
    if (FoundClosed()) ThrowSessionClosed(WSAECONNRESET, FromServer(Verb(line)));
    // Anything else the server said unasked belongs to no command of ours.
    pending_.clear();
    int error = 0;
    if (!channel_.SendAll(line + "\r\n", settings_.receiveTimeout, error))
        ThrowSessionClosed(static_cast<DWORD>(error), FromServer(Verb(line)));
    return ReadReply(Verb(line), limit);
}

// A closed connection, a silence longer than the receive time-out or a 421
// ("service not available, closing") mean the session is gone; a reply that
// does not end within its deadline or its size breaks it.
Reply ControlConnection::ReadReply(const std::string& after, ULONGLONG limit) {
    const ULONGLONG deadline = DeadlineWithin(settings_.replyDeadline, limit);
    Reply reply;
    std::string first = ReadLine(deadline, after);
    bool continued = false;
    if (!ftptext::ParseReplyCode(first, reply.code, continued))
        ThrowBroken(ERROR_INVALID_DATA, L"risposta non valida",
                    L"Risposta FTP non valida: " + FromServer(first.substr(0, 200)));
    reply.text = first;
    if (continued) {
        const std::string code = first.substr(0, 3);
        size_t lines = 1;
        for (;;) {
            std::string line = ReadLine(deadline, after);
            if (++lines > settings_.maxReplyLines ||
                reply.text.size() + 1 + line.size() > settings_.maxReplyBytes)
                ThrowBroken(ERROR_INVALID_DATA, L"risposta troppo lunga",
                            L"Risposta FTP troppo lunga a " + FromServer(after));
            reply.text += "\n" + line;
            if (line == code || StartsWith(line, code + " ")) break;
        }
    }
    if (reply.code == 421) ThrowSessionClosed(421, FromServer(reply.text.substr(0, 200)));
    return reply;
}

std::string ControlConnection::ReadLine(ULONGLONG deadline, const std::string& after) {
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
            ThrowBroken(ERROR_INVALID_DATA, L"risposta troppo lunga",
                        L"Risposta FTP troppo lunga a " + FromServer(after));
        // Checked before every read, not only when one would wait: a
        // server that never stops sending must not hold us either.
        if (GetTickCount64() >= deadline)
            ThrowBroken(WSAETIMEDOUT, L"nessuna risposta completa in tempo",
                        L"nessuna risposta completa a " + FromServer(after));
        char chunk[4096];
        int error = 0;
        int got = channel_.Receive(chunk, sizeof chunk, error);
        if (got > 0) {
            pending_.append(chunk, static_cast<size_t>(got));
            lastData = GetTickCount64();
            continue;
        }
        if (got == 0) ThrowSessionClosed(WSAECONNRESET, FromServer(after));
        if (error != WSAEWOULDBLOCK) ThrowSessionClosed(static_cast<DWORD>(error), FromServer(after));
        const ULONGLONG silenceEnd = lastData + settings_.receiveTimeout;
        const DWORD ms = RemainingMs(std::min(deadline, silenceEnd));
        if (ms == 0 || channel_.WaitReadable(ms) == 0) {
            if (GetTickCount64() >= silenceEnd)
                ThrowSessionClosed(WSAETIMEDOUT, L"nessuna risposta a " + FromServer(after));
        }
    }
}

// ---- the session ---------------------------------------------------------------------

Session::Session() = default;
Session::~Session() = default;

BusyScope::BusyScope(bool& busy) : busy_(busy) {
    if (busy_) ThrowError(ERROR_BUSY, L"componente FTP occupato in un trasferimento");
    busy_ = true;
}

namespace {

std::unique_ptr<ControlConnection> OpenControl(Session& s, const std::wstring& host,
                                               const std::wstring& port, ULONGLONG deadline) {
    const Settings& c = s.settings;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    int error = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
    if (error) ThrowLink(static_cast<DWORD>(error), L"server non trovato", s.host);
    AddressList addresses(found);

    // Each address of the host in turn, all within one connect time-out.
    const ULONGLONG connectBy = DeadlineWithin(c.connectTimeout, deadline);
    UniqueSocket socket;
    for (ADDRINFOW* a = addresses.get(); a && !socket; a = a->ai_next) {
        try {
            socket = ConnectSocket(a->ai_addr, static_cast<int>(a->ai_addrlen), connectBy, s.host);
        } catch (const FtpError&) {
            if (!a->ai_next) throw;
        }
    }
    if (!socket) ThrowLink(WSAHOST_NOT_FOUND, L"server non trovato", s.host);
    return std::make_unique<ControlConnection>(std::move(socket), s.settings);
}

// AUTH TLS and the handshake; the server is judged before the caller sends
// a word of the account.
void SecureControl(Session& s, ControlConnection& control, const std::wstring& host, ULONGLONG deadline) {
    Reply reply = control.Command("AUTH TLS", deadline);
    if (reply.code != 234)
        ThrowSecurity(static_cast<DWORD>(reply.code), L"il server FTP non offre la cifratura (AUTH TLS)",
                      L"AUTH TLS: " + FromServer(reply.text.substr(0, 200)));
    if (!s.credentials) s.credentials = std::make_unique<TlsCredentials>();
    control.Connection().StartTls(*s.credentials, host, s.settings.tls, deadline);
}

}  // namespace

void Login(Session& s) {
    const Settings& c = s.settings;
    s.control.reset();
    // Everything from the name look-up to TYPE I, however the server paces
    // its replies.
    const ULONGLONG deadline = GetTickCount64() + c.loginDeadline;
    std::wstring host, port;
    if (!ftptext::SplitHost(s.host, host, port))
        throw FtpError(FtpError::Kind::Link, WSAEINVAL, L"indirizzo del server non valido",
                       L"Indirizzo del server FTP non valido: " + s.host);
    std::unique_ptr<ControlConnection> control = OpenControl(s, host, port, deadline);

    // A busy server may first say "120 ready in a moment"; a few times at most.
    Reply reply = control->ReadReply("connessione", deadline);
    for (int wait = 0; reply.Preliminary() && wait < 3; ++wait)
        reply = control->ReadReply("connessione", deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"server non pronto", L"connessione");

    if (c.tls.required) SecureControl(s, *control, host, deadline);

    reply = control->Command("USER " + ToServer(s.userName), deadline);
    if (reply.code == 331) reply = control->Command("PASS " + ToServer(s.password), deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"accesso rifiutato", L"login");

    if (c.tls.required) {
        // Every data connection in TLS from here on.
        reply = control->Command("PBSZ 0", deadline);
        if (reply.Ok()) reply = control->Command("PROT P", deadline);
        if (!reply.Ok())
            ThrowSecurity(static_cast<DWORD>(reply.code), L"il server FTP non cifra i trasferimenti (PROT P)",
                          FromServer(reply.text.substr(0, 200)));
    }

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
    if (!reply.Ok()) ThrowRefused(reply, L"TYPE I rifiutato", L"TYPE I");
    s.protection = control->Connection().Protection();
    s.control = std::move(control);
}

void Relogin(Session& s) {
    Login(s);
    if (!s.folder.empty()) {
        Reply reply = s.control->Command("CWD " + s.folder);
        if (!reply.Ok()) ThrowRefused(reply, L"CWD rifiutato", L"CWD " + FromServer(s.folder));
    }
}

ControlConnection& Control(Session& s) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    if (!s.control) ThrowSessionClosed(WSAENOTCONN, L"sessione interrotta");
    return *s.control;
}

FileFacts AskSizeAndTime(Session& s, const std::string& wireName) {
    auto malformed = [](const char* command, const Reply& reply) {
        throw FtpError(FtpError::Kind::Broken, ERROR_INVALID_DATA,
                       L"risposta " + Widen(command) + L" non valida",
                       L"Risposta FTP non valida a " + Widen(command) + L": " +
                           FromServer(reply.text.substr(0, 200)));
    };
    FileFacts facts;
    Reply reply = Control(s).Command("SIZE " + wireName);
    switch (ftptext::ReadSizeReply(reply.text, facts.size)) {
    case ftptext::FactReply::Given:
        facts.sizeText = Widen(ftptext::ReplyArgument(reply.text));
        break;
    case ftptext::FactReply::NotGiven:
        facts.size = -1;
        break;
    case ftptext::FactReply::Malformed:
        malformed("SIZE", reply);
    }
    ftptext::FileStamp stamp;
    reply = Control(s).Command("MDTM " + wireName);
    switch (ftptext::ReadMdtmReply(reply.text, stamp)) {
    case ftptext::FactReply::Given:
        facts.modifiedText = Widen(ftptext::ReplyArgument(reply.text));
        break;
    case ftptext::FactReply::NotGiven:
        break;
    case ftptext::FactReply::Malformed:
        malformed("MDTM", reply);
    }
    return facts;
}

}  // namespace ftp
}  // namespace sorvane
