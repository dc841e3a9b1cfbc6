// The run log: what a run did, for the vendor's support. One file per run,
// "Morva_<stamp>.log" beside the run's backup archive (beside the scratch
// folders, RunPlan's ScratchFolder, when there is no product folder, or when
// no run starts: a program that does not hold the product writes nothing
// into it), UTF-8 with a
// byte-order mark so that Notepad shows the accents. "/log:<file>" writes a
// second copy. A recovery goes on writing the interrupted run's own log.
//
// Every line is the local time, "2026-12-12 18:30:04.123", two blanks and
// the text, ended by CRLF. The texts support reads it by:
//
//   fase: <the status line of the phase>        a phase begins
//     fine fase "<phase>" dopo 1,234 s          and ends
//   pacchetto <path>, sul server: ...           the server's size and time
//   firma del pacchetto verificata, pubblicato il ...
//   sostituito: <path> (<n> byte)               each file the archive holds
//   aggiunto: <path> (<n> byte)                 each file the package adds
//   tolto: <path>                               an undo: a file that leaves
//   file in uso: <path>                         a held file, then
//   file liberato dopo ... / attesa terminata dopo ...
//     motivo: <why>                             what a failure's status text or
//                                               message leaves out
//   messaggio: <text>                           every message shown
//     risposta: Sì | No                         and the answer
//   domanda senza operatore: <text>             unattended: a question nobody
//     risposta automatica: Sì                   read, answered by the program
//     attesa massima (/wait:) trascorsa: ...    a held file given up unattended
//   esito: ...                                  the outcome, the last line
//   conservazione: tolto <name> / non tolto ... after the outcome: the old
//                                               runs' files retention deleted
//   codice di uscita: <n>                       unattended: the exit code
//
// Its first lines name the program's version and build, then the package
// key's fingerprint and the FTP server's pins it trusts:
//
//   sorvane 2.0.0 (compilato il ...)
//   radice delle chiavi: <SHA-256>; chiavi del server FTP: <pin>, <pin>
//
// It holds the program's version, the inputs, each phase with its start time
// and duration, every file replaced
// and added, every held file and how long it was waited for, every message
// the operator was shown (errors carry their number, text and path), the
// recovery steps, and the outcome in one last line. It is written through to
// the disk at every phase boundary and every message, not per line, so a
// killed run's log ends at its last phase.
//
// Logging never makes a run fail: a log that cannot be written is reported
// once in the status line, and the run goes on without it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "TextFile.h"
#include "Operator.h"
#include "RunPlan.h"

namespace sorvane {

// What the log's first lines say about the program itself.
struct ProgramIdentity {
    std::wstring version;  // "1.2.0"
    std::wstring build;    // when and how it was built
    std::wstring trust;    // the root's fingerprint and the FTP server's pins
};

class RunLog {
public:
    // A log that writes nowhere.
    RunLog() = default;
    // Opens `path` for appending (a recovery goes on writing the run's own
    // log); `copyPath`, when given, receives the same lines.
    explicit RunLog(const std::wstring& path, const std::wstring& copyPath = L"");

    // From now on the lines go to `path` (and `copyPath`), those kept so
    // far included: a log begun in memory before its place was known.
    void WriteTo(const std::wstring& path, const std::wstring& copyPath = L"");
    // A line with the time in front. Kept in memory until the next Flush.
    void Line(const std::wstring& text);
    void Flush();
    // The first failure to write, empty while all went well.
    const std::wstring& Failure() const { return failure_; }
    const std::wstring& Path() const { return path_; }

private:
    struct Target {
        std::wstring path;
        std::unique_ptr<AppendFile> file;
    };
    void Open(Target& target, const std::wstring& path);

    std::wstring path_;
    Target main_, copy_;
    std::string pending_;
    std::wstring failure_;
};

// The log of a run on `plan`: beside the archive, or beside the scratch
// folders when the product folder is not there.
std::wstring RunLogPath(const RunPlan& plan);

// The operator seen through the log: every phase the procedure begins is
// written with its name (the previous one's duration first), every other
// status text beside it, every message with its text, every held file with
// how long it was waited for and who held it. What the operator sees does not change.
class LoggedOperator : public Operator {
public:
    LoggedOperator(Operator& inner, RunLog& log);

    void PhaseBegins(Phase phase) override;
    bool Attended() const override { return inner_.Attended(); }
    void SetStatus(const std::wstring& text) override;
    void Note(const std::wstring& text) override;
    void ShowProgress(bool visible) override { inner_.ShowProgress(visible); }
    void SetProgressRange(std::int32_t max) override { inner_.SetProgressRange(max); }
    void SetProgressValue(std::int32_t value) override { inner_.SetProgressValue(value); }
    int Ask(const std::wstring& text, UINT buttons) override;
    WaitAnswer WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) override;
    void EndLockedFileWait() override;
    void ShowHolders(const std::vector<std::wstring>& holders, bool closeAsked) override;
    unsigned CloseMinutes() const override { return inner_.CloseMinutes(); }

private:
    void EndPhase();
    void ReportLogFailureOnce();

    Operator& inner_;
    RunLog& log_;
    std::wstring phase_;
    ULONGLONG phaseStart_ = 0;
    std::wstring heldFile_;
    ULONGLONG heldSince_ = 0;
    std::vector<std::wstring> holders_;
    bool failureReported_ = false;
};

// A message's line in the log, and the answer's to a question: asked of
// the operator, or (not `attended`) answered by the unattended mode itself.
std::wstring MessageLine(const std::wstring& text, UINT buttons, bool attended);
std::wstring AnswerLine(int answer, bool attended);

// "1.234 s" style durations, with the Italian decimal comma.
std::wstring Seconds(ULONGLONG milliseconds);

}  // namespace sorvane
