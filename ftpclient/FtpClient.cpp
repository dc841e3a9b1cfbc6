// The FTP client component: the FTP protocol (RFC 959, with RFC 3659's SIZE,
// MDTM, REST and MLSD where the server offers them, and RFC 4217's explicit
// TLS) spoken over Windows sockets, TLS by Windows' own Schannel.
//
// Why not WinINet's FTP functions: they give no control over the things this
// program depends on. Under Wine they wait for ever on a server that takes the
// connection and then stays silent (the time-out options are not applied),
// cut listed names at the first space, cannot read a raw listing
// (FtpCommand's data connection is not implemented), pass names through the
// ANSI code page and speak no TLS. Speaking the protocol ourselves behaves
// the same on Windows and under Wine, and every wait has a time-out.
//
// How a session works:
// - Connect opens the control connection and, unless the settings opt out,
//   asks for TLS (AUTH TLS) and judges the server's certificate before the
//   account goes out; then it logs in, asks for protected data connections
//   (PBSZ 0, PROT P), binary transfers (TYPE I) and learns from FEAT whether
//   the server lists with MLSD and speaks UTF-8.
// - Servers drop idle sessions. An operation that finds the control
//   connection closed (a 421 reply, a reset, an end of stream, a silence
//   longer than the time-out) before any data of its own has arrived logs in
//   again with the same host and account, returns to the same folder and runs
//   once more. A download cut once data flowed resumes where it stood (REST).
// - Sockets are non-blocking; every wait goes through select() with a
//   deadline (the name look-up has the system resolver's own limits).
//
// A server that keeps sending is as much a danger as one that stays silent,
// so nothing the server sends is taken without a bound: a reply has a size,
// a line count and a deadline, unsolicited text a size, a listing a size, an
// entry count and a deadline, a download its length and a lowest average
// rate. Any of them passed is a failure of the operation, and the control
// connection, whose state is then unknown, is dropped: the next operation
// logs in afresh.
#include "FtpClient.h"

#include <new>

#include "FileSystem.h"
#include "FtpSession.h"
#include "FtpTls.h"

namespace sorvane {

using namespace ftp;

namespace {

// Runs a public operation. Failures of the server or the link leave as
// FtpError, local ones as RuntimeError; no other exception of the C++
// library leaves.
template <typename Body>
auto Run(Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const RuntimeError&) {
        throw;
    } catch (const std::bad_alloc&) {
        ThrowError(ERROR_OUTOFMEMORY, L"client FTP");
    } catch (const std::exception&) {
        throw FtpError(FtpError::Kind::Broken, ERROR_INVALID_DATA, L"dati inattesi dal server",
                       SystemMessage(ERROR_INVALID_DATA) + L": client FTP");
    }
}

Settings SettingsOf(const FtpComponent& c) {
    Settings s;
    s.connectTimeout = c.ConnectTimeout;
    s.receiveTimeout = c.ReceiveTimeout;
    s.loginDeadline = c.LoginDeadline;
    s.replyDeadline = c.ReplyDeadline;
    s.listingDeadline = c.ListingDeadline;
    s.slowRateWindow = c.SlowRateWindow;
    s.slowestRate = c.SlowestRate;
    s.resumeAttempts = c.ResumeAttempts;
    s.resumePause = c.ResumePause;
    s.maxReplyBytes = c.MaxReplyBytes;
    s.maxReplyLines = c.MaxReplyLines;
    s.maxUnsolicitedBytes = c.MaxUnsolicitedBytes;
    s.maxListingBytes = c.MaxListingBytes;
    s.maxListingEntries = c.MaxListingEntries;
    s.maxUnsizedDownload = c.MaxUnsizedDownload;
    s.tls = c.Tls;
    return s;
}

// A transfer's progress: the component's event at most once every
// kProgressIntervalMs, and whenever the transfer forces one (its first and
// last). `event` is the component's own member, read at each call.
std::function<void(bool)> ThrottledProgress(const std::function<void()>& event) {
    return [&event, lastEvent = GetTickCount64()](bool force) mutable {
        const ULONGLONG now = GetTickCount64();
        if (!force && now - lastEvent < kProgressIntervalMs) return;
        lastEvent = now;
        if (event) event();
    };
}

const Entry& EntryAt(const std::vector<Entry>& entries, std::int32_t index) {
    if (index < 1 || static_cast<size_t>(index) > entries.size())
        ThrowError(ERROR_INVALID_INDEX, L"voce " + std::to_wstring(index) + L" dell'elenco FTP");
    return entries[static_cast<size_t>(index) - 1];
}

}  // namespace

struct FtpComponent::Impl : Session {};

FtpComponent::FtpComponent() : impl_(std::make_unique<Impl>()) {}
FtpComponent::~FtpComponent() = default;

void FtpComponent::Connect() {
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
    try {
        Run([&] { Login(s); });
    } catch (...) {
        s.control.reset();
        throw;
    }
    s.loggedIn = true;
}

void FtpComponent::ChangeDirectory(const std::wstring& path) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    Run([&] {
        std::wstring serverPath = path;
        std::replace(serverPath.begin(), serverPath.end(), L'\\', L'/');  // the program names the root "\"
        const std::string target = ToServer(serverPath);
        WithSession(s, [&] {
            Reply reply = Control(s).Command("CWD " + target);
            if (!reply.Ok()) ThrowRefused(reply, L"CWD rifiutato", L"CWD " + path);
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

FtpEntryType FtpComponent::EntryType(std::int32_t index) const {
    return EntryAt(impl_->entries, index).type;
}

std::wstring FtpComponent::EntryName(std::int32_t index) const {
    return EntryAt(impl_->entries, index).name;
}

// Letter case counts: the vendor's server keeps its files on a case-sensitive
// file system, where DownloadFile of a name in other letters would fail. So
// this answers true exactly for a name that the download can fetch.
bool FtpComponent::RemoteFileExists(const std::wstring& name) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    return Run([&] {
        return WithSession(s, [&] {
            s.latest = ListFolder(s);
            return FindFile(s.latest, name) != nullptr;
        });
    });
}

FtpDownloadResult FtpComponent::DownloadFile(const std::wstring& remoteName, const std::wstring& localFolder,
                                             const FtpDownloadOptions& options) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    s.transferSize = -1;
    s.bytesTransferred = 0;
    ++s.transferNumber;
    const std::function<void(bool)> progress = ThrottledProgress(TransferProgress);
    return Run([&] { return Download(s, remoteName, localFolder, options, progress); });
}

long long FtpComponent::TransferSize() const {
    return impl_->transferSize < 0 ? 0 : impl_->transferSize;
}

long long FtpComponent::BytesTransferred() const { return impl_->bytesTransferred; }

std::uint64_t FtpComponent::TransferNumber() const { return impl_->transferNumber; }

void FtpComponent::Disconnect() {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.loggedIn = false;
    s.folder.clear();
    if (!s.control) return;
    // A polite QUIT, but a gone server must not hold up the program's end.
    try {
        int error = 0;
        if (s.control->Connection().SendAll("QUIT\r\n", kQuitReplyTimeoutMs, error))
            s.control->ReadReply("QUIT", GetTickCount64() + kQuitReplyTimeoutMs);
    } catch (const FtpError&) {
    }
    s.control.reset();
}

bool FtpComponent::RemoteFileStamp(const std::wstring& name, std::wstring& sizeText,
                                   std::wstring& modifiedText) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    std::wstring size, modified;
    Run([&] {
        const std::string wireName = WireName(s, name);
        const FileFacts facts = WithSession(s, [&] { return AskSizeAndTime(s, wireName); });
        size = facts.sizeText;
        modified = facts.modifiedText;
    });
    sizeText = size;
    modifiedText = modified;
    return !size.empty() || !modified.empty();
}

void FtpComponent::UploadFile(const std::wstring& localPath, const std::wstring& remoteName) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    ++s.transferNumber;
    const std::function<void(bool)> progress = ThrottledProgress(TransferProgress);
    Run([&] { Upload(s, localPath, remoteName, progress); });
}

void FtpComponent::RenameRemoteFile(const std::wstring& from, const std::wstring& to) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    Run([&] { Rename(s, from, to); });
}

void FtpComponent::DeleteRemoteFile(const std::wstring& name) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    Run([&] { Delete(s, name); });
}

long long FtpComponent::RemoteFileSize(const std::wstring& name) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    return Run([&] { return Size(s, name); });
}

bool FtpComponent::MakeRemoteFolder(const std::wstring& path) {
    BusyScope busy(impl_->busy);
    Session& s = *impl_;
    s.settings = SettingsOf(*this);
    return Run([&] { return MakeFolder(s, path); });
}

std::wstring FtpComponent::ListedSpelling(const std::wstring& name) const {
    const Entry* other = nullptr;
    for (const Entry& entry : impl_->entries) {
        if (!IsFileCandidate(entry.type)) continue;
        if (entry.name == name) return entry.name;
        if (!other && NamesEqualIgnoringCase(entry.name, name)) other = &entry;
    }
    return other ? other->name : std::wstring();
}

std::wstring FtpComponent::Protection() const { return impl_->protection; }

}  // namespace sorvane
