#include "IndexRecords.h"

#include <algorithm>
#include <stdexcept>

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

namespace {

constexpr char kVersionsHeader[] = "sorvane versions 1";
constexpr char kRootWord[] = "root ";
constexpr char kIndexWord[] = "index ";
constexpr std::size_t kRecordLimit = 512;
// A name of 32 letters with room for the blanks and blank lines an editor leaves.
constexpr std::size_t kChannelSettingLimit = 256;

[[noreturn]] void ThrowDamaged(const std::wstring& path) {
    throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path);
}

std::string Format(const SeenVersions& seen) {
    std::string text = std::string(kVersionsHeader) + "\r\n" + kRootWord + std::to_string(seen.root) + "\r\n";
    if (seen.index) text += kIndexWord + SeenIndexText(*seen.index) + "\r\n";
    return text;
}

std::optional<SeenVersions> Parse(const std::string& text) {
    // Every line ended by CRLF, as the writer ends it.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (lines.size() < 2 || lines.size() > 3 || lines[0] != kVersionsHeader || lines[1].rfind(kRootWord, 0) != 0)
        return std::nullopt;
    SeenVersions seen;
    const std::optional<std::uint64_t> root = ParseCount(lines[1].substr(sizeof kRootWord - 1), kMaxRootVersion);
    if (!root) return std::nullopt;
    seen.root = *root;
    if (lines.size() == 3) {
        if (lines[2].rfind(kIndexWord, 0) != 0) return std::nullopt;
        seen.index = ParseSeenIndexText(lines[2].substr(sizeof kIndexWord - 1));
        if (!seen.index) return std::nullopt;
    }
    // Anything else the writer would not have made.
    if (Format(seen) != text) return std::nullopt;
    return seen;
}

// The record as it stands; empty when there is none or it is damaged, which
// a write then replaces. Other failures to read it are thrown.
SeenVersions ReadToRaise(const std::wstring& productFolder) {
    try {
        return ReadSeenVersions(productFolder);
    } catch (const RuntimeError& error) {
        if (error.Number() != ERROR_INVALID_DATA) throw;
    }
    return {};
}

void Write(const std::wstring& productFolder, const SeenVersions& seen) {
    WriteSmallFile(SeenVersionsPath(productFolder), Format(seen), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

std::string SeenIndexText(const SeenIndex& index) {
    return std::to_string(index.version) + " " + Narrow(FormatIsoTime(index.issued)) + " " + HexOf(index.digest);
}

std::optional<SeenIndex> ParseSeenIndexText(const std::string& text) {
    const std::size_t first = text.find(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = text.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    SeenIndex index;
    const std::optional<std::uint64_t> version = ParseCount(text.substr(0, first), kMaxIndexVersion);
    const std::optional<PublicationTime> issued = ParseIsoTime(Widen(text.substr(first + 1, second - first - 1)));
    if (!version || *version < 1 || !issued ||
        !ParseLowerHex(text.substr(second + 1), index.digest.data(), index.digest.size()))
        return std::nullopt;
    index.version = *version;
    index.issued = *issued;
    // Anything else the writer would not have made.
    if (SeenIndexText(index) != text) return std::nullopt;
    return index;
}

std::wstring SeenVersionsPath(const std::wstring& productFolder) {
    return FileSystem().BuildPath(productFolder, kSeenVersionsFileName);
}

std::wstring ChannelSettingPath(const std::wstring& productFolder) {
    return FileSystem().BuildPath(productFolder, kChannelFileName);
}

SeenVersions ReadSeenVersions(const std::wstring& productFolder) {
    const std::wstring path = SeenVersionsPath(productFolder);
    const std::optional<std::string> text = ReadSmallFile(path, kRecordLimit);
    if (!text) return {};
    const std::optional<SeenVersions> seen = Parse(*text);
    if (!seen) ThrowDamaged(path);
    return *seen;
}

void RaiseSeenRoot(const std::wstring& productFolder, std::uint64_t version) {
    if (version > kMaxRootVersion) ThrowError(ERROR_INVALID_DATA, SeenVersionsPath(productFolder));
    SeenVersions seen = ReadToRaise(productFolder);
    if (seen.root >= version) return;
    seen.root = version;
    Write(productFolder, seen);
}

namespace {

void CheckRecordable(const std::wstring& productFolder, const SeenIndex& index) {
    if (index.version < 1 || index.version > kMaxIndexVersion || index.issued < 0 ||
        index.issued > kLastPublicationTime)
        ThrowError(ERROR_INVALID_DATA, SeenVersionsPath(productFolder));
}

}  // namespace

void RaiseSeenIndex(const std::wstring& productFolder, const SeenIndex& index) {
    CheckRecordable(productFolder, index);
    SeenVersions seen = ReadToRaise(productFolder);
    if (seen.index && seen.index->version >= index.version) return;
    seen.index = index;
    Write(productFolder, seen);
}

void RecordAcceptedIndex(const std::wstring& productFolder, std::uint64_t rootVersion, const SeenIndex& index,
                         bool indexKeyRetired) {
    if (rootVersion > kMaxRootVersion) ThrowError(ERROR_INVALID_DATA, SeenVersionsPath(productFolder));
    CheckRecordable(productFolder, index);
    SeenVersions seen = ReadToRaise(productFolder);
    const SeenVersions before = seen;
    seen.root = std::max(seen.root, rootVersion);
    if (indexKeyRetired || !seen.index || seen.index->version < index.version) seen.index = index;
    if (seen.root == before.root && seen.index && before.index && seen.index->version == before.index->version &&
        seen.index->digest == before.index->digest)
        return;
    Write(productFolder, seen);
}

std::string ReadChannelSetting(const std::wstring& productFolder) {
    const std::wstring path = ChannelSettingPath(productFolder);
    const std::optional<std::string> text = ReadSmallFile(path, kChannelSettingLimit);
    if (!text) return kDefaultChannel;
    if (text->size() > kChannelSettingLimit) ThrowDamaged(path);
    std::string name = *text;
    if (name.compare(0, 3, "\xEF\xBB\xBF") == 0) name.erase(0, 3);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.back())) name.pop_back();
    std::size_t first = 0;
    while (first < name.size() && blank(name[first])) ++first;
    name.erase(0, first);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!IsChannelName(name)) ThrowDamaged(path);
    return name;
}

void WriteChannelSetting(const std::wstring& productFolder, const std::string& channel) {
    if (!IsChannelName(channel)) throw std::invalid_argument("not a channel name");
    WriteSmallFile(ChannelSettingPath(productFolder), channel + "\r\n", FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace sorvane
