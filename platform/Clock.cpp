#include "Clock.h"

#include <cwchar>

namespace sorvane {

SYSTEMTIME LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

std::wstring FormatDateTime(const SYSTEMTIME& t, wchar_t between, wchar_t timeSeparator,
                            bool milliseconds) {
    wchar_t text[40];
    swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02u%lc%02u%lc%02u%lc%02u", t.wYear, t.wMonth,
             t.wDay, static_cast<wint_t>(between), t.wHour, static_cast<wint_t>(timeSeparator), t.wMinute,
             static_cast<wint_t>(timeSeparator), t.wSecond);
    std::wstring result = text;
    if (milliseconds) {
        swprintf(text, sizeof text / sizeof text[0], L".%03u", t.wMilliseconds);
        result += text;
    }
    return result;
}

}  // namespace sorvane
