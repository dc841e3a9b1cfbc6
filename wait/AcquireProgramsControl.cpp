// The phase that takes the replaced product files out of the programs' hands:
// it hands the three folders to the wait window and takes its outcome.
#include "app/frmMain.h"
#include "wait/frmRinomina.h"

namespace sorvane {

bool frmMain::AcquireProgramsControl() {
    // Only this run's outcome counts: a true left by an earlier run of this
    // program start must not let the run go on while files are held.
    ProgramsControlOk = false;
    Status(L"Acquisizione Controllo Programmi in Aggiornamento");
    DoEvents();

    if (!Fso->FolderExists(RunFolder)) Fso->CreateFolder(RunFolder);

    mfrmRinomina = std::make_unique<frmRinomina>(View().OwnerWindow());
    mfrmRinomina->OperazioneTerminata = [this](bool EsitoOk) {
        mfrmRinomina_OperazioneTerminata(EsitoOk);
    };
    mfrmRinomina->MorvaFolder(MorvaFolder);
    mfrmRinomina->BackupFolder(BackupFolder);
    mfrmRinomina->UpdatingFolder(UpdatingUnzippedFolder);
    try {
        mfrmRinomina->CopyMorvaFolder();
    } catch (...) {
        mfrmRinomina.reset();
        throw;
    }
    mfrmRinomina.reset();

    const bool result = ProgramsControlOk;
    if (!result) Status(L"Controllo Programmi in Aggiornamento Non Riuscito");
    DoEvents();
    return result;
}

}  // namespace sorvane
