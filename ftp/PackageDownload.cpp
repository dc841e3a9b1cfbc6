// The first two phases of the update: the check that the package is on the
// FTP server, and its download into the scratch folder with the progress bar.
#include "app/frmMain.h"
#include "ftp/DownloadProgress.h"

namespace sorvane {

bool frmMain::AccessFtpServer() {
    Status(L"Accesso a Server FTP di Karvel");
    DoEvents();
    bool result = FtpConnected;
    if (FtpConnected) {
        // Asked again: the package may have left the server since the load.
        result = FtpClient.RemoteFileExists(UpdatingZipName) != 0;
        if (!result) View().ShowMessage(L"File di Aggiornamento non trovato nel Server FTP", MB_OK);
    }
    DoEvents();
    return result;
}

bool frmMain::DownloadPackage() {
    View().SetProgressVisible(true);
    bool result = false;
    try {
        DownloadSize = 0;
        // A scratch folder left by an earlier run goes first, with the
        // extraction and check folders inside it, read-only files included.
        if (Fso->FolderExists(TempFolder)) Fso->DeleteFolder(TempFolder, true);
        Status(L"Ricezione File di Aggiornamento da Server FTP di Karvel");
        DoEvents();
        Fso->CreateFolder(TempFolder);
        DoEvents();
        // OnFtpProgress runs inside this call, on this thread.
        result = FtpClient.DownloadFile(UpdatingZipName, TempFolder) == 0;
    } catch (...) {
        // The bar goes whatever ends the download; the error goes on to the
        // update procedure.
        View().SetProgressVisible(false);
        throw;
    }
    if (!result) Status(L"Errore di Ricezione File di Aggiornamento da Server FTP di Karvel");
    View().SetProgressVisible(false);
    DoEvents();
    return result;
}

void frmMain::OnFtpProgress() { FollowDownloadProgress(FtpClient, DownloadSize, View()); }

}  // namespace sorvane
