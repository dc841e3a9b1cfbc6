/*
 * Maps each run phase to the fixed Italian title that the status line and the run log show while
 * that phase runs.
 */
#include "Operator.h"

namespace sorvane {

const wchar_t* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::ServerAccess: return L"Accesso a Server FTP di Karvel";
    case Phase::Download: return L"Ricezione File di Aggiornamento da Server FTP di Karvel";
    case Phase::SignatureCheck: return L"Verifica Firma File di Aggiornamento";
    case Phase::Extraction: return L"Estrazione File di Aggiornamento da Server FTP di Karvel";
    case Phase::ArchiveExtraction: return L"Estrazione Archivio da Ripristinare";
    case Phase::ReleaseAssembly: return L"Ricezione File Cambiati da Server FTP di Karvel";
    case Phase::FreeSpaceCheck: return L"Verifica Spazio Disponibile";
    case Phase::ProgramsControl: return L"Acquisizione Controllo Programmi in Aggiornamento";
    case Phase::Archive: return L"Archiviazione Programmi Sostituendi";
    case Phase::Integration: return L"Integrazione Aggiornamento";
    case Phase::Finalization: return L"Finalizzazione Aggiornamento";
    case Phase::Restore: return L"Ripristino Aggiornamento";
    case Phase::Recovery: return L"Ripristino Aggiornamento Interrotto";
    }
    // A value outside the enumeration gives an empty title rather than a null pointer.
    return L"";
}

}  // namespace sorvane
