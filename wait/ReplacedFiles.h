// The disk work of the folder availability wait, with no window: finding the
// product files that the run moves aside, telling whether another program
// holds one of them, and moving them into the backup tree and back.
//
// What moves aside is a list of paths relative to the product folder, in the
// order the moves are made: an update's is every file and folder of the
// unpacked package (ListTree, files of a folder before its subfolders). A
// file of the list moves when the product has a file there. A folder of the
// list that the product has is made in the backup tree even when nothing
// moves into it, so the backup archive keeps it. Nothing below a folder the
// product lacks is looked for; the first failure ends the whole walk. Only
// files move, never folders. A link in the product where the list has a
// file, or on the way to an entry of the list, ends the run with
// RuntimeError: nothing is moved through one.
#pragma once

#include <string>
#include <vector>

#include "FileSystem.h"
#include "TreeWalk.h"

namespace sorvane {

class ReplacedFiles {
public:
    // `LockedFilePath` receives the full path of the product file that made
    // an attempt fail. It is only ever overwritten, never cleared, so the
    // wait window can keep showing the last culprit.
    ReplacedFiles(const FileSystem& fso, std::wstring& LockedFilePath);

    // One attempt: true when every file of `aside` that the product has is
    // now in the backup tree. A held file fails the attempt before anything
    // moves; a move that fails afterwards has the moves of this attempt
    // undone.
    bool TryMoveToBackup(const std::vector<RelativeEntry>& aside, const std::wstring& morvaFolder,
                         const std::wstring& backupFolder);
    // The same for every file and folder of the tree at `updatingFolder`.
    bool TryMoveToBackup(const std::wstring& updatingFolder, const std::wstring& morvaFolder,
                         const std::wstring& backupFolder);

    // True when no product file of the list is held. Clears the System and
    // ReadOnly bits of each one that has them before testing it. A file gone
    // since its folder was listed is not held.
    bool CheckFilesFree(const std::vector<RelativeEntry>& aside, const std::wstring& product);
    // True when every product file of the list was moved. Makes the backup
    // folder of every folder of the list that the product has. A file
    // already present in the backup tree stays in the product tree.
    bool MoveFilesToBackup(const std::vector<RelativeEntry>& aside, const std::wstring& product,
                           const std::wstring& backup);
    // True when every file of the list missing from the product tree but
    // present in the backup tree went back.
    bool MoveFilesBack(const std::vector<RelativeEntry>& aside, const std::wstring& product,
                       const std::wstring& backup);

private:
    const FileSystem& fso_;
    std::wstring& lockedFilePath_;
};

}  // namespace sorvane
