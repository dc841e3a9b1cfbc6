/*
 * Writes one Application-log entry per call. Each Report registers the named source, writes the
 * single text with the kind mapped to the log's event type, and deregisters when the wrapper
 * leaves scope. A failed registration or write gives false.
 */
#include "EventLog.h"

#include "Handles.h"

namespace sorvane {

namespace {

struct DeregisterSource {
    void operator()(HANDLE source) const { DeregisterEventSource(source); }
};
using UniqueEventSource = UniqueHandle<HANDLE, nullptr, DeregisterSource>;

WORD TypeOf(EventKind kind) {
    switch (kind) {
    case EventKind::Information: return EVENTLOG_INFORMATION_TYPE;
    case EventKind::Warning: return EVENTLOG_WARNING_TYPE;
    case EventKind::Error: return EVENTLOG_ERROR_TYPE;
    }
    // Reached only for a value outside the three enumerators, which is then logged as information.
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

bool SystemEventLog::Report(EventKind kind, DWORD eventId, const std::wstring& text) noexcept {
    const UniqueEventSource source(RegisterEventSourceW(nullptr,  // this computer
                                                        source_.c_str()));
    if (!source) return false;
    const wchar_t* strings[] = {text.c_str()};
    return ReportEventW(source.get(), TypeOf(kind), 0, eventId, nullptr,  // no user
                        1, 0, strings, nullptr) != FALSE;
}

}  // namespace sorvane
