// The program's FTP client component: one login, the listing of a folder, an
// existence test and the download of a file with progress events; for the
// vendor's publishing tool (sorvane-sign) only, the upload, rename and
// deletion of a file and a file's size on the server. Passive
// data connections, binary transfers, names in UTF-8 on the wire; explicit
// FTP over TLS (AUTH TLS, PROT P) through Windows' own TLS unless the
// settings say otherwise.
//
// Every failure of an operation that talks to the server is raised as one
// error type, FtpError, carrying the code (the server's reply code or the
// Windows error behind it) and a reason in a few Italian words for the status
// line. Local file errors raise the platform's RuntimeError.
//
// The program logs in once; a session that the server has since dropped is
// logged in again, silently, by the next operation that finds it closed.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "FtpText.h"
#include "ServerRecord.h"

namespace sorvane {

class FtpError : public RuntimeError {
public:
    enum class Kind {
        SessionClosed,  // the control connection is gone: a new login may repeat the operation
        Broken,         // the server broke the protocol or a limit: the session is dropped
        Link,           // a socket failed or timed out
        Refused,        // the server answered with an error reply
        Security,       // no TLS, the wrong server key, a failed handshake: nothing was sent
        TooLarge,       // the server announced or sent more than the file may hold
    };
    FtpError(Kind kind, DWORD code, std::wstring reason, std::wstring description);

    Kind ErrorKind() const { return kind_; }
    // The server's reply code (Refused) or the Windows error behind the failure.
    DWORD Code() const { return code_; }
    // A few Italian words for the status line ("chiave del server non riconosciuta").
    const std::wstring& Reason() const { return reason_; }

private:
    Kind kind_;
    DWORD code_;
    std::wstring reason_;
};

// How the component authenticates the server before anything of the login
// leaves the computer.
struct FtpTlsSettings {
    // False only in a build that opts out on purpose: plain FTP.
    bool required = true;
    // SHA-256 of the server certificate's public key (SubjectPublicKeyInfo,
    // DER): the current key and the next. Empty: the certificate chain is
    // checked for the host name against the system's trust.
    std::vector<std::array<std::uint8_t, 32>> serverKeyPins;
};

// What DownloadFile is asked for beyond the name and the folder.
struct FtpDownloadOptions {
    // Where an unfinished download waits for the next run: "<name>.part" and
    // its server record "<name>.server" (ServerRecord.h, written before the
    // first byte). Empty: the part lies beside the final file and goes when
    // the transfer fails.
    std::wstring keepFolder;
    // The length the file must have (the signed index states it): a server that
    // announces another size is refused before any byte, one that sends more
    // is stopped before a byte past it is written. -1: the server's SIZE.
    long long expectedSize = -1;
    // The most the file may hold when its length is not known beforehand (a
    // content-addressed file): a server that announces more is refused
    // (TooLarge) before any byte, and no byte past it is written. -1: no
    // bound but the server's SIZE.
    long long maxSize = -1;
    // False: the kept part is deleted and the file fetched from its start.
    bool resume = true;
};

struct FtpDownloadResult {
    long long resumedFrom = 0;  // bytes taken from an earlier run's part (0: none)
    int reconnects = 0;         // data connections resumed within this run
    // The server's SIZE and MDTM texts for the file the bytes came from
    // (empty when it gave none).
    std::wstring sizeText, modifiedText;

    // All of it as the file's server record.
    ServerRecord Record() const { return {sizeText, modifiedText, resumedFrom, reconnects}; }
};

class FtpComponent {
public:
    FtpComponent();
    ~FtpComponent();
    FtpComponent(const FtpComponent&) = delete;
    FtpComponent& operator=(const FtpComponent&) = delete;

    // Set before Connect. Host may carry a port, "host:port"; 21 otherwise.
    std::wstring Host;
    std::wstring UserName;
    std::wstring Password;
    FtpTlsSettings Tls;

    // Time-outs in milliseconds. A server that does not take the connection
    // within ConnectTimeout, or stays silent for ReceiveTimeout while a reply
    // or the next bytes of a transfer are awaited, counts as gone.
    DWORD ConnectTimeout = 15000;
    DWORD ReceiveTimeout = 30000;

    // Deadlines in milliseconds for a whole step, however the server paces its
    // bytes: connecting and logging in; each command's complete reply; a
    // complete listing (the command, the data and the closing reply).
    DWORD LoginDeadline = 60000;
    DWORD ReplyDeadline = 60000;
    DWORD ListingDeadline = 120000;
    // A download has no deadline (a large package on a slow line takes an
    // hour), but one that averaged under SlowestRate bytes a second over the
    // last SlowRateWindow milliseconds has stalled and fails.
    DWORD SlowRateWindow = 300000;
    DWORD SlowestRate = 1024;
    // A data connection cut during a download is resumed (REST) this many
    // times, ResumePause milliseconds apart, before the download fails.
    int ResumeAttempts = 3;
    DWORD ResumePause = 3000;

    // What the server may send before the session counts as broken. A reply
    // past either limit is a protocol error; so is more unsolicited text on
    // the control connection than MaxUnsolicitedBytes, and a listing past its
    // limits. A download without an announced size stops at
    // MaxUnsizedDownload bytes; one with a size stops as soon as it passes it.
    std::size_t MaxReplyBytes = 1 << 20;
    std::size_t MaxReplyLines = 10000;
    std::size_t MaxUnsolicitedBytes = 64 << 10;
    std::size_t MaxListingBytes = 16 << 20;
    std::size_t MaxListingEntries = 200000;
    long long MaxUnsizedDownload = 4LL << 30;

    // Raised on the caller's thread while DownloadFile runs: at most every
    // 100 ms while bytes arrive or the link is stalled, and once at the end.
    std::function<void()> TransferProgress;

    // Logs in; FtpError when the server cannot be reached, is not the one the
    // settings trust, or refuses the login.
    void Connect();
    // "\" is the server's root folder. Lists the folder into the entries.
    void ChangeDirectory(const std::wstring& path);
    std::int32_t EntryCount() const;
    // Indexes 1 to EntryCount, in listing order. Entries whose names could not
    // be files of their own in a local folder ("x.zip.", "C:y.zip",
    // "CON.zip", control characters) are left out of the listing.
    FtpEntryType EntryType(std::int32_t index) const;
    std::wstring EntryName(std::int32_t index) const;
    // True when a file of exactly that name, letter case included, lies in
    // the current server folder now (the folder is listed again for it): true
    // exactly when DownloadFile can fetch that name.
    bool RemoteFileExists(const std::wstring& name);
    // Returns when the file lies in localFolder under its own name. The file
    // is written under a temporary name and renamed once all of it arrived,
    // replacing an older file of that name; a failed transfer leaves nothing
    // under that name (with a keepFolder, its part waits there for the next
    // run). FtpError when the transfer failed (ERROR_INVALID_NAME for a name
    // that the listing leaves out); local file errors raise RuntimeError. A
    // name listed by the current folder is requested with the bytes the
    // server listed it with.
    FtpDownloadResult DownloadFile(const std::wstring& remoteName, const std::wstring& localFolder,
                                   const FtpDownloadOptions& options = {});
    // Size of the file being transferred, 0 until known; bytes received so
    // far (a resumed download counts the bytes it started from).
    long long TransferSize() const;
    long long BytesTransferred() const;
    // Which download the two counters above belong to: each DownloadFile
    // takes the next number, so a caller that follows several downloads
    // with one handler sees where a new file begins.
    std::uint64_t TransferNumber() const;
    void Disconnect();

    // The server's own texts for the file's size and modification time: the
    // arguments of its 213 replies to SIZE and MDTM ("100000",
    // "20240131120000"), untouched, for comparing with a later answer. The
    // replies are read as DownloadFile reads them: a text stays empty when
    // the server does not give it (any reply but 213); false when it gives
    // neither. A 213 reply without a size or a time, and a broken session,
    // raise FtpError.
    bool RemoteFileStamp(const std::wstring& name, std::wstring& sizeText,
                         std::wstring& modifiedText);

    // The name as the current folder's listing spells it, for a file listed
    // under that name in other letters: the exact spelling when it is
    // listed, else the first file listed that matches ignoring letter case,
    // else empty. Reads only the listing of the last ChangeDirectory.
    std::wstring ListedSpelling(const std::wstring& name) const;

    // ---- publishing: the vendor's sorvane-sign only; sorvane.exe never
    // changes the server ----

    // Sends the local file to the current server folder under `remoteName`
    // (STOR), replacing a file of that name; returns once the server has
    // confirmed all of it. Bounded as a download is: silence past
    // ReceiveTimeout, or an average under SlowestRate over SlowRateWindow,
    // fails it. TransferProgress, TransferSize and BytesTransferred follow it
    // as they follow a download. FtpError when the server refuses it or the
    // transfer fails, and then the server may hold part of the file under
    // that name; RuntimeError when the local file cannot be read.
    void UploadFile(const std::wstring& localPath, const std::wstring& remoteName);
    // RNFR and RNTO in the current server folder. A file already named `to`
    // is replaced or the rename refused, as the server does it (vsftpd and
    // pyftpdlib replace it, in one step of their file system).
    void RenameRemoteFile(const std::wstring& from, const std::wstring& to);
    // DELE in the current server folder.
    void DeleteRemoteFile(const std::wstring& name);
    // The length of the file of exactly that name in the current server
    // folder: the server's SIZE, else the folder's listing; -1 when there is
    // no such file. A name below the current folder ("a/b.z") is asked of
    // SIZE alone: -1 also from a server without SIZE.
    long long RemoteFileSize(const std::wstring& name);
    // MKD of a folder below the current one (its parent there already). True
    // when the server made it, false when it refused (the folder may be
    // there already); FtpError when the link fails.
    bool MakeRemoteFolder(const std::wstring& path);

    // The protection of the session in a few words ("TLS 1.2, AES 256"), or
    // "FTP senza cifratura"; empty before the first login.
    std::wstring Protection() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
