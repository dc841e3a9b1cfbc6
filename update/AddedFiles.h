// What the package adds to the product: files that the product does not have
// (they are neither in the product nor among the replaced files in the backup
// folder) and folders that the product lacks. Written before integration
// begins, so that a rollback after part of the closing move can take them
// away again and leave the product exactly as it was.
#pragma once

#include <string>
#include <vector>

#include "RunPlan.h"

namespace sorvane {

// Writes the list into the run folder, through to the disk.
void WriteAddedList(const RunPlan& plan);

// The files the list names, relative to the product folder.
std::vector<std::wstring> ReadAddedFiles(const std::wstring& runFolder);

// Deletes from the product the files the list names and then the folders it
// names that are empty, deepest first. Nothing happens without a list. Safe
// to run again.
void RemoveAddedFiles(const std::wstring& runFolder, const std::wstring& morvaFolder);

}  // namespace sorvane
