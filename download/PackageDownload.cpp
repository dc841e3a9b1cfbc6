#include "PackageDownload.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "FtpSecurity.h"

#include "DownloadProgress.h"
#include "Error.h"
#include "FileSystem.h"
#include "RunLock.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "Text.h"

namespace sorvane {

namespace {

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

// The download, the scratch folder being ready. False when the server or
// the link failed it: the status line says so with the component's few
// words (and the server's reply code), the run log with the whole story
// (the server's reply, the sizes that disagree, the system's error).
bool FetchPackage(FtpComponent& ftp, const RunPlan& plan, Operator& op, const FtpDownloadOptions& options,
                  FtpDownloadResult& result) {
    try {
        result = ftp.DownloadFile(plan.PackageName, plan.TempFolder, options);
        return true;
    } catch (const FtpError& failure) {
        std::wstring why = failure.Reason();
        if (failure.ErrorKind() == FtpError::Kind::Refused) why += L" (" + std::to_wstring(failure.Code()) + L")";
        op.SetStatus(L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel: " + why);
        op.Note(L"motivo: " + failure.Description() + L" (codice " + std::to_wstring(failure.Code()) + L")");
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
            if (IsFileCandidate(ftp.EntryType(i))) files.Add(ftp.EntryName(i));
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
    DownloadBar bar(op);
    ftp.TransferProgress = [&] { bar.Follow(ftp); };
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
    if (checks.expectedLength) options.expectedSize = *checks.expectedLength;
    FtpDownloadResult result;
    if (!FetchPackage(ftp, plan, op, options, result)) return false;
    if (result.resumedFrom > 0 && checks.wholePackageOk && !checks.wholePackageOk(plan.PackagePath())) {
        // The part kept from an earlier run was not the beginning of this
        // package: all of it once more, from the start.
        fs.DeleteFile(plan.PackagePath(), true);
        options.resume = false;
        if (!FetchPackage(ftp, plan, op, options, result)) return false;
    }
    fs.TryRemoveFolder(keep);  // empty now; a failure leaves it for the next run
    const ServerRecord record = result.Record();
    if (record.Complete()) WriteServerRecord(PackageRecordPath(plan), record);
    return true;
}

namespace {

enum class SmallFetch { Done, Replaced };

// One fetch of a small file whole. Replaced when the server's answers show
// the file was replaced while it came (a publish renames the index over the
// old one): a size that no longer matches, or another size or time after.
SmallFetch FetchSmallFileOnce(FtpComponent& ftp, const std::wstring& name, std::uint64_t sizeCap,
                              SmallServerFile& file) {
    const FileSystem fs;
    std::wstring size, modified;
    long long bytes = 0;
    if (!ftp.RemoteFileStamp(name, size, modified)) {
        file.result = SmallServerFile::Result::Missing;
        return SmallFetch::Done;
    }
    if (!ParseDecimal(size, bytes) || bytes < 0) {
        file.why = L"dimensione di " + name + L" non valida: " + size;
        return SmallFetch::Done;
    }
    if (static_cast<std::uint64_t>(bytes) > sizeCap) {
        file.result = SmallServerFile::Result::TooLarge;
        return SmallFetch::Done;
    }
    wchar_t systemTemp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, systemTemp);
    if (length == 0 || length > MAX_PATH) throw RuntimeError(GetLastError(), L"cartella temporanea");
    const std::wstring folder = fs.BuildPath(systemTemp, L"sorvane-" + NewRandomToken());
    fs.CreateFolder(folder);
    ScopeExit removeFolder([&] {
        try {
            fs.DeleteFolderTree(folder);
        } catch (const RuntimeError&) {
        }
    });
    FtpDownloadOptions options;
    options.expectedSize = bytes;
    options.resume = false;
    try {
        ftp.DownloadFile(name, folder, options);
    } catch (const FtpError& failure) {
        if (failure.ErrorKind() == FtpError::Kind::TooLarge) return SmallFetch::Replaced;
        throw;
    }
    std::wstring sizeAfter, modifiedAfter;
    if (!ftp.RemoteFileStamp(name, sizeAfter, modifiedAfter) || sizeAfter != size || modifiedAfter != modified)
        return SmallFetch::Replaced;
    const std::optional<std::string> text = ReadSmallFile(fs.BuildPath(folder, name), static_cast<std::size_t>(sizeCap));
    if (!text) {
        file.why = name + L" non leggibile";
        return SmallFetch::Done;
    }
    file.bytes = *text;
    file.result = SmallServerFile::Result::Fetched;
    return SmallFetch::Done;
}

}  // namespace

SmallServerFile FetchSmallServerFile(FtpComponent& ftp, bool connected, const std::wstring& name,
                                     std::uint64_t sizeCap) {
    SmallServerFile file;
    if (!connected) {
        file.why = L"server FTP non collegato";
        return file;
    }
    // A file replaced during its transfer is asked for again: a publish
    // replaces the index in one rename, so the next attempt finds it whole.
    constexpr int kAttempts = 3;
    try {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            file = SmallServerFile();
            if (FetchSmallFileOnce(ftp, name, sizeCap, file) == SmallFetch::Done) return file;
        }
        file.why = name + L" sostituito sul server durante ogni ricezione (" + std::to_wstring(kAttempts) +
                   L" tentativi)";
    } catch (const FtpError& failure) {
        file.why = failure.Description();
    } catch (const RuntimeError& error) {
        file.why = error.Text();
    }
    return file;
}

std::wstring PartialDownloadFolder(const RunPlan& plan) {
    return FileSystem().BuildPath(plan.ScratchFolder, names::kReceivingFolder);
}

std::wstring PackageRecordPath(const RunPlan& plan) { return ServerRecordPath(plan.TempFolder, plan.PackageName); }

std::optional<ServerRecord> ReadPackageRecord(const RunPlan& plan) { return ReadServerRecord(PackageRecordPath(plan)); }

bool DownloadedPackageIsCurrent(FtpComponent& ftp, bool connected, const RunPlan& plan) {
    if (!connected) return false;
    const std::optional<ServerRecord> record = ReadPackageRecord(plan);
    if (!record) return false;
    ServerRecord now;
    if (!ftp.RemoteFileStamp(plan.PackageName, now.size, now.modified) || !now.Complete()) return false;
    return now.SameFile(*record);
}

}  // namespace sorvane
