#include "Unattended.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Journal.h"
#include "PackageDownload.h"
#include "Recovery.h"
#include "RunLog.h"
#include "Repair.h"
#include "ReservedNames.h"
#include "RunKinds.h"
#include "RunStart.h"
#include "Settings.h"
#include "StandardOutput.h"
#include "TextFile.h"
#include "UpdateController.h"
#include "UpdateProcedure.h"
#include "Verification.h"

namespace sorvane {

namespace {

// The operator nobody is: every question the confirmation and the recovery
// ask is answered yes, every message only goes to the log, and a held file
// is waited for up to the time allowed, then given up. The log is the
// unattended mode's own until a run starts (the run's messages then go to
// the run's log through its LoggedOperator), so a message shown before any
// run, such as a run folder that needs support, reaches the log too.
class UnattendedOperator : public Operator {
public:
    // `closeMinutes`: "/chiudi:", the holders asked to close at the first wait.
    UnattendedOperator(ULONGLONG waitMilliseconds, std::optional<unsigned> closeMinutes, RunLog& log)
        : waitLimit_(waitMilliseconds), closeMinutes_(closeMinutes), log_(log) {}

    bool Attended() const override { return false; }
    void SetStatus(const std::wstring&) override {}
    void Note(const std::wstring& text) override { log_.Line(L"  " + text); }
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int32_t) override {}
    void SetProgressValue(std::int32_t) override {}
    int Ask(const std::wstring& text, UINT buttons) override {
        log_.Line(MessageLine(text, buttons, false));
        if (!(buttons & MB_YESNO)) return IDOK;
        log_.Line(AnswerLine(IDYES, false));
        return IDYES;
    }
    WaitAnswer WaitOnLockedFile(const std::wstring&, DWORD milliseconds) override {
        if (waitStart_ == 0) waitStart_ = GetTickCount64();
        if (GetTickCount64() - waitStart_ >= waitLimit_) return WaitAnswer::GiveUp;
        if (closeMinutes_ && !closeAsked_) {
            closeAsked_ = true;
            return WaitAnswer::AskToClose;
        }
        Sleep(milliseconds);
        return WaitAnswer::None;
    }
    void EndLockedFileWait() override {
        waitStart_ = 0;
        closeAsked_ = false;
    }
    unsigned CloseMinutes() const override { return closeMinutes_.value_or(kDefaultCloseMinutes); }

private:
    ULONGLONG waitLimit_;
    std::optional<unsigned> closeMinutes_;
    bool closeAsked_ = false;  // in this wait
    RunLog& log_;
    ULONGLONG waitStart_ = 0;
};

// The hidden window that hears Windows end the session.
std::atomic<bool> updateRunning{false};

LRESULT CALLBACK SessionWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_QUERYENDSESSION:
        return updateRunning ? FALSE : TRUE;
    case WM_ENDSESSION:
        if (wParam && updateRunning) RecordSessionEnd();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND CreateSessionWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SessionWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SorvaneUnattended";
    RegisterClassExW(&wc);
    // Top-level (not message-only), so that it receives the session's end;
    // never shown.
    return CreateWindowExW(0, wc.lpszClassName, L"sorvane", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

// How many paths of each list the console and the event log show; the log has them all.
constexpr std::size_t kListedOnConsole = 50;

std::wstring ExitLine(int code) { return L"codice di uscita: " + std::to_wstring(code); }

// What the command line asked for.
enum class RunMode { Update, Undo, Verify, Repair };

RunMode ModeOf(const CommandLineOptions& options) {
    return options.verify    ? RunMode::Verify
           : options.repair  ? RunMode::Repair
           : options.restore ? RunMode::Undo
                             : RunMode::Update;
}

// An exit code in the usage text's words.
std::wstring ExitMeaning(int code, RunMode mode) {
    switch (code) {
    case kExitUpdated:
        return mode == RunMode::Undo     ? L"annullamento dell'aggiornamento completato"
               : mode == RunMode::Verify ? L"Programmi Morva verificati"
               : mode == RunMode::Repair ? L"Programmi Morva riparati"
                                         : L"aggiornato";
    case kExitNotUpdated:
        return mode == RunMode::Repair ? L"non riparato, Programmi Morva come prima"
                                       : L"non aggiornato, Programmi Morva come prima";
    case kExitNeedsAttention: return L"Programmi Morva da verificare";
    case kExitWrongSettings: return L"argomenti o impostazioni errati";
    case kExitServerUnreachable: return L"server FTP non raggiungibile (riprovare più tardi)";
    case kExitIndexRefused: return L"indice degli aggiornamenti sul server rifiutato, Programmi Morva come prima";
    case kExitFilesDiffer: return L"file dei Programmi Morva alterati o mancanti";
    case kExitNotVerified: return L"verifica non eseguita";
    }
    return L"";
}

// The outcome for whoever did not read the log: a console (through
// sorvane.com) and the event log, one entry per run (event 1000 + the exit
// code). Neither can change the outcome.
void ReportOutcome(int code, RunMode mode, const std::wstring& why, const std::wstring& logPath,
                   EventLog* events) {
    std::wstring text = L"sorvane: " + ExitMeaning(code, mode) + L" (codice di uscita " + std::to_wstring(code) +
                        L")";
    if (!why.empty()) text += L"\r\n" + why;
    if (!logPath.empty()) text += L"\r\nregistro: " + logPath;
    WriteStandardOutput(text + L"\r\n");
    if (!events) return;
    const EventKind kind = code == kExitUpdated                                       ? EventKind::Information
                           : code == kExitNotUpdated || code == kExitServerUnreachable ? EventKind::Warning
                                                                                       : EventKind::Error;
    events->Report(kind, 1000 + static_cast<DWORD>(code), text);
}

// The whole unattended run, on a worker so that the main thread can answer
// the session's messages.
int Update(const CommandLineOptions& options, const ProgramSettings& settings, EventLog* events) {
    const std::wstring& ftpHost = settings.ftpHost;
    const std::wstring& appFolder = settings.appFolder;
    const std::wstring folderText = options.folder.value_or(names::kDefaultMorvaFolder);
    const std::wstring packageText = options.package.value_or(names::kDefaultPackage);

    // The log's lines are kept in memory until its place is known: beside the
    // archive when a run starts (with the run's stamp, chosen while the
    // product is held); otherwise beside the scratch folders, as a program
    // that does not hold the product writes nothing into it.
    RunLog log;
    std::wstring logPath;
    UnattendedOperator silent(static_cast<ULONGLONG>(options.waitMinutes) * 60 * 1000, options.closeMinutes, log);
    auto placeLog = [&](const std::wstring& path) {
        log.WriteTo(path, options.logCopy);
        log.Flush();
        log = RunLog();
        logPath = path;
    };
    auto finish = [&](int code, const std::wstring& why) {
        if (logPath.empty()) placeLog(FileSystem().BuildPath(settings.scratchFolder, RunStampNow() + L".log"));
        RunLog end(logPath, options.logCopy);
        if (!why.empty()) end.Line(why);
        end.Line(ExitLine(code));
        end.Flush();
        ReportOutcome(code, ModeOf(options), why, logPath, events);
        return code;
    };
    const ProgramIdentity& program = settings.program;
    log.Line(L"sorvane " + program.version + L" (" + program.build + L"), senza operatore");
    log.Line(program.trust);
    for (const std::wstring& note : settings.scratchNotes) log.Line(note);
    log.Line(L"cartella indicata: \"" + folderText + L"\", " +
             (options.restore  ? L"archivio da ripristinare: \"" + *options.restore + L"\""
              : options.repair ? std::wstring(L"riparazione dei Programmi Morva installati")
                               : L"file di aggiornamento: \"" + packageText + L"\"") +
             L", attesa dei file in uso: " + std::to_wstring(options.waitMinutes) + L" minuti");

    // What a run that was given a chance to start ends with.
    auto ended = [&](const std::optional<UpdateOutcome>& outcome, RunRefusal refusal) {
        if (!outcome) {
            switch (refusal) {
            case RunRefusal::LiveRun: return finish(kExitNotUpdated, kLiveRunText);
            case RunRefusal::ProgramFolderBusy:
                return finish(kExitNotUpdated, L"aggiornamento non avviato: la cartella del programma è in uso");
            case RunRefusal::LockUnavailable:
                return finish(kExitNeedsAttention, L"file di blocco non utilizzabile");
            case RunRefusal::NotInOrder:
                return finish(kExitNeedsAttention, L"un aggiornamento interrotto non è stato ripristinato");
            case RunRefusal::WrongSettings: return finish(kExitWrongSettings, L"");
            case RunRefusal::IndexRefused: return finish(kExitIndexRefused, L"");
            default: return finish(kExitNotUpdated, L"aggiornamento non avviato");
            }
        }
        switch (*outcome) {
        case UpdateOutcome::Updated: return finish(kExitUpdated, L"");
        case UpdateOutcome::Restored: return finish(kExitNotUpdated, L"");
        case UpdateOutcome::UpdatedNotRecorded:
        case UpdateOutcome::NeedsAttention: break;
        }
        return finish(kExitNeedsAttention, L"");
    };

    // An undo needs no server.
    FtpComponent ftp;
    ServerFileList files;
    if (!options.restore) {
        std::wstring why;
        if (!ConnectAndListServer(ftp, ftpHost, files, &why))
            return finish(kExitServerUnreachable, L"server FTP " + ftpHost + L" non raggiungibile: " + why);
    }

    // The run's one plan; its stamp is given when the run starts.
    const DerivedSettings derived =
        DeriveSettings({appFolder, folderText, options.restore.value_or(packageText), RunStampNow(),
                        options.restore ? RunKind::Undo : RunKind::Update, settings.scratchFolder,
                        settings.root.has_value()},
                       files);
    if (!derived.plan) return finish(kExitWrongSettings, L"cartella non valida: " + folderText);
    const RunPlan& plan = *derived.plan;
    if (const std::optional<std::wstring> problem = SettingsProblem(plan)) return finish(kExitWrongSettings, *problem);
    // An undo's archive is checked, and named, when its run starts; a
    // repair names no package.
    if (!options.restore && !options.repair && !derived.runAllowed)
        return finish(kExitWrongSettings, L"il server non ha il file di aggiornamento " + plan.PackageName);

    const RunRequest request{folderText, settings.program, options.logCopy, options.keep, settings.scratchNotes};
    UpdateKind update(ftpHost);
    UndoKind undo(options.restore.value_or(L""));
    RepairKind repair;
    RunKindSteps& kind = options.restore  ? static_cast<RunKindSteps&>(undo)
                         : options.repair ? static_cast<RunKindSteps&>(repair)
                                          : update;
    UpdatePhases phases(ftp, !options.restore, settings.root);
    RunRefusal refusal = RunRefusal::None;
    const std::optional<UpdateOutcome> outcome = StartRun(
        request, plan, kind, phases, silent, [&](const RunPlan& run) { placeLog(RunLogPath(run)); }, &refusal);
    // Nothing to do is a success: the nightly task's next run finds the same.
    if (refusal == RunRefusal::AlreadyInstalled) return finish(kExitUpdated, update.AlreadyInstalledText(plan));
    if (refusal == RunRefusal::NothingToInstall)
        return finish(kExitUpdated, options.repair ? L"nulla da riparare" : update.NothingToInstallText());
    return ended(outcome, refusal);
}

// "/verifica": the product's lock, the check, its report. The product is
// only read, so the log lies beside the scratch folders, as the log of any
// run that changes nothing.
int Verify(const CommandLineOptions& options, const ProgramSettings& settings, EventLog* events) {
    const std::wstring folderText = options.folder.value_or(names::kDefaultMorvaFolder);
    const std::wstring logPath = FileSystem().BuildPath(settings.scratchFolder, RunStampNow() + L".log");
    RunLog log(logPath, options.logCopy);
    // Its messages reach the log through the check's LoggedOperator.
    RunLog nowhere;
    UnattendedOperator silent(static_cast<ULONGLONG>(options.waitMinutes) * 60 * 1000, options.closeMinutes, nowhere);
    auto finish = [&](int code, const std::wstring& why) {
        log.Line(ExitLine(code));
        log.Flush();
        ReportOutcome(code, RunMode::Verify, why, logPath, events);
        return code;
    };
    const ProgramIdentity& program = settings.program;
    log.Line(L"sorvane " + program.version + L" (" + program.build + L"), senza operatore");
    log.Line(program.trust);
    for (const std::wstring& note : settings.scratchNotes) log.Line(note);

    auto wrong = [&](const std::wstring& why) {
        log.Line(why);
        return finish(kExitWrongSettings, why);
    };
    RunPlan plan;
    try {
        plan = MakeRunPlan(settings.appFolder, folderText, names::kDefaultPackage, RunStampNow(),
                           settings.scratchFolder);
    } catch (const RuntimeError&) {
        return wrong(L"cartella non valida: " + folderText);
    }
    if (!IsMorvaFolder(plan.MorvaFolder)) return wrong(NotMorvaFolderText(plan.MorvaFolder));
    log.Line(L"verifica dei Programmi Morva: " + plan.MorvaFolder + L" (indicata: \"" + folderText + L"\")");

    RunRefusal refusal = RunRefusal::None;
    const std::optional<VerificationReport> report = VerifyInstalledPrograms(plan, silent, log, &refusal);
    if (!report) {
        switch (refusal) {
        case RunRefusal::LiveRun: return finish(kExitNotVerified, kLiveRunText);
        case RunRefusal::LockUnavailable: return finish(kExitNeedsAttention, L"file di blocco non utilizzabile");
        default: return finish(kExitNeedsAttention, L"un aggiornamento interrotto non è stato ripristinato");
        }
    }
    const int code = report->result == VerificationResult::AsInstalled ? kExitUpdated
                     : report->result == VerificationResult::Differs   ? kExitFilesDiffer
                                                                       : kExitNotVerified;
    return finish(code, VerificationMessage(*report, plan.MorvaFolder, kListedOnConsole, logPath));
}

}  // namespace

int ShowUsage(const std::wstring& error, const std::wstring& logPath) {
    const std::wstring text = (error.empty() ? L"" : error + L"\r\n\r\n") + UsageText();
    WriteStandardOutput(text);
    // No place for a log of its own (ChooseScratchFolder found none).
    if (logPath.empty()) return kExitWrongSettings;
    RunLog log(logPath);
    log.Line(text);
    log.Line(ExitLine(kExitWrongSettings));
    log.Flush();
    return kExitWrongSettings;
}

int RefuseWithoutScratchFolder(const CommandLineOptions& options, const std::wstring& why, EventLog* events) {
    if (!options.logCopy.empty()) {
        RunLog log(options.logCopy);
        log.Line(why);
        log.Line(ExitLine(kExitWrongSettings));
        log.Flush();
    }
    ReportOutcome(kExitWrongSettings, ModeOf(options), why, options.logCopy, events);
    return kExitWrongSettings;
}

int ShowHelp() {
    WriteStandardOutput(UsageText());
    return 0;
}

namespace {

// `path` as the file system spells it: its long name where it (or its
// folder) exists, so that a short name ("SORVAN~1.TXT") names what it
// opens; every component without the dots and blanks Windows drops at its
// end.
std::wstring SpelledAsFound(const std::wstring& path) {
    const FileSystem fs;
    std::wstring full = fs.GetAbsolutePathName(path);
    const auto longName = [](const std::wstring& text) -> std::optional<std::wstring> {
        const DWORD needed = GetLongPathNameW(text.c_str(), nullptr, 0);
        if (needed == 0) return std::nullopt;
        std::wstring out(needed, L'\0');
        const DWORD written = GetLongPathNameW(text.c_str(), &out[0], needed);
        if (written == 0 || written >= needed) return std::nullopt;
        out.resize(written);
        return out;
    };
    if (const std::optional<std::wstring> found = longName(full)) {
        full = *found;
    } else {
        const std::size_t slash = full.find_last_of(L'\\');
        if (slash != std::wstring::npos && slash > 0)
            if (const std::optional<std::wstring> folder = longName(full.substr(0, slash)))
                full = *folder + full.substr(slash);
    }
    std::wstring out;
    for (std::size_t start = 0; start <= full.size();) {
        std::size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos) end = full.size();
        std::wstring part = full.substr(start, end - start);
        if (part != L"." && part != L"..")
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
        out += part;
        if (end < full.size()) out += L'\\';
        start = end + 1;
    }
    return out;
}

bool IsSameFolder(const std::wstring& a, const std::wstring& b) {
    const auto bare = [](std::wstring text) {
        while (text.size() > 3 && text.back() == L'\\') text.pop_back();
        return text;
    };
    return NamesEqualIgnoringCase(bare(a), bare(b));
}

// The file of the program's own that `path` names, or empty.
std::wstring ProgramFileAt(const std::wstring& path, const std::vector<std::wstring>& programFolders) {
    const FileSystem fs;
    std::vector<std::wstring> ownFolders;
    for (const std::wstring& folder : programFolders)
        if (!folder.empty()) ownFolders.push_back(SpelledAsFound(folder));
    // From the file up, each entry against the folder it lies in.
    std::wstring entry = SpelledAsFound(path);
    for (;;) {
        while (entry.size() > 1 && entry.back() == L'\\') entry.pop_back();
        const std::size_t slash = entry.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 >= entry.size()) return {};
        const std::wstring name = entry.substr(slash + 1), parent = entry.substr(0, slash + 1);
        bool programFolder = false;
        for (const std::wstring& folder : ownFolders) programFolder = programFolder || IsSameFolder(parent, folder);
        const bool productFolder = fs.FolderExists(fs.BuildPath(parent, names::kProgramsMarker));
        if ((productFolder || programFolder) && IsReservedName(name)) return entry;
        if (programFolder && (NamesEqualIgnoringCase(name, names::kTempFolder) ||
                              NamesEqualIgnoringCase(name, names::kReceivingFolder) ||
                              NamesEqualIgnoringCase(name, names::kArchiver)))
            return entry;
        entry = parent;
    }
}

}  // namespace

std::optional<std::wstring> LogCopyProblem(const std::wstring& path, const std::vector<std::wstring>& programFolders) {
    std::wstring own;
    try {
        own = ProgramFileAt(path, programFolders);
    } catch (const RuntimeError& error) {
        return L"il registro indicato con /log: non pu\u00F2 essere scritto: " + path + L" (" + error.Text() + L")";
    }
    // Told as typed, and as found when that differs.
    if (!own.empty())
        return L"il registro indicato con /log: \u00E8 un file del programma di aggiornamento: " + path +
               (NamesEqualIgnoringCase(own, path) ? L"" : L" (" + own + L")") +
               L"; questo nome \u00E8 riservato ai suoi registri e ai suoi file di lavoro: indicare un altro file";
    DWORD code = ERROR_SUCCESS;
    try {
        if (AppendFile::TryOpen(path, AppendFile::Open::Always)) return std::nullopt;
        code = GetLastError();
    } catch (const RuntimeError& error) {
        return L"il registro indicato con /log: non pu\u00F2 essere scritto: " + error.Description();
    }
    return L"il registro indicato con /log: non può essere scritto: " + path + L" (" + SystemMessage(code) + L")";
}

int RunUnattended(const CommandLineOptions& options, const ProgramSettings& settings, EventLog* events) {
    const HWND sessionWindow = CreateSessionWindow();
    std::atomic<int> exitCode{kExitNeedsAttention};
    std::atomic<bool> done{false};
    updateRunning = true;
    std::thread worker([&] {
        try {
            exitCode = options.verify ? Verify(options, settings, events) : Update(options, settings, events);
        } catch (const std::exception& error) {
            exitCode = kExitNeedsAttention;
            ReportOutcome(kExitNeedsAttention, ModeOf(options), Widen(error.what()), L"", events);
        }
        updateRunning = false;
        done = true;
        if (sessionWindow) PostMessageW(sessionWindow, WM_NULL, 0, 0);
    });
    MSG msg;
    while (!done) {
        if (!sessionWindow) {
            Sleep(100);
            continue;
        }
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT) == WAIT_OBJECT_0) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    worker.join();
    if (sessionWindow) DestroyWindow(sessionWindow);
    return exitCode;
}

}  // namespace sorvane
