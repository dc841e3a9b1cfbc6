// The program's FTP client component: one login, the listing of a folder, an
// existence test and the download of a file with progress events. Passive
// data connections, binary transfers, names in UTF-8 on the wire.
//
// Failures that the program reads as results (a login refused, a download that
// did not complete) are result codes; anything else raises RuntimeError.
//
// The program logs in once; a session that the server has since dropped is
// logged in again, silently, by the next operation that finds it closed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Handles.h"

namespace sorvane {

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

    // 0 when logged in; any other value: not connected.
    std::int16_t Connect();
    // "\" is the server's root folder. Lists the folder into the entries.
    void ChangeDirectory(const std::wstring& path);
    std::int32_t EntryCount() const;
    // 1 for a file, 2 for a folder, 3 for anything else (a link); indexes 1 to
    // EntryCount, in listing order. Entries whose names could not be files of
    // their own in a local folder ("x.zip.", "C:y.zip", "CON.zip", control
    // characters) are left out of the listing.
    std::int16_t EntryType(std::int32_t index) const;
    std::wstring EntryName(std::int32_t index) const;
    // Non-zero when a file of exactly that name, letter case included, lies in
    // the current server folder now (the folder is listed again for it): true
    // exactly when DownloadFile can fetch that name.
    std::int16_t RemoteFileExists(const std::wstring& name);
    // 0 when the file now lies in localFolder under its own name. Returns only
    // when the transfer has ended. The file is written under a temporary name
    // beside it and renamed once all of it arrived, replacing an older file of
    // that name; a failed transfer leaves no part of it behind (an older file
    // stays as it was). A non-zero result is the server's reply code or the
    // Windows sockets error; 123 (ERROR_INVALID_NAME) for a name that the
    // listing leaves out. Local file errors raise RuntimeError. A name listed
    // by the current folder is requested with the bytes the server listed it
    // with.
    std::int16_t DownloadFile(const std::wstring& remoteName, const std::wstring& localFolder);
    // Size of the file being transferred, 0 until known; bytes received so far.
    // Both count bytes, or KiB (MiB, ...) for amounts too large for 32 bits;
    // while no size is known, the unit grows with the bytes received.
    std::int32_t TransferSize() const;
    std::int32_t BytesTransferred() const;
    void Disconnect();

    // Why the last operation that talked to the server failed, as
    // "<code> <reason>" in a few plain words ("530 login refused",
    // "10060 no complete reply in time", "13 listing too large"); empty after
    // one that succeeded. The code is the server's reply code or the Windows
    // (sockets) error behind the failure, the one Connect and DownloadFile
    // return. Meant for the main window's status line.
    std::wstring LastFailure() const;

    // The server's own texts for the file's size and modification time: the
    // arguments of its 213 replies to SIZE and MDTM ("100000",
    // "20240131120000"), untouched, for comparing with a later answer. A
    // text stays empty when the server does not give it in a well-formed
    // reply; false when it gives neither. A broken session raises
    // RuntimeError.
    bool RemoteFileStamp(const std::wstring& name, std::wstring& sizeText,
                         std::wstring& modifiedText);

    // The name as the current folder's listing spells it, for a file listed
    // under that name in other letters: the exact spelling when it is
    // listed, else the first file listed that matches ignoring letter case,
    // else empty. Reads only the listing of the last ChangeDirectory.
    std::wstring ListedSpelling(const std::wstring& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
