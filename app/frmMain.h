// The main window's logic: all state of the update, the settings derived from
// the three boxes, the update procedure and its phases.
//
// The phases live in the folders of their subsystems (ftp/, archiver/, tree/,
// wait/) but are operations of this one object: each takes no arguments,
// reads and writes the state below and returns true when it completed.
//
// How it runs: everything happens on the window's thread. Long work yields to
// the message loop (DoEvents) at fixed points, so the window repaints and the
// FTP progress arrives; while a run goes on the inputs are disabled and the
// window refuses to close, so nothing can start a second run during a yield.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/OperatorView.h"
#include "app/ServerFileList.h"
#include "platform/FileSystem.h"
#include "platform/FtpClient.h"

namespace sorvane {

class frmRinomina;

class frmMain {
public:
    // `ftpHost` is the compiled-in host; `appFolder` the program's folder
    // (tests give their own).
    frmMain(OperatorView& view, std::wstring ftpHost, std::wstring appFolder);
    virtual ~frmMain();
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    // ---- window events ----------------------------------------------------
    void Form_Load();
    // True cancels the close.
    bool Form_QueryUnload();
    void Form_Unload();
    void txtMorvaFolder_Change();
    void txtUpdatingZipFile_Change();
    void txtArchiveZipFile_Change();
    void cmdExec_Click();
    void mfrmRinomina_OperazioneTerminata(bool EsitoOk);

    // ---- settings -----------------------------------------------------------
    void DeriveSettings();
    std::wstring NormalizePackageName();
    static bool CollectionHasKey(const ServerFileList* collection, const std::wstring& key);

    // ---- update procedure ---------------------------------------------------
    void RunUpdate();
    bool HasDownloadedPackage();

    // ---- phases (virtual so that the procedure can be tested with stubs) ----
    virtual bool AccessFtpServer();          // ftp/
    virtual bool DownloadPackage();          // ftp/
    virtual bool ExtractPackage();           // archiver/
    virtual bool AcquireProgramsControl();   // wait/
    virtual bool ArchiveReplacedPrograms();  // archiver/
    virtual bool IntegrateUpdate();          // tree/
    virtual bool CloseUpdate();              // tree/

    // ---- parts of the phases ------------------------------------------------
    void OnFtpProgress();
    // Starts the archiver's command line minimized and waits for it to end;
    // returns its exit code.
    DWORD RunArchiver(const std::wstring& commandLine);
    bool VerifyArchivedPrograms();
    bool CompareTrees(const Folder& sourceFolder, const std::wstring& checkPath);
    void CopyTree(const Folder& sourceFolder, const std::wstring& destinationPath);
    bool MoveTree(const std::wstring& destinationPath, const std::wstring& sourcePath);

    // ---- progress accounting (tree/) ------------------------------------------
    std::int32_t CountFiles(const Folder& folder);
    void StartProgress(const Folder& folder);
    void AdvanceProgress();

    // ---- state --------------------------------------------------------------
    std::unique_ptr<ServerFileList> ServerFiles;
    bool FtpConnected = false;
    bool UpdateRunning = false;
    bool ProgramsControlOk = false;
    std::wstring UpdatingZipText;
    std::wstring UpdatingZipName;
    std::wstring AppFolder;
    std::wstring TempFolder;
    std::wstring UpdatingUnzippedFolder;
    std::wstring CheckSavingUnzippedFolder;
    std::wstring RunStamp;
    std::wstring MorvaFolder;
    std::wstring RunFolder;
    std::wstring BackupFolder;
    std::wstring ArchiveZipPath;
    std::int32_t DownloadSize = 0;
    std::int32_t ProgressValue = 0;
    std::int32_t ProgressMax = 0;
    std::unique_ptr<FileSystem> Fso;
    FtpComponent FtpClient;
    std::unique_ptr<frmRinomina> mfrmRinomina;

    // True from the moment integration starts writing into BackupFolder: the
    // backup folder may then hold a mix of new and old files.
    bool IntegrationStarted = false;

    OperatorView& View() { return view_; }

protected:
    // Writes the status line.
    void Status(const std::wstring& text) { view_.SetStatusText(text); }
    void DoEvents() { view_.DoEvents(); }

private:
    void ConnectAndListServer();
    // The derivation's steps; true when the run button may be enabled.
    bool DeriveSettingsChecked();
    // Runs one phase; a run-time error raised inside it is shown to the
    // operator once and counts as a failed phase.
    bool RunPhase(bool (frmMain::*phase)());
    void ShowError(const std::wstring& text);
    // Puts the old files back into BackupFolder from the verified archive
    // before a restore that follows a partial integration.
    bool RebuildBackupFromArchive();

    OperatorView& view_;
    std::wstring ftpHost_;
};

// "Morva_yyyy-mm-dd_hh-mm-ss" for the given local time.
std::wstring MakeRunStamp(const SYSTEMTIME& localTime);

}  // namespace sorvane
