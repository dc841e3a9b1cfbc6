// The first two phases of the update: the check that the package is on the
// FTP server, and its download into the scratch folder with the progress bar.
#pragma once

#include <optional>

#include "FtpClient.h"
#include "Operator.h"
#include "RunPlan.h"
#include "ServerFileList.h"

namespace sorvane {

// The program's account on the vendor's server.
constexpr const wchar_t* kFtpUserName = L"aggiornamorva";
constexpr const wchar_t* kFtpPassword = L"Pramo7ek2031";
constexpr const wchar_t* kFtpRootFolder = L"\\";

// Logs in to `host` and lists the names of the files in the server's root.
// False when the server could not be reached, refused the login or gave no
// listing; `why` then says what went wrong ("<number> <description>").
bool ConnectAndListServer(FtpComponent& ftp, const std::wstring& host, ServerFileList& files,
                          std::wstring* why = nullptr);

// Asks the server again whether the package is there (it may have left since
// the start); tells the operator when it is not.
bool AccessFtpServer(FtpComponent& ftp, bool connected, const RunPlan& plan, Operator& op);

// Empties the scratch folder (left by an earlier run) and downloads the
// package into it, the bar following the transfer. Beside it goes a record
// of the size and modification time the server gave for it.
// With `signatureSizeCap`, the package's signature "<package>.sig" comes
// along when the server has one no larger than the cap.
bool DownloadPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op,
                     std::uint64_t signatureSizeCap = 0);

// True when the package already in the scratch folder is the one the
// server holds now: the server gives the same size and modification time as
// when it was downloaded. Anything less (no record, no server, a server that
// does not answer SIZE or MDTM) means downloading it again.
bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan);

// The record beside a downloaded package: what the server answered to SIZE
// and MDTM for it, as two lines "size <text>" and "modified <text>".
struct PackageRecord {
    std::wstring size, modified;
    bool operator==(const PackageRecord& other) const {
        return size == other.size && modified == other.modified;
    }
    // "size <text>, modified <text>", for the run log.
    std::wstring ForLog() const;
};
std::wstring PackageRecordPath(const RunPlan& plan);
// Empty when there is none, or it is not one this program wrote.
std::optional<PackageRecord> ReadPackageRecord(const RunPlan& plan);
void WritePackageRecord(const RunPlan& plan, const PackageRecord& record);
// What the server answers for the package now; empty when it gives no size
// or no modification time.
std::optional<PackageRecord> AskPackageRecord(FtpComponent& ftp, const RunPlan& plan);

}  // namespace sorvane
