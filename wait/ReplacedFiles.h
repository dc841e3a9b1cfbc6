// The disk work of the folder availability wait, with no window: finding the
// product files that the update replaces, telling whether another program
// holds one of them, and moving them into the backup tree and back.
//
// A product file counts as replaced when the update tree has a file of the
// same name at the same relative path. The three walks go down the update
// tree and its counterparts in the product (and backup) tree together: first
// the files of a folder, then its subfolders. A folder that the product tree
// lacks ends the walk there, since nothing below it can be replaced; the
// first failure ends the whole walk. Only files move, never folders.
#pragma once

#include <string>

#include "FileSystem.h"

namespace sorvane {

class ReplacedFiles {
public:
    // `LockedFilePath` receives the full path of the product file that made
    // an attempt fail. It is only ever overwritten, never cleared, so the
    // wait window can keep showing the last culprit.
    ReplacedFiles(const FileSystem& fso, std::wstring& LockedFilePath);

    // One attempt: true when every replaced file is now in the backup tree.
    // A held file fails the attempt before anything moves; a move that fails
    // afterwards has the moves of this attempt undone.
    bool TryMoveToBackup(const std::wstring& updatingFolder, const std::wstring& morvaFolder,
                         const std::wstring& backupFolder);

    // True when no replaced file below these folders is held. Clears the
    // System and ReadOnly bits of each replaced file that has them before
    // testing it. A file gone since its folder was listed is not held.
    bool CheckFilesFree(const std::wstring& updating, const std::wstring& product);
    // True when every replaced file below these folders was moved. Creates
    // the backup folder of every folder that both trees have. A file already
    // present in the backup tree stays in the product tree.
    bool MoveFilesToBackup(const std::wstring& updating, const std::wstring& product,
                           const std::wstring& backup);
    // True when every replaced file missing from the product tree but present
    // in the backup tree went back.
    bool MoveFilesBack(const std::wstring& updating, const std::wstring& product,
                       const std::wstring& backup);

private:
    struct Place {
        std::wstring updating, product, backup;
    };
    // What a level's listings said, each folder listed once per walk.
    struct Listings {
        FolderListing updating, product, backup;
    };
    enum class Kind { Check, ToBackup, Back };
    // Handles one file name of the update folder; false ends the walk.
    using FileStep = bool (ReplacedFiles::*)(const std::wstring& name, const Place& at,
                                             const Listings& listed);

    // Whether the backup folder is there, as far as the walk knows without
    // asking: Exists or Missing (from its parent's listing, or because the
    // walk made the parent), New (made by this walk, so empty), Unknown (not
    // known, or not needed).
    enum class Backup { Unknown, Missing, Exists, New };
    bool Walk(const Place& at, FileStep step, Kind kind, Backup backup);
    bool CheckOneFree(const std::wstring& name, const Place& at, const Listings& listed);
    bool MoveOneToBackup(const std::wstring& name, const Place& at, const Listings& listed);
    bool MoveOneBack(const std::wstring& name, const Place& at, const Listings& listed);

    const FileSystem& fso_;
    std::wstring& lockedFilePath_;
};

}  // namespace sorvane
