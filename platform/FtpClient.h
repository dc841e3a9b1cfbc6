// The program's FTP client component, over WinINet: one login, the listing of
// a folder, an existence test and the download of a file with progress events.
//
// Failures that the program reads as results (a login refused, a download that
// did not complete) are result codes; anything else raises RuntimeError.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Handles.h"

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

    // Raised on the caller's thread, repeatedly, while DownloadFile runs.
    std::function<void()> TransferProgress;

    // 0 when logged in; any other value: not connected.
    std::int16_t Connect();
    // "\" is the server's root folder. Lists the folder into the entries.
    void ChangeDirectory(const std::wstring& path);
    std::int32_t EntryCount() const;
    // 1 for a file, 2 for a folder; indexes 1 to EntryCount, in listing order.
    std::int16_t EntryType(std::int32_t index) const;
    std::wstring EntryName(std::int32_t index) const;
    // Non-zero when a file of that name lies in the current server folder.
    std::int16_t RemoteFileExists(const std::wstring& name);
    // 0 when the file now lies in localFolder under its own name. Returns only
    // when the transfer has ended.
    std::int16_t DownloadFile(const std::wstring& remoteName, const std::wstring& localFolder);
    // Size of the file being transferred, 0 until known; bytes received so far.
    std::int32_t TransferSize() const;
    std::int32_t BytesTransferred() const;
    void Disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
