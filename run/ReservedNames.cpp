/*
 * Matches names against the reserved glob patterns, one name at a time or across the top level of
 * a folder's listing.
 */
#include "ReservedNames.h"

#include <cwctype>
#include <iterator>

#include "FileSystem.h"
#include "ReservedNamePatterns.h"

namespace sorvane {

namespace {

// "?" matches one character, "*" any run of them; letters ignoring case.
bool GlobMatches(const wchar_t* pattern, const wchar_t* name) {
    // Only the latest star is remembered. On a mismatch the match restarts just after it, with the
    // star taking one more character: for "*.txt" against "a.txt", "." fails against "a", so the
    // star takes "a" and ".txt" then matches.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && towlower(*pattern) == towlower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    // Trailing stars were skipped just above, so they match the empty rest of the name.
    return *pattern == 0;
}

}  // namespace

bool IsReservedName(const std::wstring& name) {
    for (const wchar_t* pattern : kReservedNamePatterns)
        if (GlobMatches(pattern, name.c_str())) return true;
    return false;
}

std::vector<std::wstring> ReservedNamePatterns() {
    return std::vector<std::wstring>(std::begin(kReservedNamePatterns), std::end(kReservedNamePatterns));
}

std::wstring FindReservedEntry(const std::wstring& folder) {
    // Files are searched before folders, so a reserved file name is reported ahead of a reserved
    // folder name.
    const FolderListing listing = Folder(folder).List();
    for (const auto* entries : {&listing.files, &listing.folders})
        for (const ListedEntry& entry : *entries)
            if (IsReservedName(entry.name)) return entry.name;
    return {};
}

}  // namespace sorvane
