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
#include <string_view>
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

// Another tree seen at the relative paths of a walk (or of a list in the
// walk's order): for each entry, what the other tree has at the same place.
// A folder of the other tree is listed once while the entries asked about
// stay in it, and again only after they have left it; whether a folder is
// there comes from its parent's listing, and one that is missing is known to
// hold nothing without asking. Letter case is ignored, as the file system
// does.
class CounterpartTree {
public:
    // `rootExists`: whether a folder is at `root`, as the caller knows it.
    // With `refuseLinks`, going down through a link raises RuntimeError
    // (ThrowLinkNotFollowed) instead of listing what it points to.
    CounterpartTree(std::wstring root, bool rootExists, bool refuseLinks = false);

    // The listing of the folder that holds `relative` here, or null when
    // this tree lacks that folder. Valid until the next call.
    const FolderListing* ParentListing(const std::wstring& relative);
    // The entry at `relative` here, or null.
    const ListedEntry* FindFile(const std::wstring& relative);
    const ListedEntry* FindFolder(const std::wstring& relative);

private:
    struct Level {
        std::wstring name;  // empty for the root
        std::wstring path;
        bool exists = false;
        bool listed = false;
        FolderListing listing;
        size_t end = 0;  // the length of current_ down to this level
    };
    void GoTo(std::wstring_view folder);
    const FolderListing* Top();

    std::vector<Level> levels_;  // the root, then the way down to current_
    std::wstring current_;       // the relative folder of levels_.back()
    bool refuseLinks_;
};

}  // namespace sorvane
