// The settings derived from the main window's three boxes: the run's plan
// and whether the run button may be enabled.
#pragma once

#include <optional>
#include <string>

#include "Journal.h"
#include "RunPlan.h"
#include "ServerFileList.h"

namespace sorvane {

struct SettingsInputs {
    std::wstring appFolder;
    std::wstring morvaFolderText;  // the product folder box
    std::wstring packageText;      // the package box: a package, or an undo's archive
    std::wstring runStamp;
    RunKind kind = RunKind::Update;
    std::wstring scratchFolder;  // ChooseScratchFolder's; empty: beside the program
    // A program that reads the signed index: the package is the index's, so
    // the server's listing need not hold the name typed (the default
    // "AGGIORNA" stands for the channel's current package); the run's start
    // decides against the index.
    bool indexed = false;
};

struct DerivedSettings {
    // Empty when the product folder's text is no usable path. A package
    // that the server lists has the server's spelling of its name.
    std::optional<RunPlan> plan;
    // The product folder holds "Morva2000" and "Archivi", and a package is
    // named that the server's listing has (an undo: an archive is named; a
    // program that reads the index: any package is named).
    bool runAllowed = false;
    // The product folder holds the two marker folders, whatever the package
    // box says: the start's recovery looks at such a folder.
    bool morvaFolder = false;
};

// Whatever the operator types (a drive that does not exist, characters a
// path cannot hold, a path too long, a folder that cannot be read) gives a
// result with the run refused, never an error. It looks at the disk (the
// folder's path and its marker folders), and on a network drive that can
// take as long as the drive does: a window calls it off its own thread.
DerivedSettings DeriveSettings(const SettingsInputs& inputs, const ServerFileList& serverFiles);

// True when the folder (with its closing backslash) holds the product's two
// marker folders.
bool IsMorvaFolder(const std::wstring& morvaFolder);

}  // namespace sorvane
