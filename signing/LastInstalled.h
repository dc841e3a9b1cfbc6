// No replay of an older package: the product folder remembers the publication
// time of the last signed package installed there, and a package signed
// earlier than that is refused. The same time is allowed, so a run that
// failed can be repeated with the same package.
//
// The record is the hidden file "sorvane-ultimo-aggiornamento.txt" in the
// product folder: one line, the time as "YYYY-MM-DDThh:mm:ssZ" (UTC), ended
// by CRLF. It is written when a successful update (or a recovery that
// completes one) has installed a package, and it is never lowered: a package
// refused as older stays refused.
#pragma once

#include <optional>
#include <string>

#include "PackageSignature.h"

namespace sorvane {

constexpr wchar_t kLastInstalledFileName[] = L"sorvane-ultimo-aggiornamento.txt";

// The record's path in `productFolder`.
std::wstring LastInstalledPath(const std::wstring& productFolder);

// Empty when the product folder has no record (never updated with a signed
// package). RuntimeError when the record cannot be read or is not a time
// written by WriteLastInstalled (ERROR_INVALID_DATA): a damaged record must
// not silently let an old package through.
std::optional<PublicationTime> ReadLastInstalled(const std::wstring& productFolder);

// Records `published` as installed, in one step (a hidden temporary file
// renamed over the record). A record that already holds the same or a later
// time is left as it is; a damaged one is replaced. RuntimeError
// (ERROR_INVALID_DATA) for a time the record cannot hold (before 1970, after
// kLastPublicationTime), and when the record cannot be read or written.
void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published);

// True when a package published at `package` must be refused because the
// product already has a later one.
bool IsOlderThanInstalled(PublicationTime package, const std::optional<PublicationTime>& installed);

// The message box text for that refusal.
std::wstring OlderPackageMessage(PublicationTime package, PublicationTime installed);

}  // namespace sorvane
