#include "RunRequest.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "Recovery.h"

namespace sorvane {

bool IsNetworkPathWithoutDrive(const std::wstring& folder) {
    const std::wstring drive = FileSystem().GetDriveName(folder);
    return drive.size() > 2 && drive[0] == L'\\';
}

std::wstring NetworkPathText(const std::wstring& folder) {
    return L"La cartella " + folder +
           L"\r\nè un percorso di rete senza lettera di unità: non può essere archiviata.\r\n"
           L"Collegare la cartella condivisa a una lettera di unità (ad esempio Q:) e indicare "
           L"quella come Cartella Principale di Morva.";
}

std::optional<UpdateOutcome> RunFromButton(const RunRequest& request, UpdatePhases& phases,
                                           Operator& op,
                                           const std::function<void(const RunPlan&)>& runStarts) {
    RunPlan plan;
    try {
        const RunPlan paths = MakeRunPlan(request.appFolder, request.morvaFolderText,
                                          request.packageText, RunStampNow());
        if (!FileSystem().FileExists(paths.ArchiverPath())) {
            op.Ask(L"Nella cartella " + request.appFolder + L"\r\nmanca il programma WinRAR", MB_OK);
            return std::nullopt;
        }
        if (IsNetworkPathWithoutDrive(paths.MorvaFolder)) {
            op.Ask(NetworkPathText(paths.MorvaFolder), MB_OK);
            return std::nullopt;
        }
        if (!RecoverPendingRuns(paths.MorvaFolder, paths.ArchiverPath(), op)) return std::nullopt;
        if (op.Ask(L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?",
                   MB_YESNO | MB_DEFBUTTON2) != IDYES)
            return std::nullopt;
        const std::wstring stamp = request.runStamp.empty() || !IsFreeRunStamp(paths.MorvaFolder, request.runStamp)
                                       ? NewRunStamp(paths.MorvaFolder)
                                       : request.runStamp;
        plan = MakeRunPlan(request.appFolder, request.morvaFolderText, request.packageText, stamp);
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return std::nullopt;
    }
    if (runStarts) runStarts(plan);
    RunLog log(RunLogPath(plan), request.logCopy);
    log.Line(L"sorvane " + request.program.version + L" (" + request.program.build + L")");
    log.Line(L"cartella principale di Morva: " + plan.MorvaFolder + L" (indicata: \"" +
             request.morvaFolderText + L"\")");
    log.Line(L"file di aggiornamento: " + plan.PackageName + L" dal server " + request.server);
    log.Line(L"archivio di salvataggio: " + plan.ArchiveZipPath);
    log.Line(L"programma: " + plan.AppFolder);
    log.Flush();
    LoggedOperator logged(op, log);
    return RunUpdate(plan, phases, logged, &log);
}

}  // namespace sorvane
