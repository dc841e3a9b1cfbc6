#include "TreeWalk.h"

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

}  // namespace sorvane
