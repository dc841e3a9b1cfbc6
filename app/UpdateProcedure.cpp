// The run button and the update procedure: the phases in order, then one
// closing move, on the finalization path when every phase succeeded and on
// the restore path otherwise.
#include <exception>

#include "app/frmMain.h"
#include "platform/Error.h"

namespace sorvane {

namespace {
const wchar_t kArchiverName[] = L"WinRAR.exe";
}

void frmMain::cmdExec_Click() {
    if (UpdateRunning || !Fso) return;
    if (!Fso->FileExists(Fso->BuildPath(AppFolder, kArchiverName))) {
        view_.ShowMessage(L"Nella cartella " + AppFolder + L"\r\nmanca il programma WinRAR", MB_OK);
        return;
    }
    int answer = view_.ShowMessage(L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?",
                                   MB_YESNO | MB_DEFBUTTON2);
    if (answer == IDYES) RunUpdate();
}

bool frmMain::HasDownloadedPackage() {
    return Fso->FileExists(Fso->BuildPath(TempFolder, UpdatingZipName));
}

void frmMain::RunUpdate() {
    UpdateRunning = true;
    IntegrationStarted = false;
    view_.SetControlsEnabled(false);
    view_.SetRunEnabled(false);

    bool ok = Fso->FolderExists(MorvaFolder);
    bool downloaded = false;
    try {
        downloaded = HasDownloadedPackage();
    } catch (const std::exception&) {
        downloaded = false;
    }
    if (!downloaded && ok) {
        DoEvents();
        ok = RunPhase(&frmMain::AccessFtpServer);
        if (ok) {
            DoEvents();
            ok = RunPhase(&frmMain::DownloadPackage);
        }
    }
    bool (frmMain::*const phases[])() = {&frmMain::ExtractPackage, &frmMain::AcquireProgramsControl,
                                         &frmMain::ArchiveReplacedPrograms,
                                         &frmMain::IntegrateUpdate};
    for (auto phase : phases) {
        if (!ok) break;
        DoEvents();
        ok = RunPhase(phase);
    }

    std::wstring closingText;
    if (ok) {
        Status(L"Finalizzazione Aggiornamento");
        DoEvents();
        closingText = RunPhase(&frmMain::CloseUpdate) ? L"Finalizzazione Aggiornamento Terminata"
                                                       : L"Errore in Finalizzazione Aggiornamento";
    } else {
        Status(L"Ripristino Aggiornamento");
        DoEvents();
        // After a partial integration the backup folder may hold new files
        // beside old ones: it is rebuilt from the verified archive first, so
        // the closing move puts back exactly the old files. When that fails,
        // nothing is moved; the run folder and the archive stay for support.
        bool restored = !IntegrationStarted || RunPhase(&frmMain::RebuildBackupFromArchive);
        closingText = restored && RunPhase(&frmMain::CloseUpdate)
                          ? L"Ripristino Aggiornamento Terminato"
                          : L"Errore in Ripristino Aggiornamento";
    }
    Status(closingText);

    view_.SetControlsEnabled(true);
    view_.SetRunEnabled(true);
    if (ok) Status(L"");
    DoEvents();
    UpdateRunning = false;

    if (ok) {
        view_.ShowMessage(L"Procedura terminata", MB_OK);
        view_.Unload();
    } else {
        view_.ShowMessage(L"Procedura terminata non correttamente", MB_OK);
    }
}

bool frmMain::RunPhase(bool (frmMain::*phase)()) {
    try {
        return (this->*phase)();
    } catch (const RuntimeError& error) {
        ShowError(error.Text());
    } catch (const std::exception& error) {
        ShowError(Widen(error.what()));
    }
    return false;
}

void frmMain::ShowError(const std::wstring& text) { view_.ShowMessage(text, MB_OK); }

}  // namespace sorvane
