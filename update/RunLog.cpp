#include "RunLog.h"

#include <cstdio>

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

std::wstring TimeOfDay() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t text[40];
    swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace

std::wstring Seconds(ULONGLONG milliseconds) {
    wchar_t text[32];
    swprintf(text, 32, L"%llu,%03llu s", milliseconds / 1000, milliseconds % 1000);
    return text;
}

RunLog::RunLog(const std::wstring& path, const std::wstring& copyPath) { WriteTo(path, copyPath); }

void RunLog::WriteTo(const std::wstring& path, const std::wstring& copyPath) {
    path_ = path;
    Open(main_, path);
    if (!copyPath.empty()) Open(copy_, copyPath);
}

void RunLog::Open(Target& target, const std::wstring& path) {
    target.path = path;
    target.file = UniqueFile(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target.file) {
        if (failure_.empty()) failure_ = RuntimeError(GetLastError(), path).Text();
        return;
    }
    LARGE_INTEGER size = {};
    GetFileSizeEx(target.file.get(), &size);
    if (size.QuadPart == 0) {
        DWORD written = 0;
        WriteFile(target.file.get(), "\xEF\xBB\xBF", 3, &written, nullptr);
    }
}

void RunLog::Line(const std::wstring& text) {
    pending_ += Narrow(TimeOfDay() + L"  " + text + L"\r\n");
}

void RunLog::Flush() {
    for (Target* target : {&main_, &copy_}) {
        if (!target->file) continue;
        DWORD written = 0;
        if (!WriteFile(target->file.get(), pending_.data(), static_cast<DWORD>(pending_.size()),
                       &written, nullptr) ||
            written != pending_.size() || !FlushFileBuffers(target->file.get())) {
            if (failure_.empty()) failure_ = RuntimeError(GetLastError(), target->path).Text();
            target->file.reset();
        }
    }
    pending_.clear();
}

std::wstring RunLogPath(const RunPlan& plan) {
    const FileSystem fs;
    const std::wstring name = plan.RunStamp + L".log";
    return fs.FolderExists(plan.MorvaFolder) ? plan.MorvaFolder + name : fs.BuildPath(plan.AppFolder, name);
}

// ---- the operator seen through the log ----------------------------------------------

LoggedOperator::LoggedOperator(Operator& inner, RunLog& log) : inner_(inner), log_(log) {}

void LoggedOperator::EndPhase() {
    if (phase_.empty()) return;
    log_.Line(L"  fine fase \"" + phase_ + L"\" dopo " + Seconds(GetTickCount64() - phaseStart_));
    phase_.clear();
}

void LoggedOperator::ReportLogFailureOnce() {
    if (failureReported_ || log_.Failure().empty()) return;
    failureReported_ = true;
    inner_.SetStatus(L"Registro dell'aggiornamento non scrivibile: " + log_.Failure());
}

void LoggedOperator::SetStatus(const std::wstring& text) {
    inner_.SetStatus(text);
    if (text == phase_) return;
    EndPhase();
    if (!text.empty()) {
        phase_ = text;
        phaseStart_ = GetTickCount64();
        log_.Line(L"fase: " + text);
    }
    log_.Flush();
    ReportLogFailureOnce();
}

int LoggedOperator::Ask(const std::wstring& text, UINT buttons) {
    log_.Line(L"messaggio: " + text);
    log_.Flush();
    const int answer = inner_.Ask(text, buttons);
    if (buttons & MB_YESNO) log_.Line(answer == IDYES ? L"  risposta: Sì" : L"  risposta: No");
    ReportLogFailureOnce();
    return answer;
}

WaitAnswer LoggedOperator::WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) {
    if (lockedFile != heldFile_) {
        if (!heldFile_.empty())
            log_.Line(L"file liberato dopo " + Seconds(GetTickCount64() - heldSince_) + L": " + heldFile_);
        heldFile_ = lockedFile;
        heldSince_ = GetTickCount64();
        log_.Line(L"file in uso: " + lockedFile);
        log_.Flush();
    }
    const WaitAnswer answer = inner_.WaitOnLockedFile(lockedFile, milliseconds);
    if (answer == WaitAnswer::GiveUp) log_.Line(L"  l'operatore rinuncia");
    if (answer == WaitAnswer::Closed) log_.Line(L"  finestra di attesa chiusa: si rinuncia");
    return answer;
}

void LoggedOperator::EndLockedFileWait() {
    if (!heldFile_.empty()) {
        log_.Line(L"attesa terminata dopo " + Seconds(GetTickCount64() - heldSince_) + L" (" +
                  heldFile_ + L")");
        heldFile_.clear();
        log_.Flush();
    }
    inner_.EndLockedFileWait();
}

}  // namespace sorvane
