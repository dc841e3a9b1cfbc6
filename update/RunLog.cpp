/*
 * Keeps a run's log as time-stamped lines gathered in memory and appended to a main file and an
 * optional copy, and wraps an Operator so that phases, status texts, questions and their answers,
 * and waits on held files are logged as they pass through to it. A file that cannot be opened or
 * written is dropped, and only the first error's text is kept. LoggedOperator shows that text
 * once, on the inner operator's status line. Lines reach disk only on Flush.
 */
#include "RunLog.h"

#include <algorithm>
#include <cstdio>

#include "Clock.h"
#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

std::wstring TimeOfDay() { return FormatDateTime(LocalNow(), L' ', L':', /*milliseconds*/ true); }

}  // namespace

// Splits the milliseconds into whole seconds and a three-digit remainder with a comma between
// them: 1234 gives "1,234 s" and 5 gives "0,005 s".
std::wstring Seconds(ULONGLONG milliseconds) {
    wchar_t text[32];
    swprintf(text, 32, L"%llu,%03llu s", milliseconds / 1000, milliseconds % 1000);
    return text;
}

RunLog::RunLog(const std::wstring& path, const std::wstring& copyPath) { WriteTo(path, copyPath); }

void RunLog::WriteTo(const std::wstring& path, const std::wstring& copyPath) {
    path_ = path;
    Open(main_, path);
    // The copy is opened only when it has a path. A target that failed to open keeps a null file,
    // so Flush skips it while Line still gathers text.
    if (!copyPath.empty()) Open(copy_, copyPath);
}

void RunLog::Open(Target& target, const std::wstring& path) {
    target.path = path;
    try {
        target.file = std::make_unique<AppendFile>(path, AppendFile::Open::Always);
        // The byte order mark goes only into an empty file, so a log that later runs append to
        // does not repeat it partway through.
        if (target.file->Empty()) target.file->Append("\xEF\xBB\xBF");
    } catch (const RuntimeError& error) {
        // Only the first failure's text is kept, and the target is dropped so later flushes do not
        // try it again.
        if (failure_.empty()) failure_ = error.Text();
        target.file.reset();
    }
}

void RunLog::Line(const std::wstring& text) {
    pending_ += Narrow(TimeOfDay() + L"  " + text + L"\r\n");
}

void RunLog::Flush() {
    for (Target* target : {&main_, &copy_}) {
        // A failure on the main file still lets the copy get the same text, because pending_ is
        // cleared only after both targets were tried.
        if (!target->file || pending_.empty()) continue;
        try {
            target->file->Append(pending_);
        } catch (const RuntimeError& error) {
            if (failure_.empty()) failure_ = error.Text();
            target->file.reset();
        }
    }
    pending_.clear();
}

std::wstring RunLogPath(const RunPlan& plan) {
    const FileSystem fs;
    const std::wstring name = plan.RunStamp + L".log";
    // The name is joined to MorvaFolder with no separator added, so that folder's text must
    // already end with one. Without that folder the log goes under ScratchFolder.
    return fs.FolderExists(plan.MorvaFolder) ? plan.MorvaFolder + name : fs.BuildPath(plan.ScratchFolder, name);
}

// ---- the operator seen through the log ----------------------------------------------

LoggedOperator::LoggedOperator(Operator& inner, RunLog& log) : inner_(inner), log_(log) {}

void LoggedOperator::EndPhase() {
    // PhaseBegins calls this first, so the previous phase's length is logged before the new
    // phase's line.
    if (phase_.empty()) return;
    log_.Line(L"  fine fase \"" + phase_ + L"\" dopo " + Seconds(GetTickCount64() - phaseStart_));
    phase_.clear();
}

void LoggedOperator::ReportLogFailureOnce() {
    if (failureReported_ || log_.Failure().empty()) return;
    failureReported_ = true;
    inner_.SetStatus(L"Registro dell'aggiornamento non scrivibile: " + log_.Failure());
}

void LoggedOperator::PhaseBegins(Phase phase) {
    EndPhase();
    phase_ = PhaseName(phase);
    phaseStart_ = GetTickCount64();
    log_.Line(L"fase: " + phase_);
    log_.Flush();
    ReportLogFailureOnce();
    inner_.PhaseBegins(phase);
}

void LoggedOperator::SetStatus(const std::wstring& text) {
    inner_.SetStatus(text);
    // A status text of its own (an error, the end of a phase) goes into the
    // log beside the phase it belongs to.
    if (!text.empty() && text != phase_) {
        log_.Line(L"  " + text);
        log_.Flush();
        ReportLogFailureOnce();
    }
}

void LoggedOperator::Note(const std::wstring& text) {
    log_.Line(L"  " + text);
    log_.Flush();
    ReportLogFailureOnce();
    inner_.Note(text);
}

std::wstring MessageLine(const std::wstring& text, UINT buttons, bool attended) {
    // Only a Yes/No question asked with no operator is marked as unanswered by a person. An
    // attended question, or a plain message, is logged as "messaggio: ".
    return ((buttons & MB_YESNO) && !attended ? L"domanda senza operatore: " : L"messaggio: ") + text;
}

std::wstring AnswerLine(int answer, bool attended) {
    return (attended ? L"  risposta: " : L"  risposta automatica: ") + std::wstring(answer == IDYES ? L"Sì" : L"No");
}

int LoggedOperator::Ask(const std::wstring& text, UINT buttons) {
    log_.Line(MessageLine(text, buttons, inner_.Attended()));
    log_.Flush();
    const int answer = inner_.Ask(text, buttons);
    // The answer is gathered but not flushed here. It reaches the file with the next Flush.
    if (buttons & MB_YESNO) log_.Line(AnswerLine(answer, inner_.Attended()));
    ReportLogFailureOnce();
    return answer;
}

WaitAnswer LoggedOperator::WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) {
    // Repeated calls for the same held file log nothing. A different file first closes the
    // previous file's record with how long it was held.
    if (lockedFile != heldFile_) {
        if (!heldFile_.empty())
            log_.Line(L"file liberato dopo " + Seconds(GetTickCount64() - heldSince_) + L": " + heldFile_);
        heldFile_ = lockedFile;
        heldSince_ = GetTickCount64();
        log_.Line(L"file in uso: " + lockedFile);
        log_.Flush();
    }
    const WaitAnswer answer = inner_.WaitOnLockedFile(lockedFile, milliseconds);
    if (answer == WaitAnswer::AskToClose)
        log_.Line(L"  chiesto ai programmi di chiudersi entro " + std::to_wstring(inner_.CloseMinutes()) +
                  L" minuti");
    if (answer == WaitAnswer::GiveUp)
        log_.Line(inner_.Attended() ? L"  l'operatore rinuncia"
                                    : L"  attesa massima (/wait:) trascorsa: si rinuncia senza operatore");
    if (answer == WaitAnswer::Closed) log_.Line(L"  finestra di attesa chiusa: si rinuncia");
    return answer;
}

// Each new set of holders once: the wait asks every second.
void LoggedOperator::ShowHolders(const std::vector<std::wstring>& holders, bool closeAsked) {
    if (holders != holders_) {
        // Only holders not in the previous set are logged. Holders that went away are not noted.
        for (const std::wstring& holder : holders)
            if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end())
                log_.Line(L"  in uso da: " + holder);
        holders_ = holders;
        log_.Flush();
    }
    inner_.ShowHolders(holders, closeAsked);
}

void LoggedOperator::EndLockedFileWait() {
    if (!heldFile_.empty()) {
        log_.Line(L"attesa terminata dopo " + Seconds(GetTickCount64() - heldSince_) + L" (" +
                  heldFile_ + L")");
        // Clearing the file and the holders makes a later wait log its file and holders afresh.
        heldFile_.clear();
        holders_.clear();
        log_.Flush();
    }
    inner_.EndLockedFileWait();
}

}  // namespace sorvane
