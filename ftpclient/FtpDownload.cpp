// The FTP component's download: the file written under a temporary name
// (PartFile) and renamed once all of it arrived; a data connection cut on
// the way resumed with REST; an unfinished download kept, with the server's
// record of the file (ServerRecord.h), for the next run to resume; never a
// byte past the length the file may have.
#include "Error.h"
#include "FileSystem.h"
#include "FtpSession.h"
#include "PartFile.h"
#include "ServerRecord.h"

namespace sorvane {
namespace ftp {

namespace {

constexpr size_t kReceiveBufferBytes = 1 << 20;

// SIZE and MDTM, else the size from the folder's listing.
FileFacts AskServer(Session& s, const std::string& wireName, const std::wstring& name) {
    FileFacts facts = AskSizeAndTime(s, wireName);
    if (facts.size < 0) {
        s.latest = ListFolder(s);
        const Entry* entry = FindFile(s.latest, name);
        if (entry) facts.size = entry->size;
    }
    return facts;
}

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
                                   L"Trasferimento oltre " + std::to_wstring(limit) + L" byte: " + name);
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
                           L"Trasferimento incompleto, " + std::to_wstring(part.Size()) + L" byte di " +
                               std::to_wstring(total) + L": " + name);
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
    const std::wstring recordPath = keep ? ServerRecordPath(options.keepFolder, localName) : L"";
    PartFile part(keep ? JoinLocal(options.keepFolder, localName + L".part") : finalPath + L".part", keep);
    auto forget = [&] {
        part.Discard();
        if (keep) FileSystem().TryDeleteFile(recordPath);
    };

    const FileFacts file = WithSession(s, [&] { return AskServer(s, wireName, remoteName); });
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
    if (options.maxSize >= 0 && file.size > options.maxSize) {
        forget();
        throw FtpError(FtpError::Kind::TooLarge, kTransferCutShort, L"il server annuncia un file troppo grande",
                       L"Dimensione annunciata " + std::to_wstring(file.size) + L", al massimo " +
                           std::to_wstring(options.maxSize) + L": " + remoteName);
    }
    const long long total = options.expectedSize >= 0 ? options.expectedSize : file.size;
    long long limit = total >= 0 ? total : s.settings.maxUnsizedDownload;
    if (options.maxSize >= 0) limit = std::min(limit, options.maxSize);

    // The part goes on only from a record of the very same file on the
    // server; the record is on disk before the first byte of a new part.
    const ServerRecord record{file.sizeText, file.modifiedText};
    bool resume = keep && options.resume && record.Complete() && part.Size() > 0 && part.Size() <= limit;
    if (resume) {
        const std::optional<ServerRecord> kept = ReadServerRecord(recordPath);
        resume = kept && kept->SameFile(record);
    }
    if (resume) {
        part.Append();
        result.resumedFrom = part.Size();
    } else {
        part.Restart();
        if (keep) {
            if (record.Complete())
                WriteServerRecord(recordPath, record);
            else
                FileSystem().TryDeleteFile(recordPath);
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
