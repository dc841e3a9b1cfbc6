// What a successful run leaves beside its archive for an undo: the list of
// what it added (files and folders) and of every file it installed, with
// size and SHA-256 of the unpacked package's files as the integration read
// them while copying (never by reading the product, nor the package, again).
// "Morva_<stamp>.txt" beside "Morva_<stamp>.zip":
//
//   sorvane list 4
//   kind update                      (or "kind undo", "kind repair")
//   product 5f0c...e1                (the product's identity: ProductRecords.h)
//   sequence 8                       (the run's number)
//   utc 2026-12-12T17:30:00Z         (when the run began)
//   package AGGIORNA.zip             (an undo's: the archive it put back)
//   published 1765560000             (when the package was signed)
//   sha256 <64 hex digits>           (the package's SHA-256, as the signed
//                                     index states it: an update's, signed)
//   undoes AGGIORNA.zip              (an undo's: the package it took away)
//   root 3                           (the root and index versions the run
//   index 42 2026-06-30T10:00:00Z <64 hex>   saw, as sorvane-versioni.txt
//                                     has them, IndexRecords.h: none in a
//                                     run of a program without a root)
//   added F Morva2000\nuovo.dll
//   added D Morva2000\Nuova
//   installed 120394 <64 hex digits> Morva2000\prog.exe
//   archived 118002 <64 hex digits> Morva2000\prog.exe
//                                    (every file the archive holds, as its
//                                     verification read it: what an undo of
//                                     this run may put back)
//
// UTF-8, every line ended by CRLF, paths relative to the product folder.
// Written whole ("installed.txt", through a temporary: durability rule 3 in
// Journal.h) into the run folder before the journal's "finalize-move", and
// moved beside the archive once the closing move has ended; a recovery that
// completes a run does the same. Only a successful run leaves one: an
// archive without its list is a failed run's (or one from before lists),
// and an undo of it puts back the replaced files only. This file alone
// writes and reads that text; the reader takes only what the writer makes
// (a list without its last line end is none), and only paths plainly below
// the product folder. Lists of version 3 (without the root and index
// versions and the archived files), version 2 (also without the package's
// SHA-256) and version 1 (also without product, number and time) are still
// read; those of version 1 rank below every numbered one (Undo.h), and an
// undo of an archive whose list has no archived files puts it back
// unchecked (CopyCheck.h). The package's SHA-256 is what tells a package
// already installed (AlreadyInstalled.h): a list without it never counts as
// one. The number, the publication time and the versions keep the product
// folder's records from being rolled back by deleting them (RunHistory.h);
// they lie in the list's head, the lines above (before the first "added",
// "installed" or "archived" one), within its first kInstalledListHeadBytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AddedFiles.h"
#include "IndexRecords.h"
#include "Integration.h"
#include "Journal.h"
#include "ProductRecords.h"
#include "RunPlan.h"

namespace sorvane {

constexpr const wchar_t* kInstalledListName = L"installed.txt";  // in the run folder
// A list larger than this is none of ours.
constexpr std::size_t kMaxInstalledListBytes = 64u << 20;
// Room for the head: two package names of 255 characters and every other
// line of it.
constexpr std::size_t kInstalledListHeadBytes = 4096;

struct InstalledFile {
    std::wstring relative;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

struct InstalledList {
    RunKind kind = RunKind::Update;
    std::wstring package;
    std::optional<std::int64_t> published;
    std::string packageSha256;   // 64 lowercase hex digits; an update's, signed; empty before version 3
    std::wstring undonePackage;  // an undo's
    RunOrder order;              // none in a list of version 1
    std::optional<SeenVersions> versions;  // the root and index versions the run saw; from version 4 on
    std::vector<AddedEntry> added;
    std::vector<InstalledFile> installed;
    // What the archive holds, once verified; known from version 4 on.
    bool archivedKnown = true;
    std::vector<InstalledFile> archived;
};

std::string InstalledListText(const InstalledList& list);
// Empty, with `problem` saying why, for a text this program did not write.
std::optional<InstalledList> ParseInstalledList(const std::string& text, std::string* problem = nullptr);

// "Q:\Morva_<stamp>.txt" for "Q:\Morva_<stamp>.zip".
std::wstring InstalledListPathFor(const std::wstring& archivePath);

// The list of the run on `plan`: `head` (its kind, package, publication,
// undone package, order and archived files), its added list from the run
// folder, and `copied`, every file of the unpacked package as the
// integration copied it (IntegrationResult::copied). Written into the run
// folder; none without an unpacked package.
void WriteInstalledList(const RunPlan& plan, const InstalledList& head, const std::vector<CopiedFile>& copied);
// The same list with every file of the unpacked package read again and
// hashed here: for a caller that has no integration's result.
void WriteInstalledList(const RunPlan& plan, const InstalledList& head);

// Moves the run folder's list beside the archive (over one left there),
// when the run folder holds one this program wrote. Safe to run again.
void PlaceInstalledList(const std::wstring& runFolder, const std::wstring& archivePath);

// The list beside an archive: empty when there is none; RuntimeError
// (ERROR_INVALID_DATA, naming the problem) when it is not one this program wrote.
std::optional<InstalledList> ReadInstalledListOf(const std::wstring& archivePath);

// The head of the list at `listPath` (everything before its added and
// installed files, which stay empty), read from its first
// kInstalledListHeadBytes alone; empty when there is none or its head is not
// one this program wrote. RuntimeError when it cannot be opened.
std::optional<InstalledList> ReadInstalledListHead(const std::wstring& listPath);

// The installed files that are not in the product as the list has them
// (gone, another size, another content), as paths below the product folder.
std::vector<std::wstring> ChangedInstalledFiles(const InstalledList& list, const std::wstring& morvaFolder);

}  // namespace sorvane
