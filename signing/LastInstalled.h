// No replay of an older package: the product folder remembers the publication
// time of the last signed package installed there, and a package signed
// earlier than that is refused. The same time is allowed, so a run that
// failed can be repeated with the same package.
//
// The record is the hidden file "sorvane-ultimo-aggiornamento.txt" in the
// product folder: one line, the time as "YYYY-MM-DDThh:mm:ssZ" (UTC), ended
// by CRLF. It is written as the last step of a successful update; a rollback
// puts back what was there before (RestoreLastInstalled with the value read
// at the start of the run).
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

// Replaces the record in one step (a hidden temporary file renamed over it).
void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published);

// Writes `published` unless the record already holds a later time: the
// record is never lowered.
void RaiseLastInstalled(const std::wstring& productFolder, PublicationTime published);

// Puts the record back as it was: `previous` written, or no record at all.
void RestoreLastInstalled(const std::wstring& productFolder,
                          const std::optional<PublicationTime>& previous);

// True when a package published at `package` must be refused because the
// product already has a later one.
bool IsOlderThanInstalled(PublicationTime package, const std::optional<PublicationTime>& installed);

// The message box text for that refusal.
std::wstring OlderPackageMessage(PublicationTime package, PublicationTime installed);

}  // namespace sorvane
