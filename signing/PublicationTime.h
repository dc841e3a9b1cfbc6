// Publication times: when the vendor published a package (the index's
// "published", Index.h), when an index was issued and when it expires, and
// the time the last-installed record keeps (LastInstalled.h). Seconds since
// 1970-01-01 00:00:00 UTC, written as "YYYY-MM-DDThh:mm:ssZ" in the files
// and as "DD/MM/YYYY hh:mm:ss UTC" for the operator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvane {

// Seconds since 1970-01-01 00:00:00 UTC.
using PublicationTime = std::int64_t;

// Now, in seconds since 1970 UTC: the computer's clock, moved by the test
// clock when a program took it (below).
PublicationTime CurrentPublicationTime();

// ---- the test clock (test equipment) ------------------------------------------------

// The tests of the vendor's nightly renewal live through weeks in minutes:
// a program that calls TakeTestClockSetting() first takes "now" as the
// computer's clock moved by SORVANE_TEST_CLOCK_SHIFT=<seconds> from its
// environment (decimal, a leading "-" moves it back, at most 100 years
// either way; anything else, or nothing, leaves the clock alone). Only the
// vendor's sorvane-sign (whose clock dates what it signs, as the vendor's
// machine's clock would) and sorvane-demokey.exe (the demo root's program,
// never shipped) call it; the customers' sorvane.exe never does, so no
// environment moves the clock its index checks use.
// The shift taken, 0 when none.
constexpr wchar_t kTestClockVariable[] = L"SORVANE_TEST_CLOCK_SHIFT";
PublicationTime TakeTestClockSetting();

// ---- the accepted publication times ------------------------------------------------

// 9999-12-31T23:59:59Z: the last time the record of the package installed
// last (four-digit years) can hold.
constexpr PublicationTime kLastPublicationTime = 253402300799;
// How far ahead of this computer's clock a publication time may be: the
// vendor's clock and the customer's disagree by minutes, and time zones by
// hours, never by more.
constexpr PublicationTime kPublicationLeeway = 24 * 60 * 60;

// True when a package published at `published` must be refused on a
// computer whose clock says `now`: more than a day ahead of it, or after the
// year 9999. Such a time, once recorded as installed, would keep every
// later package out.
bool IsPublishedTooFarAhead(PublicationTime published, PublicationTime now);

// A publication time written as decimal digits (as in a run's journal):
// digits only, no sign, no spaces, at most kLastPublicationTime. Empty for
// anything else; never throws.
std::optional<PublicationTime> ParsePublicationSeconds(const std::string& text);

// ---- publication times in text ----------------------------------------------------

// "2024-06-10T06:13:20Z"
std::wstring FormatIsoTime(PublicationTime time);
std::optional<PublicationTime> ParseIsoTime(const std::wstring& text);
// "10/06/2024 06:13:20 UTC", for the operator.
std::wstring FormatOperatorTime(PublicationTime time);

}  // namespace sorvane
