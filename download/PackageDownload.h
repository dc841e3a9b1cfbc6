// The first two phases of the update: the check that the package is on the
// FTP server, and its download into the scratch folder with the progress bar.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FtpAccount.h"
#include "FtpClient.h"
#include "Operator.h"
#include "RunPlan.h"
#include "ServerFileList.h"

namespace sorvane {

// The program's account on the vendor's server (CMake's SORVANE_FTP_USER and
// SORVANE_FTP_PASSWORD).
constexpr const wchar_t* kFtpUserName = SORVANE_FTP_USER_TEXT;
constexpr const wchar_t* kFtpPassword = SORVANE_FTP_PASSWORD_TEXT;
constexpr const wchar_t* kFtpRootFolder = L"\\";

// How this build authenticates the FTP server: TLS required (or not, on
// purpose) and the pins of the server's key compiled in.
FtpTlsSettings CompiledFtpTls();

// Logs in to `host` and lists the names of the files in the server's root.
// False when the server could not be reached, was not the one the build
// trusts, refused the login or gave no listing; `why` then says what went
// wrong, in Italian ("chiave del server FTP non riconosciuta", "il server ha
// risposto 530", "<number> <system text>").
bool ConnectAndListServer(FtpComponent& ftp, const std::wstring& host, ServerFileList& files,
                          std::wstring* why = nullptr);

// Asks the server again whether the package is there (it may have left since
// the start); tells the operator when it is not.
bool AccessFtpServer(FtpComponent& ftp, bool connected, const RunPlan& plan, Operator& op);

// What a program that checks signatures knows of the package before and
// after its download.
struct PackageChecks {
    // The package's length as the index gives it: the download takes no
    // byte past it.
    std::optional<long long> expectedLength;
    // Whether the package at the path is the indexed one; asked only of a
    // package resumed from an earlier run.
    std::function<bool(const std::wstring& packagePath)> wholePackageOk;
};

// Empties the scratch folder (left by an earlier run) and downloads the
// package into it, the bar following the transfer. Beside it goes its
// server record: the size and modification time the server gave for it, the
// bytes resumed and the reconnects. An unfinished download waits in the
// folder of partial downloads for the next run, which resumes it while the
// server gives the same size and time. With the index's length, the package
// may not be longer than it; a resumed package that is not the indexed one
// is downloaded once more from its start.
bool DownloadPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op,
                     const PackageChecks& checks = {});

// A small file of the server's root folder (a root, the index), for a
// decision taken before the run touches anything: fetched into a folder of
// its own under the system's temporary folder, read, and that folder
// removed. A file the server announces as larger than `sizeCap` is not
// fetched at all (TooLarge); a file the server does not have is Missing; a
// failed link or session is Failed, with the reason.
struct SmallServerFile {
    enum class Result { Fetched, Missing, TooLarge, Failed };
    Result result = Result::Failed;
    std::string bytes;  // Fetched only
    std::wstring why;   // Failed only
};
SmallServerFile FetchSmallServerFile(FtpComponent& ftp, bool connected, const std::wstring& name,
                                     std::uint64_t sizeCap);

// The folder where an unfinished download waits ("~Ricezione" beside the
// scratch folder): neither the emptying of the scratch folder nor the
// restore path reaches it.
std::wstring PartialDownloadFolder(const RunPlan& plan);

// True when the package already in the scratch folder is the one the
// server holds now: the server gives the same size and modification time as
// when it was downloaded. Anything less (no record, no server, a server that
// does not answer SIZE or MDTM) means downloading it again; a server that
// answers them with nonsense, or a broken session, raises FtpError.
bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan);

// The package's server record (ServerRecord.h), beside it in the scratch
// folder, and what it says; empty when there is none.
std::wstring PackageRecordPath(const RunPlan& plan);
std::optional<ServerRecord> ReadPackageRecord(const RunPlan& plan);

}  // namespace sorvane
