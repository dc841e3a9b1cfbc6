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

    // Raised on the caller's thread while DownloadFile runs: at most every
    // 100 ms while bytes arrive or the link is stalled, and once at the end.
    std::function<void()> TransferProgress;

    // 0 when logged in; any other value: not connected.
    std::int16_t Connect();
    // "\" is the server's root folder. Lists the folder into the entries.
    void ChangeDirectory(const std::wstring& path);
    std::int32_t EntryCount() const;
    // 1 for a file, 2 for a folder, 3 for anything else (a link); indexes 1 to
    // EntryCount, in listing order.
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
    // Windows sockets error. Local file errors raise RuntimeError.
    std::int16_t DownloadFile(const std::wstring& remoteName, const std::wstring& localFolder);
    // Size of the file being transferred, 0 until known; bytes received so far.
    // Both count bytes, or KiB for a file too large for 32 bits.
    std::int32_t TransferSize() const;
    std::int32_t BytesTransferred() const;
    void Disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
