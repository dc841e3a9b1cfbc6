// The one walk of a folder tree. Every walk of the program goes down a tree
// through this, in one of the orders below, and each folder costs one
// listing (Folder::List) and nothing more: what a walk needs to know of an
// entry (name, attributes, size) comes from that listing.
//
// Links (FILE_ATTRIBUTE_REPARSE_POINT) are reported as entries of their own
// and never descended into: what they point to belongs to someone else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace sorvane {

// Within a folder, files and subfolders each come in the listing's fixed
// order (FileSystem.h). The root itself is never reported.
enum class WalkOrder {
    // A folder's files, then each subfolder: the subfolder itself, then what
    // it holds. A copy into another tree makes a folder before it fills it.
    FilesFirst,
    // Each subfolder (itself, then what it holds), then the folder's own
    // files: the order of the backup verification.
    SubfoldersFirst,
    // A folder's files, then each subfolder's content followed by the
    // subfolder itself: a folder comes after everything in it, as a deletion
    // needs.
    DeepestFirst,
};

// One entry as the visitor sees it; the references last for the call only.
struct WalkEntry {
    const std::wstring& relative;  // below the root: "a\b\c.txt", no leading backslash
    const std::wstring& path;      // the root and `relative` joined as BuildPath joins them
    const ListedEntry& listed;     // what its folder's listing said of it
    bool folder;                   // a folder (or a link to one)
};

enum class WalkNext {
    Continue,
    // For a folder in FilesFirst or SubfoldersFirst: what it holds is left
    // out. Anywhere else it means Continue.
    SkipFolder,
    Stop,  // the walk ends at once
};

using TreeVisitor = std::function<WalkNext(const WalkEntry&)>;

// Walks the tree below `root`. False when the visitor stopped it. A folder
// that cannot be listed raises RuntimeError.
bool WalkTree(const std::wstring& root, WalkOrder order, const TreeVisitor& visit);

// A file or folder of a tree, named by its path below the root.
struct RelativeEntry {
    std::wstring relative;
    bool folder = false;
    std::uint64_t size = 0;  // of a file, as its listing said; 0 for a folder
};

// Every file and folder below `root`, in FilesFirst order.
std::vector<RelativeEntry> ListTree(const std::wstring& root);

}  // namespace sorvane
