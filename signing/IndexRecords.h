// What the product folder keeps about the server's root and index, and the
// channel it follows.
//
// "sorvane-versioni.txt" (hidden): the highest root version this product
// reached and the highest index it accepted, so that a server that brings
// back an older root (and with it a revoked index key) or an older index is
// refused. UTF-8, every line ended by CRLF, in this order:
//   sorvane versions 1
//   root 3                                   0 before any root was recorded
//   index 42 2026-06-30T10:00:00Z <64 hex>   absent before the first index:
//                                            its version, when it was
//                                            issued, the SHA-256 of its file
// Written whole through a temporary (WriteSmallFile), never lowered: a lower
// root or index version leaves it as it is, and an index of the version it
// holds does not replace that one. The one exception is a new root that
// retires the index key: the index version then starts again from the
// first index signed by the new key. A damaged record is an error, never a
// free pass; a write replaces it (as the last-installed record's does).
//
// "sorvane-canale.txt" (hidden): the channel the product follows, for an
// office that tests releases before the others. The channel's name (Index.h:
// a letter, then letters, digits and "-"), which the program writes in its
// own letters, ended by CRLF. Written by hand with any editor, it reads as
// the person meant it: a UTF-8 byte order mark, blanks and line ends around
// the name (CRLF or LF, blank lines included) and capitals are all taken
// ("Tester " is "tester"); at most 256 bytes. Without the file the channel
// is "stabile". A file that says anything else (two words, a name with
// other characters, nothing at all) is an error, never the default: an
// office meant to test would silently follow the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Index.h"

namespace sorvane {

constexpr wchar_t kSeenVersionsFileName[] = L"sorvane-versioni.txt";
constexpr wchar_t kChannelFileName[] = L"sorvane-canale.txt";

struct SeenVersions {
    std::uint64_t root = 0;
    std::optional<SeenIndex> index;
};

// The words after "index " on the record's line ("42 2026-06-30T10:00:00Z
// <64 hex>"), for the lists that repeat it (InstalledList.h); the reader
// takes only what the writer makes.
std::string SeenIndexText(const SeenIndex& index);
std::optional<SeenIndex> ParseSeenIndexText(const std::string& text);

std::wstring SeenVersionsPath(const std::wstring& productFolder);
std::wstring ChannelSettingPath(const std::wstring& productFolder);

// The record; all empty when the folder has none. RuntimeError
// (ERROR_INVALID_DATA) for a record this program did not write.
SeenVersions ReadSeenVersions(const std::wstring& productFolder);
// Raises the root version recorded to `version`; a higher one stays.
void RaiseSeenRoot(const std::wstring& productFolder, std::uint64_t version);
// Records `index` when its version is above the one recorded.
void RaiseSeenIndex(const std::wstring& productFolder, const SeenIndex& index);
// An index accepted under root `rootVersion`, in one write: the root raised
// and the index raised, or, when that root retired the key that signed the
// index recorded (`indexKeyRetired`), the index recorded whatever its version.
void RecordAcceptedIndex(const std::wstring& productFolder, std::uint64_t rootVersion, const SeenIndex& index,
                         bool indexKeyRetired);

// The channel the product follows, in small letters: kDefaultChannel
// without the file. RuntimeError (ERROR_INVALID_DATA) when the file holds
// anything else than one channel name.
std::string ReadChannelSetting(const std::wstring& productFolder);
// Writes the setting. Throws std::invalid_argument for a name that is none.
void WriteChannelSetting(const std::wstring& productFolder, const std::string& channel);

}  // namespace sorvane
