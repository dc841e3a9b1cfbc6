#include "PackageDownload.h"

#include "DownloadProgress.h"
#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// The signature is small: one the server announces as larger is not
// fetched at all (the check then finds none). A missing one is no error here.
void DownloadSignature(FtpComponent& ftp, const RunPlan& plan, std::uint64_t sizeCap) {
    const std::wstring name = plan.PackageName + L".sig";
    std::wstring size, modified;
    if (!ftp.RemoteFileStamp(name, size, modified) || size.empty() || size.size() > 12) return;
    std::uint64_t bytes = 0;
    for (wchar_t c : size) {
        if (c < L'0' || c > L'9') return;
        bytes = bytes * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (bytes > sizeCap) return;
    ftp.DownloadFile(name, plan.TempFolder);
}

// The component says why in a few words of its own, after the code. The
// operator reads the code with the system's own text for it, or, for a
// refusal by the server, the server's reply code.
std::wstring FailureForOperator(const std::wstring& failure) {
    const size_t blank = failure.find(L' ');
    const std::wstring digits = failure.substr(0, blank);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return failure;
    const DWORD code = static_cast<DWORD>(std::stoul(digits));
    if (code >= 100 && code < 600) return L"il server ha risposto " + digits;
    return digits + L" " + SystemMessage(code);
}

}  // namespace

bool ConnectAndListServer(FtpComponent& ftp, const std::wstring& host, ServerFileList& files,
                          std::wstring* why) {
    ftp.Host = host;
    ftp.UserName = kFtpUserName;
    ftp.Password = kFtpPassword;
    try {
        if (ftp.Connect() != 0) {
            if (why) *why = FailureForOperator(ftp.LastFailure());
            return false;
        }
        ftp.ChangeDirectory(kFtpRootFolder);
        const std::int32_t count = ftp.EntryCount();
        for (std::int32_t i = 1; i <= count; ++i) {
            if (ftp.EntryType(i) == 1) files.Add(ftp.EntryName(i));
        }
        return true;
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
        result = ftp.RemoteFileExists(plan.PackageName) != 0;
        if (!result) op.Ask(L"File di Aggiornamento non trovato nel Server FTP", MB_OK);
    }
    return result;
}

bool DownloadPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op,
                     std::uint64_t signatureSizeCap) {
    const FileSystem fs;
    op.ShowProgress(true);
    bool result = false;
    std::int32_t downloadSize = 0;
    ftp.TransferProgress = [&] { FollowDownloadProgress(ftp, downloadSize, op); };
    struct ProgressOff {
        FtpComponent& ftp;
        Operator& op;
        // The bar goes whatever ends the download; an error goes on to the
        // update procedure.
        ~ProgressOff() {
            ftp.TransferProgress = nullptr;
            op.ShowProgress(false);
        }
    } progressOff{ftp, op};

    // A scratch folder left by an earlier run goes first, with the
    // extraction and check folders inside it, read-only files included.
    if (fs.FolderExists(plan.TempFolder)) fs.DeleteFolder(plan.TempFolder, true);
    op.SetStatus(L"Ricezione File di Aggiornamento da Server FTP di Karvel");
    fs.CreateFolder(plan.TempFolder);
    result = ftp.DownloadFile(plan.PackageName, plan.TempFolder) == 0;
    if (!result) {
        op.SetStatus(L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel");
        return false;
    }
    if (const std::optional<PackageRecord> record = AskPackageRecord(ftp, plan))
        WritePackageRecord(plan, *record);
    if (signatureSizeCap > 0) DownloadSignature(ftp, plan, signatureSizeCap);
    return true;
}

std::wstring PackageRecordPath(const RunPlan& plan) { return plan.PackagePath() + L".server"; }

namespace {
constexpr const char* kRecordSize = "size ";
constexpr const char* kRecordModified = "modified ";
}  // namespace

std::wstring PackageRecord::ForLog() const {
    return Widen(kRecordSize) + size + L", " + Widen(kRecordModified) + modified;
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
    auto value = [](const std::string& line, const std::string& key) {
        return line.compare(0, key.size(), key) == 0 ? std::optional<std::string>(line.substr(key.size()))
                                                     : std::nullopt;
    };
    if (lines.size() != 2) return std::nullopt;
    const std::optional<std::string> size = value(lines[0], kRecordSize);
    const std::optional<std::string> modified = value(lines[1], kRecordModified);
    if (!size || !modified || size->empty() || modified->empty()) return std::nullopt;
    return PackageRecord{Widen(*size), Widen(*modified)};
}

void WritePackageRecord(const RunPlan& plan, const PackageRecord& record) {
    WriteSmallFile(PackageRecordPath(plan), kRecordSize + Narrow(record.size) + "\r\n" + kRecordModified +
                                                Narrow(record.modified) + "\r\n");
}

std::optional<PackageRecord> AskPackageRecord(FtpComponent& ftp, const RunPlan& plan) {
    PackageRecord record;
    if (!ftp.RemoteFileStamp(plan.PackageName, record.size, record.modified) || record.size.empty() ||
        record.modified.empty())
        return std::nullopt;
    return record;
}

bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan) {
    if (!connected) return false;
    const std::optional<PackageRecord> record = ReadPackageRecord(plan);
    if (!record) return false;
    const std::optional<PackageRecord> now = AskPackageRecord(ftp, plan);
    return now && *now == *record;
}

}  // namespace sorvane
