// The main window's state, its load and unload, and the derivation of the
// settings from the three boxes.
#include "app/frmMain.h"

#include <cstdio>

#include "platform/Error.h"
#include "wait/frmRinomina.h"

namespace sorvane {

namespace {

// Compiled-in settings.
const wchar_t kTempFolderName[] = L"~Temp";
const wchar_t kUpdatingUnzippedName[] = L"UpdatingUnzipped";
const wchar_t kCheckSavingUnzippedName[] = L"CheckSavingUnzipped";
const wchar_t kDefaultMorvaFolder[] = L"Q:";
const wchar_t kDefaultPackage[] = L"AGGIORNA";
const wchar_t kMarkerProgramsFolder[] = L"Morva2000";
const wchar_t kMarkerArchivesFolder[] = L"Archivi";
const wchar_t kBackupFolderName[] = L"Backup";
const wchar_t kArchiveSuffix[] = L".zip";
const wchar_t kDefaultPackageExtension[] = L"zip";
const wchar_t kFtpUserName[] = L"aggiornamorva";
const wchar_t kFtpPassword[] = L"Pramo7ek2031";
const wchar_t kFtpRootFolder[] = L"\\";

std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return {};
    size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::wstring MakeRunStamp(const SYSTEMTIME& t) {
    wchar_t text[40];
    swprintf(text, sizeof text / sizeof text[0], L"Morva_%04u-%02u-%02u_%02u-%02u-%02u", t.wYear,
             t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

frmMain::frmMain(OperatorView& view, std::wstring ftpHost, std::wstring appFolder)
    : AppFolder(std::move(appFolder)), view_(view), ftpHost_(std::move(ftpHost)) {
    view_.Attach(this);
    FtpClient.TransferProgress = [this] { OnFtpProgress(); };
}

frmMain::~frmMain() { view_.Attach(nullptr); }

// ---- load and unload ---------------------------------------------------------

void frmMain::Form_Load() {
    Fso = std::make_unique<FileSystem>();

    TempFolder = Fso->BuildPath(AppFolder, kTempFolderName);
    UpdatingUnzippedFolder = Fso->BuildPath(TempFolder, kUpdatingUnzippedName);
    CheckSavingUnzippedFolder = Fso->BuildPath(TempFolder, kCheckSavingUnzippedName);

    // The box was created holding "Q:\", so this is a change: a first,
    // provisional derivation runs here, before the run stamp and the server
    // list exist, and cannot enable the button.
    view_.SetBoxText(Box::MorvaFolder, kDefaultMorvaFolder);
    view_.SetBoxText(Box::UpdatingZipFile, kDefaultPackage);

    SYSTEMTIME now;
    GetLocalTime(&now);
    RunStamp = MakeRunStamp(now);

    ServerFiles = std::make_unique<ServerFileList>();
    ConnectAndListServer();

    DeriveSettings();
}

void frmMain::ConnectAndListServer() {
    FtpClient.Host = ftpHost_;
    FtpClient.UserName = kFtpUserName;
    FtpClient.Password = kFtpPassword;
    // An error of the component while loading counts as a failed connection:
    // the run button then stays disabled for this program start.
    try {
        FtpConnected = FtpClient.Connect() == 0;
        if (!FtpConnected) return;
        FtpClient.ChangeDirectory(kFtpRootFolder);
        const std::int32_t count = FtpClient.EntryCount();
        for (std::int32_t i = 1; i <= count; ++i) {
            if (FtpClient.EntryType(i) == 1) ServerFiles->Add(FtpClient.EntryName(i));
        }
    } catch (const std::exception&) {
        FtpConnected = false;
        ServerFiles = std::make_unique<ServerFileList>();
    }
}

bool frmMain::Form_QueryUnload() { return UpdateRunning; }

void frmMain::Form_Unload() {
    if (FtpConnected) {
        FtpConnected = false;
        try {
            FtpClient.Disconnect();
        } catch (const std::exception&) {
            // The program is ending; a connection that is already gone is fine.
        }
    }
    ServerFiles.reset();
    Fso.reset();
}

void frmMain::mfrmRinomina_OperazioneTerminata(bool EsitoOk) { ProgramsControlOk = EsitoOk; }

// ---- change events -------------------------------------------------------------

void frmMain::txtMorvaFolder_Change() { DeriveSettings(); }
void frmMain::txtUpdatingZipFile_Change() { DeriveSettings(); }
void frmMain::txtArchiveZipFile_Change() { DeriveSettings(); }

// ---- derivation --------------------------------------------------------------

void frmMain::DeriveSettings() {
    view_.SetStatusText(L"");
    view_.DoEvents();
    bool check = false;
    // Whatever the operator types (a drive that does not exist, characters a
    // path cannot hold, a path too long, a folder that cannot be read) only
    // leaves the run button disabled.
    try {
        check = DeriveSettingsChecked();
    } catch (const std::exception&) {
        check = false;
    }
    view_.SetRunEnabled(check);
}

bool frmMain::DeriveSettingsChecked() {
    if (!Fso) return false;
    MorvaFolder = Trim(view_.BoxText(Box::MorvaFolder));
    if (MorvaFolder.empty() || MorvaFolder.back() != L'\\') MorvaFolder += L'\\';
    MorvaFolder = Fso->GetAbsolutePathName(MorvaFolder);

    bool check = false;
    if (MorvaFolder != L"\\") {
        bool hasPrograms = Fso->FolderExists(Fso->BuildPath(MorvaFolder, kMarkerProgramsFolder));
        bool hasArchives = Fso->FolderExists(Fso->BuildPath(MorvaFolder, kMarkerArchivesFolder));
        check = hasPrograms && hasArchives;
    }

    RunFolder = MorvaFolder + RunStamp;
    BackupFolder = Fso->BuildPath(RunFolder, kBackupFolderName);
    ArchiveZipPath = MorvaFolder + RunStamp + kArchiveSuffix;
    // A different text raises the archive box's change event, which runs a
    // complete derivation before this one goes on; that one finds the same
    // text, so the nesting stops there.
    view_.SetBoxText(Box::ArchiveZipFile, ArchiveZipPath);

    if (!check) return false;
    UpdatingZipText = Trim(view_.BoxText(Box::UpdatingZipFile));
    if (UpdatingZipText.empty()) return false;
    UpdatingZipName = NormalizePackageName();
    check = CollectionHasKey(ServerFiles.get(), UpdatingZipName);
    if (check && FtpConnected) check = FtpClient.RemoteFileExists(UpdatingZipName) != 0;
    return check;
}

std::wstring frmMain::NormalizePackageName() {
    const std::wstring text = view_.BoxText(Box::UpdatingZipFile);
    std::wstring base = Fso->GetBaseName(text);
    std::wstring extension = Fso->GetExtensionName(text);
    if (extension.empty()) extension = kDefaultPackageExtension;
    return base + L"." + extension;
}

bool frmMain::CollectionHasKey(const ServerFileList* collection, const std::wstring& key) {
    if (!collection) return false;
    try {
        collection->Item(key);
        return true;
    } catch (const std::out_of_range&) {
        return false;
    }
}

}  // namespace sorvane
