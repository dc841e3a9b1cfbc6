// The FTP component's data connections and listings. Every listing and
// download opens a passive data connection (EPSV, else PASV) to the address
// of the control connection: the address a server names in its PASV reply is
// often a private one behind its router.
#include "Error.h"
#include "FtpSession.h"
#include "FtpTls.h"

namespace sorvane {
namespace ftp {

std::unique_ptr<Channel> OpenDataConnection(Session& s, ULONGLONG limit) {
    ControlConnection& control = Control(s);
    unsigned port = 0;
    if (!s.noEpsv) {
        Reply reply = control.Command("EPSV", limit);
        if (reply.code >= 500)
            s.noEpsv = true;  // an older server: PASV from now on
        else if (reply.code != 229 || !ftptext::ParseEpsvPort(reply.text, port))
            ThrowRefused(reply, L"risposta EPSV non valida", L"EPSV");
    }
    if (!port) {
        Reply reply = control.Command("PASV", limit);
        if (reply.code != 227 || !ftptext::ParsePasvPort(reply.text, port))
            ThrowRefused(reply, L"risposta PASV non valida", L"PASV");
    }
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (getpeername(control.Socket(), reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR)
        ThrowSessionClosed(static_cast<DWORD>(WSAGetLastError()), L"getpeername");
    if (peer.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<u_short>(port));
    else
        reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<u_short>(port));
    return std::make_unique<Channel>(ConnectSocket(reinterpret_cast<sockaddr*>(&peer), length,
                                                   DeadlineWithin(s.settings.connectTimeout, limit),
                                                   L"connessione dati FTP"));
}

void SecureData(Session& s, Channel& data, ULONGLONG limit) {
    if (!Control(s).Connection().Secure()) return;
    std::wstring host, port;
    ftptext::SplitHost(s.host, host, port);
    try {
        data.StartTls(*s.credentials, host, s.settings.tls,
                      DeadlineWithin(s.settings.receiveTimeout, limit));
    } catch (const FtpError& failure) {
        // The command's reply may still come on the control connection, whose
        // state is then unknown: the caller drops it.
        if (failure.ErrorKind() != FtpError::Kind::Security) throw;
        throw FtpError(FtpError::Kind::Security, failure.Code(),
                       L"connessione dati non cifrata: " + failure.Reason(), failure.Description());
    }
}

// ---- listings -------------------------------------------------------------------

namespace {

// Parses a listing line by line as it arrives, so memory holds the entries
// and one partial line, never the whole text. Entries whose names cannot be
// local files of their own are left out: a download could not keep them.
class ListingReader {
public:
    ListingReader(bool mlsd, const Settings& settings) : mlsd_(mlsd), settings_(settings) {}

    void Add(const char* bytes, size_t size) {
        total_ += size;
        if (total_ > settings_.maxListingBytes)
            ThrowBroken(ERROR_INVALID_DATA, L"elenco troppo grande", L"elenco FTP troppo grande");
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
            ThrowBroken(ERROR_INVALID_DATA, L"elenco con troppe voci", L"elenco FTP con troppe voci");
        entries_.push_back(std::move(entry));
    }

    bool mlsd_;
    const Settings& settings_;
    size_t total_ = 0;
    std::string partial_;
    std::vector<Entry> entries_;
};

}  // namespace

std::vector<Entry> ListFolder(Session& s) {
    const ULONGLONG deadline = GetTickCount64() + s.settings.listingDeadline;
    std::unique_ptr<Channel> data = OpenDataConnection(s, deadline);
    const char* command = s.useMlsd ? "MLSD" : "LIST";
    Reply reply = Control(s).Command(command, deadline);
    if (!reply.Preliminary()) ThrowRefused(reply, L"elenco rifiutato dal server", FromServer(command));
    SecureData(s, *data, deadline);
    ListingReader reader(s.useMlsd, s.settings);
    std::vector<char> buffer(64 * 1024);
    ReceiveAll(
        *data, s.settings.receiveTimeout, deadline, L"elenco non completo in tempo", buffer,
        [&](const char* bytes, size_t size) { reader.Add(bytes, size); }, [] {});
    data->CloseTls();
    data.reset();
    reply = Control(s).ReadReply(command, deadline);
    if (!reply.Ok()) ThrowRefused(reply, L"elenco rifiutato dal server", FromServer(command));
    return reader.Finish();
}

const Entry* FindFile(const std::vector<Entry>& entries, const std::wstring& name) {
    for (const Entry& entry : entries) {
        if (IsFileCandidate(entry.type) && entry.name == name) return &entry;
    }
    return nullptr;
}

std::string WireName(const Session& s, const std::wstring& name) {
    if (const Entry* entry = FindFile(s.latest, name)) return entry->rawName;
    if (const Entry* entry = FindFile(s.entries, name)) return entry->rawName;
    return ToServer(name);
}

std::wstring LocalName(const std::wstring& remoteName) {
    size_t slash = remoteName.find_last_of(L"/\\");
    return slash == std::wstring::npos ? remoteName : remoteName.substr(slash + 1);
}

std::wstring JoinLocal(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

}  // namespace ftp
}  // namespace sorvane
