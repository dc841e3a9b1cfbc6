// What the package adds to the product: files that the product does not have
// (they are neither in the product nor among the replaced files in the backup
// folder) and folders that the product lacks. Written before integration
// begins, so that a rollback after part of the closing move can take them
// away again and leave the product exactly as it was.
//
// "added.txt" in the run folder, UTF-8, one line per entry ended by CRLF,
// the path relative to the product folder:
//
//   F Morva2000\nuovo.dll        a file the product lacks
//   D Morva2000\Nuova            a folder the product lacks
//   F Morva2000\Nuova\leggimi.txt
//
// Depth first, a folder's files before its subfolders, an added folder's
// line before what lies in it, every file below it listed too. An empty list (or none) adds nothing. Written
// whole through a temporary before the journal's "integration-begun"
// (durability rule 3 in Journal.h). Recovery uses it only when it is one
// this program wrote and no path in it passes through a link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "RunPlan.h"

namespace sorvane {

constexpr const wchar_t* kAddedListName = L"added.txt";
// A list larger than this is none of ours: every line of it comes again in
// the list beside the archive (InstalledList.h), which has the same bound.
constexpr std::size_t kMaxAddedListBytes = 64u << 20;

struct AddedEntry {
    bool folder = false;
    std::wstring relative;  // below the product folder
};

// Writes the list into the run folder, through to the disk.
void WriteAddedList(const RunPlan& plan);

// The list's entries; an empty list without one. Empty (no value) when the
// list is not one this program wrote: an unknown line, or a path that is not
// plainly relative below the product folder (a drive, a colon, a leading
// backslash, a "." or ".." part). RuntimeError (ERROR_FILE_TOO_LARGE) for a
// list past kMaxAddedListBytes, which is not read.
std::optional<std::vector<AddedEntry>> ReadAddedList(const std::wstring& runFolder);

// True for a path that stays below the folder it is joined to.
bool IsPlainRelativePath(const std::wstring& relative);

// True when the list is one this program wrote and no path it names passes
// through a link in the product folder: RemoveAddedFiles can use it.
bool AddedListCanBeUsed(const std::wstring& runFolder, const std::wstring& morvaFolder);

// Deletes from the product the files the list names whose content is the
// one the run installed (size and SHA-256 in the list of installed files,
// in the run folder or already beside `archivePath`: InstalledList.h), then
// the folders it names that are empty, deepest first. A file of other
// content, or any file when no list of installed files vouches for it, is
// left where it is and returned (its path below the product folder).
// Nothing happens without a list of added files. Safe to run again. Throws
// RuntimeError, deleting nothing, for a list that is not one this program
// wrote or a path that passes through a link.
std::vector<std::wstring> RemoveAddedFiles(const std::wstring& runFolder, const std::wstring& morvaFolder,
                                           const std::wstring& archivePath);

// What the operator is told of files that RemoveAddedFiles left in place.
std::wstring KeptAddedFilesText(const std::vector<std::wstring>& kept);

}  // namespace sorvane
