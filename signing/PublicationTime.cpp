/*
 * Reads this computer's clock in seconds since 1970, optionally shifted by a test setting, judges
 * publication times against it, and turns them into and out of text. The shift lives in
 * testClockShift, which only TakeTestClockSetting changes and CurrentPublicationTime adds, so
 * readings taken before TakeTestClockSetting runs are unshifted. The text conversions pass through
 * FILETIME and SYSTEMTIME.
 */
#include "PublicationTime.h"

#include <windows.h>

#include "Text.h"

namespace sorvane {

namespace {

// Seconds added to every clock reading; 0 until TakeTestClockSetting accepts a value.
PublicationTime testClockShift = 0;

}  // namespace

// With a shift of -86400, the reading is one day earlier than the system clock.
PublicationTime CurrentPublicationTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    return static_cast<PublicationTime>(ticks.QuadPart / 10000000ULL) - 11644473600LL + testClockShift;
}

PublicationTime TakeTestClockSetting() {
    // At most 100 years of 366 days, 3162240000 seconds, in either direction.
    constexpr PublicationTime kLongestShift = 100LL * 366 * 24 * 60 * 60;
    wchar_t text[32] = {};
    // GetEnvironmentVariableW returns 0 when the variable is absent or empty, and the needed size,
    // at least 32, when the value does not fit with its terminator; both return 0 without changing
    // the shift.
    const DWORD length = GetEnvironmentVariableW(kTestClockVariable, text, 32);
    if (length == 0 || length >= 32) return 0;
    // A leading '-' shifts the clock back. The digits after it must parse and stay within the
    // longest shift, else 0 is returned and any earlier shift stays in place.
    const bool back = text[0] == L'-';
    long long seconds = 0;
    if (!ParseDecimal(std::wstring(text + (back ? 1 : 0), text + length), seconds) ||
        seconds > kLongestShift)
        return 0;
    // Stores and returns the shift in one step: "-3600" sets it to -3600.
    return testClockShift = back ? -seconds : seconds;
}

// ---- the accepted publication times ------------------------------------------------

bool IsPublishedTooFarAhead(PublicationTime published, PublicationTime now) {
    // Beyond kLastPublicationTime is always refused; a time at or below 0 never is, and the
    // subtraction cannot overflow once the first test has passed.
    if (published > kLastPublicationTime) return true;
    // Written so that no clock's value can overflow it.
    return published > 0 && published - kPublicationLeeway > now;
}

std::optional<PublicationTime> ParsePublicationSeconds(const std::string& text) {
    // No more digits than kLastPublicationTime has, leading zeros included.
    long long value = 0;
    // 12 is the digit count of 253402300799, so the size test runs before ParseDecimal sees the
    // text.
    if (text.size() > 12 || !ParseDecimal(text, value) || value > kLastPublicationTime) return std::nullopt;
    return value;
}

// ---- publication times in text ----------------------------------------------------

namespace {

// The last second a FILETIME can carry, in seconds since 1970.
constexpr PublicationTime kLastFileTimeSecond = 0x7FFFFFFFFFFFFFFFLL / 10000000LL - 11644473600LL;

bool ToSystemTime(PublicationTime time, SYSTEMTIME& out) {
    // Refuses what a FILETIME cannot hold, which keeps the multiplication below in range.
    if (time < 0 || time > kLastFileTimeSecond) return false;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = (static_cast<std::uint64_t>(time) + 11644473600ULL) * 10000000ULL;
    FILETIME file{ticks.LowPart, ticks.HighPart};
    return FileTimeToSystemTime(&file, &out) != FALSE;
}

std::wstring TwoDigits(int value) {
    return std::wstring(value < 10 ? L"0" : L"") + std::to_wstring(value);
}

}  // namespace

std::wstring FormatIsoTime(PublicationTime time) {
    SYSTEMTIME t{};
    if (!ToSystemTime(time, t)) return std::to_wstring(time);
    return std::to_wstring(t.wYear) + L"-" + TwoDigits(t.wMonth) + L"-" + TwoDigits(t.wDay) + L"T" +
           TwoDigits(t.wHour) + L":" + TwoDigits(t.wMinute) + L":" + TwoDigits(t.wSecond) + L"Z";
}

std::optional<PublicationTime> ParseIsoTime(const std::wstring& text) {
    // Exactly "YYYY-MM-DDThh:mm:ssZ", as FormatIsoTime writes it.
    static const wchar_t pattern[] = L"dddd-dd-ddTdd:dd:ddZ";
    // Length and pattern first; years before 1970 and impossible dates are refused further down.
    if (text.size() != 20) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? (text[i] < L'0' || text[i] > L'9') : text[i] != pattern[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - L'0');
        return static_cast<WORD>(value);
    };
    SYSTEMTIME t{};
    t.wYear = number(0, 4);
    t.wMonth = number(5, 2);
    t.wDay = number(8, 2);
    t.wHour = number(11, 2);
    t.wMinute = number(14, 2);
    t.wSecond = number(17, 2);
    FILETIME file{};
    if (t.wYear < 1970 || !SystemTimeToFileTime(&t, &file)) return std::nullopt;
    // SystemTimeToFileTime accepts some impossible dates on some systems; the
    // round trip refuses them everywhere.
    SYSTEMTIME back{};
    // A date like 30 February cannot round-trip unchanged, so it is refused here.
    if (!FileTimeToSystemTime(&file, &back) || back.wDay != t.wDay || back.wMonth != t.wMonth ||
        back.wHour != t.wHour || back.wMinute != t.wMinute || back.wSecond != t.wSecond)
        return std::nullopt;
    ULARGE_INTEGER ticks{};
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    return static_cast<PublicationTime>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

std::wstring FormatOperatorTime(PublicationTime time) {
    SYSTEMTIME t{};
    if (!ToSystemTime(time, t)) return std::to_wstring(time);
    return TwoDigits(t.wDay) + L"/" + TwoDigits(t.wMonth) + L"/" + std::to_wstring(t.wYear) + L" " +
           TwoDigits(t.wHour) + L":" + TwoDigits(t.wMinute) + L":" + TwoDigits(t.wSecond) + L" UTC";
}

}  // namespace sorvane
