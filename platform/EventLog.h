// The system's event log, where an administrator looks for what scheduled
// programs did. Behind an interface because it is not everywhere what
// Windows makes it: under Wine 8 the calls are stubs that succeed and only
// trace the text (WINEDEBUG=+eventlog). A report is an addition to the run
// log: one that cannot be written changes nothing of a run.
#pragma once

#include <windows.h>

#include <string>

namespace sorvane {

enum class EventKind { Information, Warning, Error };

class EventLog {
public:
    virtual ~EventLog() = default;
    // False when the entry was not written; never throws.
    virtual bool Report(EventKind kind, DWORD eventId, const std::wstring& text) noexcept = 0;
};

// The Application log of this computer, under `source` (the installer
// registers "sorvane"; an unregistered source still writes, with a note
// from the Event Viewer that the source's texts are missing).
class SystemEventLog : public EventLog {
public:
    explicit SystemEventLog(std::wstring source) : source_(std::move(source)) {}
    bool Report(EventKind kind, DWORD eventId, const std::wstring& text) noexcept override;

private:
    std::wstring source_;
};

}  // namespace sorvane
