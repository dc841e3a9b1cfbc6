#include "TreeWalk.h"

#include <algorithm>
#include <utility>

namespace sorvane {

namespace {

// The walk keeps one relative path and one full path, each grown by a name
// while an entry is reported or walked and cut back afterwards.
class Walk {
public:
    Walk(const std::wstring& root, WalkOrder order, const TreeVisitor& visit)
        : order_(order), visit_(visit), path_(root) {
        // BuildPath's joining: the root's closing backslashes go.
        while (!path_.empty() && (path_.back() == L'\\' || path_.back() == L'/')) path_.pop_back();
    }

    // Lists the folder at path_ and reports what it holds.
    bool WalkFolder() {
        FolderListing listing = Folder(path_).List();
        if (order_ == WalkOrder::SubfoldersFirst) return Subfolders(listing.folders) && Files(listing.files);
        if (!Files(listing.files)) return false;
        // Only the folders' names go down the tree.
        const std::vector<ListedEntry> subfolders = std::move(listing.folders);
        listing = FolderListing();
        return Subfolders(subfolders);
    }

private:
    bool Files(const std::vector<ListedEntry>& files) {
        for (const ListedEntry& file : files) {
            const Mark mark = Enter(file.name);
            const WalkNext next = visit_(WalkEntry{relative_, path_, file, false});
            Leave(mark);
            if (next == WalkNext::Stop) return false;
        }
        return true;
    }

    bool Subfolders(const std::vector<ListedEntry>& folders) {
        for (const ListedEntry& folder : folders) {
            const Mark mark = Enter(folder.name);
            const WalkEntry entry{relative_, path_, folder, true};
            WalkNext next = order_ == WalkOrder::DeepestFirst ? WalkNext::Continue : visit_(entry);
            if (next == WalkNext::Continue && !IsLink(folder.attributes) && !WalkFolder()) next = WalkNext::Stop;
            if (next != WalkNext::Stop && order_ == WalkOrder::DeepestFirst) next = visit_(entry);
            Leave(mark);
            if (next == WalkNext::Stop) return false;
        }
        return true;
    }

    struct Mark {
        size_t relative, path;
    };
    Mark Enter(const std::wstring& name) {
        const Mark mark{relative_.size(), path_.size()};
        if (!relative_.empty()) relative_ += L'\\';
        relative_ += name;
        path_ += L'\\';
        path_ += name;
        return mark;
    }
    void Leave(const Mark& mark) {
        relative_.resize(mark.relative);
        path_.resize(mark.path);
    }

    const WalkOrder order_;
    const TreeVisitor& visit_;
    std::wstring relative_;
    std::wstring path_;
};

}  // namespace

bool WalkTree(const std::wstring& root, WalkOrder order, const TreeVisitor& visit) {
    return Walk(root, order, visit).WalkFolder();
}

std::vector<RelativeEntry> ListTree(const std::wstring& root) {
    std::vector<RelativeEntry> entries;
    WalkTree(root, WalkOrder::FilesFirst, [&](const WalkEntry& entry) {
        entries.push_back({entry.relative, entry.folder, entry.folder ? 0 : entry.listed.size});
        return WalkNext::Continue;
    });
    return entries;
}

namespace {

bool SameName(std::wstring_view a, std::wstring_view b) {
    // Letter case aside, names of different lengths differ.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// "a\b" of "a\b\c.txt"; empty for an entry of the root.
std::wstring_view ParentPart(const std::wstring& relative) {
    const size_t slash = relative.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring_view() : std::wstring_view(relative).substr(0, slash);
}

std::wstring NamePart(const std::wstring& relative) {
    const size_t slash = relative.rfind(L'\\');
    return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

CounterpartTree::CounterpartTree(std::wstring root, bool rootExists, bool refuseLinks) : refuseLinks_(refuseLinks) {
    Level top;
    top.path = std::move(root);
    top.exists = rootExists;
    levels_.push_back(std::move(top));
}

const FolderListing* CounterpartTree::ParentListing(const std::wstring& relative) {
    const std::wstring_view folder = ParentPart(relative);
    if (!SameName(folder, current_)) GoTo(folder);
    return Top();
}

const ListedEntry* CounterpartTree::FindFile(const std::wstring& relative) {
    const FolderListing* listing = ParentListing(relative);
    return listing ? listing->FindFile(NamePart(relative)) : nullptr;
}

const ListedEntry* CounterpartTree::FindFolder(const std::wstring& relative) {
    const FolderListing* listing = ParentListing(relative);
    return listing ? listing->FindFolder(NamePart(relative)) : nullptr;
}

const FolderListing* CounterpartTree::Top() {
    Level& level = levels_.back();
    if (!level.exists) return nullptr;
    if (!level.listed) {
        level.listing = Folder(level.path).List();
        level.listed = true;
    }
    return &level.listing;
}

void CounterpartTree::GoTo(std::wstring_view folder) {
    // The levels already on the way to `folder` stay, with their listings.
    size_t depth = 1;
    size_t start = 0;
    while (start < folder.size() && depth < levels_.size()) {
        const size_t end = std::min(folder.find(L'\\', start), folder.size());
        if (!SameName(folder.substr(start, end - start), levels_[depth].name)) break;
        ++depth;
        start = end + 1;
    }
    levels_.resize(depth);
    current_.resize(levels_.back().end);
    // The rest, each level known from its parent's listing.
    while (start < folder.size()) {
        const size_t end = std::min(folder.find(L'\\', start), folder.size());
        std::wstring name(folder.substr(start, end - start));
        const FolderListing* parent = Top();
        const ListedEntry* entry = parent ? parent->FindFolder(name) : nullptr;
        std::wstring path = FileSystem().BuildPath(levels_.back().path, name);
        if (entry && refuseLinks_ && IsLink(entry->attributes)) ThrowLinkNotFollowed(path);
        if (!current_.empty()) current_ += L'\\';
        current_ += name;
        Level level;
        level.name = std::move(name);
        level.path = std::move(path);
        level.exists = entry != nullptr;
        level.end = current_.size();
        levels_.push_back(std::move(level));
        start = end + 1;
    }
}

}  // namespace sorvane
