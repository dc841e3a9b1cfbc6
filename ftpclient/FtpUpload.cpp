// The FTP component's side of publishing, for the vendor's sorvane-sign: a
// file sent with STOR over the same passive data connection and TLS as a
// download, with the same bounds, and the renaming, deletion and size of a
// file on the server, and a new folder. sorvane.exe never calls any of it.
#include "Error.h"
#include "FileSystem.h"
#include "FtpSession.h"
#include "Handles.h"

namespace sorvane {
namespace ftp {

namespace {

// Small enough that progress and the rate check come often on a slow link.
constexpr DWORD kSendChunkBytes = 64 * 1024;

struct Sending {
    Session& s;
    HANDLE file;
    const std::string& wireName;
    const std::wstring& name;
    long long size;
    const std::function<void(bool)>& progress;

    void Run() {
        const Settings& c = s.settings;
        // From the start on every attempt: STOR replaces what an attempt cut
        // short left on the server.
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) ThrowLastError(name);
        s.bytesTransferred = 0;

        std::unique_ptr<Channel> data = OpenDataConnection(s, 0);
        Reply reply = Control(s).Command("STOR " + wireName);
        if (!reply.Preliminary()) ThrowRefused(reply, L"caricamento rifiutato dal server", L"STOR " + name);
        SecureData(s, *data, 0);

        std::vector<char> buffer(kSendChunkBytes);
        RateWatch rate(c.slowRateWindow, c.slowestRate, 0);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, buffer.data(), kSendChunkBytes, &read, nullptr)) ThrowLastError(name);
            if (read == 0) break;
            // The local file may not grow while it is sent: what the caller
            // measured and hashed is what goes out.
            if (s.bytesTransferred + read > size)
                ThrowError(ERROR_FILE_INVALID, L"il file è cambiato durante il caricamento: " + name);
            int error = 0;
            if (!data->SendAll(buffer.data(), read, c.receiveTimeout, error))
                ThrowLink(static_cast<DWORD>(error), L"connessione dati interrotta", L"STOR " + name);
            s.bytesTransferred += read;
            if (rate.TooSlow(s.bytesTransferred))
                ThrowBroken(WSAETIMEDOUT, L"trasferimento troppo lento", L"Caricamento troppo lento: " + name);
            progress(false);
        }
        if (s.bytesTransferred != size)
            ThrowError(ERROR_FILE_INVALID, L"il file è cambiato durante il caricamento: " + name);
        // The end of the file is the end of the connection: close_notify,
        // then no more bytes. Only the server's reply says that all of it
        // arrived.
        data->CloseTls();
        data->EndSending();
        reply = Control(s).ReadReply("STOR");
        data.reset();
        if (!reply.Ok()) ThrowRefused(reply, L"caricamento non riuscito sul server", L"STOR " + name);
    }
};

}  // namespace

void Upload(Session& s, const std::wstring& localPath, const std::wstring& remoteName,
            const std::function<void(bool)>& progress) {
    if (!s.loggedIn) ThrowError(ERROR_NOT_CONNECTED, L"server FTP");
    UniqueFile file(CreateFileW(ExtendedLengthPath(localPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(localPath);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) ThrowLastError(localPath);
    const std::string wireName = ToServer(remoteName);
    s.transferSize = size.QuadPart;
    s.bytesTransferred = 0;
    Sending sending{s, file.get(), wireName, remoteName, size.QuadPart, progress};
    WithSession(s, [&] { sending.Run(); });
    progress(true);
}

// RNFR and RNTO go as one pair: a new login between them would lose RNFR,
// so the pair is what is repeated after one.
void Rename(Session& s, const std::wstring& from, const std::wstring& to) {
    const std::string source = WireName(s, from);
    const std::string target = ToServer(to);
    WithSession(s, [&] {
        Reply reply = Control(s).Command("RNFR " + source);
        if (reply.code != 350) ThrowRefused(reply, L"rinomina rifiutata dal server", L"RNFR " + from);
        reply = Control(s).Command("RNTO " + target);
        if (!reply.Ok()) ThrowRefused(reply, L"rinomina rifiutata dal server", L"RNTO " + to);
    });
}

void Delete(Session& s, const std::wstring& name) {
    const std::string wireName = WireName(s, name);
    WithSession(s, [&] {
        Reply reply = Control(s).Command("DELE " + wireName);
        if (!reply.Ok()) ThrowRefused(reply, L"eliminazione rifiutata dal server", L"DELE " + name);
    });
}

long long Size(Session& s, const std::wstring& name) {
    return WithSession(s, [&]() -> long long {
        // A file below the current folder ("contenuti/ab/<hash>.z") is not in
        // its listing: the server's SIZE alone says whether it is there.
        if (name.find(L'/') != std::wstring::npos) return AskSizeAndTime(s, ToServer(name)).size;
        // Listed afresh: whether the name is there at all, and its bytes,
        // are today's, not those of an older listing.
        s.latest = ListFolder(s);
        const Entry* entry = FindFile(s.latest, name);
        if (!entry) return -1;
        const FileFacts facts = AskSizeAndTime(s, entry->rawName);
        return facts.size >= 0 ? facts.size : entry->size;
    });
}

bool MakeFolder(Session& s, const std::wstring& path) {
    const std::string wirePath = ToServer(path);
    return WithSession(s, [&] {
        const Reply reply = Control(s).Command("MKD " + wirePath);
        if (reply.Ok()) return true;
        // 550 also when the folder is there already; which, the next
        // upload into it tells.
        if (reply.code >= 500) return false;
        ThrowRefused(reply, L"cartella rifiutata dal server", L"MKD " + path);
    });
}

}  // namespace ftp
}  // namespace sorvane
