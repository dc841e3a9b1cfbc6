#include "PackageDownload.h"

#include "DownloadProgress.h"
#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "TextFile.h"

namespace sorvane {

namespace {

void WriteRecord(const std::wstring& path, const std::wstring& text) {
    const std::string bytes = Narrow(text);
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        ThrowLastError(path);
}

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
    std::wstring size, modified;
    if (ftp.RemoteFileStamp(plan.PackageName, size, modified) && !size.empty() && !modified.empty())
        WriteRecord(PackageRecordPath(plan), L"size " + size + L"\r\nmodified " + modified + L"\r\n");
    if (signatureSizeCap > 0) DownloadSignature(ftp, plan, signatureSizeCap);
    return true;
}

std::wstring PackageRecordPath(const RunPlan& plan) { return plan.PackagePath() + L".server"; }

std::wstring PackageRecord(const RunPlan& plan) {
    try {
        return Widen(ReadWholeFile(PackageRecordPath(plan)));
    } catch (const RuntimeError&) {
        return {};
    }
}

bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan) {
    if (!connected) return false;
    const std::wstring record = PackageRecord(plan);
    if (record.empty()) return false;
    std::wstring size, modified;
    if (!ftp.RemoteFileStamp(plan.PackageName, size, modified) || size.empty() || modified.empty())
        return false;
    return record == L"size " + size + L"\r\nmodified " + modified + L"\r\n";
}

}  // namespace sorvane
