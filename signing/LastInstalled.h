// No replay of an older package: the product folder remembers the publication
// time of the last signed package installed there, and a package signed
// earlier than that is refused. The same time is allowed, so a run that
// failed can be repeated with the same package; one that succeeded is not
// repeated by itself (update/AlreadyInstalled.h reads this record with the
// list beside the archive).
//
// The record is the hidden file "sorvane-ultimo-aggiornamento.txt" in the
// product folder: one line, the time as "YYYY-MM-DDThh:mm:ssZ" (UTC), ended
// by CRLF. It is written when a successful update (or a recovery that
// completes one) has installed a package, as the last step of the closing
// move, before the journal says "finished updated"; written whole through a
// temporary (durability rule 3 in Journal.h). It is never lowered: a package
// refused as older stays refused. Only a time from 1970 to the end of the
// year 9999 is written (the reader takes four-digit years only). A damaged
// record is an error, never a free pass. A build that installs unsigned
// packages records no time, so it keeps no note of an undone package either.
//
// An undo of an update adds a second line, "undone <time> <name>" (the time
// written as on the first line): that
// package (its name and publication time) was taken away again, and the
// unattended mode does not install it by itself until a newer one is
// published. Installing a newer package, or that very one again, drops the
// line; the time on the first line stays as it is.
#pragma once

#include <optional>
#include <string>

#include "PublicationTime.h"

namespace sorvane {

constexpr wchar_t kLastInstalledFileName[] = L"sorvane-ultimo-aggiornamento.txt";

// A package that an undo took away again.
struct UndonePackage {
    std::wstring name;
    PublicationTime published = 0;
};

struct LastInstalledRecord {
    std::optional<PublicationTime> installed;
    std::optional<UndonePackage> undone;
};

// The record's path in `productFolder`.
std::wstring LastInstalledPath(const std::wstring& productFolder);

// The record, with its undone package if any; all empty when the product
// folder has none (never updated with a signed package). RuntimeError when
// the record cannot be read or is not one written here (ERROR_INVALID_DATA):
// a damaged record must not silently let an old package through.
LastInstalledRecord ReadLastInstalledRecord(const std::wstring& productFolder);

// Records `published` as installed, in one step (a hidden temporary file
// renamed over the record). A record that already holds the same or a later
// time is left as it is; a damaged one is replaced. RuntimeError
// (ERROR_INVALID_DATA) for a time the record cannot hold (before 1970, after
// kLastPublicationTime), and when the record cannot be read or written.
void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published);

// Notes that `package` was undone. The time recorded as installed is never
// lowered (a record without one gets the package's time). RuntimeError as
// for WriteLastInstalled.
void RecordUndone(const std::wstring& productFolder, const UndonePackage& package);

// Drops the note of `package` as undone, when the record holds it (an undo
// of its undo installed it again).
void ClearUndone(const std::wstring& productFolder, const UndonePackage& package);

// True when the record says that this package was undone.
bool IsUndone(const LastInstalledRecord& record, const std::wstring& name, PublicationTime published);

// The texts about an undone package: the unattended mode's refusal, the
// window's question.
std::wstring UndonePackageRefusal(const std::wstring& name, PublicationTime published);
std::wstring UndonePackageQuestion(const std::wstring& name, PublicationTime published);

// True when a package published at `package` must be refused because the
// product already has a later one.
bool IsOlderThanInstalled(PublicationTime package, const std::optional<PublicationTime>& installed);

// The message box text for that refusal.
std::wstring OlderPackageMessage(PublicationTime package, PublicationTime installed);

}  // namespace sorvane
