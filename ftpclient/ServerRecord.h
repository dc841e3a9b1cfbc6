// The record of a file as the FTP server described it: the one format of the
// program's ".server" files, written and read here only.
//
// Lines (UTF-8, each ended by CR LF), in this order:
//   size <text>          the argument of the server's 213 reply to SIZE
//   modified <text>      the argument of its 213 reply to MDTM
//   resumed <bytes>      only when some bytes came from an interrupted download
//   reconnects <count>   only when the data connection was cut and taken up again
// For example:
//   size 3145745
//   modified 20240131120000
//   resumed 1048576
// The texts are the server's own, untouched, so that a later answer compares
// equal exactly when the server describes the file the same way. A file
// without the first two lines, or with a line not listed here, is no record.
//
// Two records are kept, each beside what it describes:
// - "<name>.server" beside an unfinished download's part, in the folder where
//   it waits (FtpDownloadOptions::keepFolder): size and modified only,
//   written by the FTP component before the first byte of a new part. A later
//   run goes on from the part only while the server describes the file the
//   same way.
// - "<package>.server" beside the downloaded package in the scratch folder,
//   written by the download phase once the package is whole, with the bytes
//   resumed and the reconnects of its download. A later run uses the package
//   again only while the server describes it the same way; the run log shows
//   the whole record.
#pragma once

#include <optional>
#include <string>

namespace sorvane {

struct ServerRecord {
    std::wstring size, modified;
    long long resumedBytes = 0;
    long long reconnects = 0;

    // The server gave both texts: a record worth keeping.
    bool Complete() const { return !size.empty() && !modified.empty(); }
    // The same file on the server: the same size and modification time.
    bool SameFile(const ServerRecord& other) const { return size == other.size && modified == other.modified; }
    // For the run log.
    std::wstring ForLog() const;
};

// "<folder>\<name>.server": the record of the file `name` kept in `folder`.
std::wstring ServerRecordPath(const std::wstring& folder, const std::wstring& name);

// Empty when there is none, it cannot be read, or it is not one this
// program wrote.
std::optional<ServerRecord> ReadServerRecord(const std::wstring& path);

// Replaces the record at `path` whole. The record must be Complete().
void WriteServerRecord(const std::wstring& path, const ServerRecord& record);

}  // namespace sorvane
