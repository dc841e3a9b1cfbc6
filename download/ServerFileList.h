// The names of the files listed in the FTP server's root, each kept with
// itself as key. Keys compare without regard to letter case; a name that
// differs from one already held only in letter case is not added again (the
// first one listed stays), so the list never holds two keys that collide.
//
// A sorted set, so that building the list from a listing of a hundred
// thousand names takes a fraction of a second at start-up.
#pragma once

#include <set>
#include <string>

namespace sorvane {

class ServerFileList {
public:
    // False (and nothing added) when the key is already held.
    bool Add(const std::wstring& name);
    bool Contains(const std::wstring& key) const;
    // The item held under `key`; throws std::out_of_range when there is none.
    const std::wstring& Item(const std::wstring& key) const;
    // The name to ask the server for: `key` itself when the server listed
    // exactly that spelling, else the item held under it.
    std::wstring Spelling(const std::wstring& key) const;
    size_t Count() const { return names_.size(); }

private:
    // Ordinal order of the names in upper case, the order in which
    // NamesEqualIgnoringCase finds two names equal.
    struct IgnoringCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    std::set<std::wstring, IgnoringCase> names_;
    // Every file name as listed, spellings that differ only in case included.
    std::set<std::wstring> listed_;
};

}  // namespace sorvane
