#include "PackageDownload.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "FtpSecurity.h"

#include "DownloadProgress.h"
#include "Error.h"
#include "FileSystem.h"
#include "ScopeExit.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// The signature is small: one the server announces as larger is not
// fetched at all (the check then finds none). A missing one is no error here.
void DownloadSignature(FtpComponent& ftp, const RunPlan& plan, std::uint64_t sizeCap) {
    const std::wstring name = plan.PackageName + L".sig";
    std::wstring size, modified;
    long long bytes = 0;
    if (!ftp.RemoteFileStamp(name, size, modified) || !ParseDecimal(size, bytes) ||
        static_cast<std::uint64_t>(bytes) > sizeCap)
        return;
    FtpDownloadOptions options;
    options.expectedSize = static_cast<long long>(bytes);
    try {
        ftp.DownloadFile(name, plan.TempFolder, options);
    } catch (const FtpError&) {
        // No .sig, or not all of it: the check refuses the package.
    }
}

// The component says why in a few words of its own. The operator reads the
// server's reply code for a refusal by the server, the code with the
// system's own text for a failed link, and the component's words for a
// server it does not trust.
std::wstring FailureForOperator(const FtpError& failure) {
    switch (failure.ErrorKind()) {
    case FtpError::Kind::Security:
    case FtpError::Kind::Broken:
    case FtpError::Kind::TooLarge:
        return failure.Reason();
    case FtpError::Kind::Refused:
        if (failure.Code() >= 100 && failure.Code() < 600)
            return L"il server ha risposto " + std::to_wstring(failure.Code());
        break;
    default:
        break;
    }
    return std::to_wstring(failure.Code()) + L" " + SystemMessage(failure.Code());
}

constexpr const char* kRecordSize = "size ";
constexpr const char* kRecordModified = "modified ";
constexpr const char* kRecordResumed = "resumed ";
constexpr const char* kRecordReconnects = "reconnects ";

// The download, the scratch folder being ready. False (with the status
// line) when the server or the link failed it.
bool FetchPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op, const FtpDownloadOptions& options,
                  FtpDownloadResult& result) {
    try {
        result = ftp.DownloadFile(plan.PackageName, plan.TempFolder, options);
        return true;
    } catch (const FtpError&) {
        op.SetStatus(L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel");
        return false;
    }
}

}  // namespace

FtpTlsSettings CompiledFtpTls() {
    FtpTlsSettings tls;
    tls.required = SORVANE_FTP_TLS != 0;
    static const std::uint8_t pins[][32] = SORVANE_FTP_TLS_PIN_BYTES;
    for (int i = 0; i < SORVANE_FTP_TLS_PIN_COUNT; ++i) {
        std::array<std::uint8_t, 32> pin{};
        std::copy(std::begin(pins[i]), std::end(pins[i]), pin.begin());
        tls.serverKeyPins.push_back(pin);
    }
    return tls;
}

bool ConnectAndListServer(FtpComponent& ftp, const std::wstring& host, ServerFileList& files,
                          std::wstring* why) {
    ftp.Host = host;
    ftp.UserName = kFtpUserName;
    ftp.Password = kFtpPassword;
    ftp.Tls = CompiledFtpTls();
    try {
        ftp.Connect();
        ftp.ChangeDirectory(kFtpRootFolder);
        const std::int32_t count = ftp.EntryCount();
        for (std::int32_t i = 1; i <= count; ++i) {
            if (ftp.EntryType(i) == FtpEntryType::File) files.Add(ftp.EntryName(i));
        }
        return true;
    } catch (const FtpError& error) {
        if (why) *why = FailureForOperator(error);
    } catch (const RuntimeError& error) {
        if (why) *why = error.Text();
    } catch (const std::exception& error) {
        if (why) *why = Widen(error.what());
    }
    files = ServerFileList();
    return false;
}

bool AccessFtpServer(FtpComponent& ftp, bool connected, const RunPlan& plan, Operator& op) {
    op.SetStatus(L"Accesso a Server FTP di Karvel");
    bool result = connected;
    if (connected) {
        result = ftp.RemoteFileExists(plan.PackageName);
        if (!result) op.Ask(L"File di Aggiornamento non trovato nel Server FTP", MB_OK);
    }
    return result;
}

bool DownloadPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op, const PackageChecks& checks) {
    const FileSystem fs;
    op.ShowProgress(true);
    long long downloadSize = 0;
    ftp.TransferProgress = [&] { FollowDownloadProgress(ftp, downloadSize, op); };
    // The bar goes whatever ends the download; an error goes on to the
    // update procedure.
    ScopeExit progressOff([&] {
        ftp.TransferProgress = nullptr;
        op.ShowProgress(false);
    });

    // A scratch folder left by an earlier run goes first, with the
    // extraction and check folders inside it, read-only files included.
    if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolder(plan.TempFolder, true);
    op.SetStatus(L"Ricezione File di Aggiornamento da Server FTP di Karvel");
    fs.CreateFolder(plan.TempFolder);
    const std::wstring keep = PartialDownloadFolder(plan);
    if (!fs.FolderExists(keep)) fs.CreateFolder(keep);

    FtpDownloadOptions options;
    options.keepFolder = keep;
    if (checks.signatureSizeCap > 0) {
        DownloadSignature(ftp, plan, checks.signatureSizeCap);
        if (checks.signedLength) {
            if (std::optional<long long> length = checks.signedLength(plan.PackagePath() + L".sig"))
                options.expectedSize = *length;
        }
    }
    FtpDownloadResult result;
    if (!FetchPackage(ftp, plan, op, options, result)) return false;
    if (result.resumedFrom > 0 && checks.wholePackageOk && !checks.wholePackageOk(plan.PackagePath())) {
        // The part kept from an earlier run was not the beginning of this
        // package: all of it once more, from the start.
        fs.DeleteFile(plan.PackagePath(), true);
        options.resume = false;
        downloadSize = 0;
        if (!FetchPackage(ftp, plan, op, options, result)) return false;
    }
    fs.TryRemoveFolder(keep);  // empty now; a failure leaves it for the next run
    if (!result.sizeText.empty() && !result.modifiedText.empty())
        WritePackageRecord(plan, {result.sizeText, result.modifiedText, result.resumedFrom, result.reconnects});
    return true;
}

std::wstring PartialDownloadFolder(const RunPlan& plan) {
    return FileSystem().BuildPath(plan.AppFolder, L"~Ricezione");
}

std::wstring PackageRecordPath(const RunPlan& plan) { return plan.PackagePath() + L".server"; }

std::wstring PackageRecord::ForLog() const {
    std::wstring text = Widen(kRecordSize) + size + L", " + Widen(kRecordModified) + modified;
    if (resumedBytes > 0) text += L", ripresi " + std::to_wstring(resumedBytes) + L" byte da una ricezione interrotta";
    if (reconnects > 0) text += L", ricezione ripresa " + std::to_wstring(reconnects) + L" volte";
    return text;
}

std::optional<PackageRecord> ReadPackageRecord(const RunPlan& plan) {
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(PackageRecordPath(plan), 1024);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    const std::vector<std::string> lines = SplitLines(*text);
    auto value = [](const std::string& line, const char* key) -> std::optional<std::string> {
        const std::string k = key;
        if (line.compare(0, k.size(), k) != 0 || line.size() == k.size()) return std::nullopt;
        return line.substr(k.size());
    };
    if (lines.size() < 2 || lines.size() > 4) return std::nullopt;
    const std::optional<std::string> size = value(lines[0], kRecordSize);
    const std::optional<std::string> modified = value(lines[1], kRecordModified);
    if (!size || !modified) return std::nullopt;
    PackageRecord record{Widen(*size), Widen(*modified)};
    for (size_t i = 2; i < lines.size(); ++i) {
        std::optional<std::string> resumed = value(lines[i], kRecordResumed);
        std::optional<std::string> reconnects = value(lines[i], kRecordReconnects);
        if (resumed && ParseDecimal(*resumed, record.resumedBytes)) continue;
        if (reconnects && ParseDecimal(*reconnects, record.reconnects)) continue;
        return std::nullopt;
    }
    return record;
}

void WritePackageRecord(const RunPlan& plan, const PackageRecord& record) {
    std::string text = kRecordSize + Narrow(record.size) + "\r\n" + kRecordModified + Narrow(record.modified) + "\r\n";
    if (record.resumedBytes > 0) text += kRecordResumed + std::to_string(record.resumedBytes) + "\r\n";
    if (record.reconnects > 0) text += kRecordReconnects + std::to_string(record.reconnects) + "\r\n";
    WriteSmallFile(PackageRecordPath(plan), text);
}

bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan) {
    if (!connected) return false;
    const std::optional<PackageRecord> record = ReadPackageRecord(plan);
    if (!record) return false;
    PackageRecord now;
    if (!ftp.RemoteFileStamp(plan.PackageName, now.size, now.modified) || now.size.empty() || now.modified.empty())
        return false;
    return now.SamePackage(*record);
}

}  // namespace sorvane
