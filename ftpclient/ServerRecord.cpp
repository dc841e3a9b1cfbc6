#include "ServerRecord.h"

#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

constexpr const char* kSize = "size ";
constexpr const char* kModified = "modified ";
constexpr const char* kResumed = "resumed ";
constexpr const char* kReconnects = "reconnects ";
// A record is a few short lines: anything longer is not one.
constexpr std::size_t kMostBytes = 1024;

// The value of a line that begins with `key`; empty when it does not, or
// holds nothing after it.
std::optional<std::string> Value(const std::string& line, const char* key) {
    std::optional<std::string> value = ValueAfter(line, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::wstring ServerRecord::ForLog() const {
    std::wstring text = Widen(kSize) + size + L", " + Widen(kModified) + modified;
    if (resumedBytes > 0) text += L", ripresi " + std::to_wstring(resumedBytes) + L" byte da una ricezione interrotta";
    if (reconnects > 0) text += L", ricezione ripresa " + std::to_wstring(reconnects) + L" volte";
    return text;
}

std::wstring ServerRecordPath(const std::wstring& folder, const std::wstring& name) {
    return FileSystem().BuildPath(folder, name + L".server");
}

std::optional<ServerRecord> ReadServerRecord(const std::wstring& path) {
    std::optional<std::string> text;
    try {
        text = ReadSmallFile(path, kMostBytes);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
    // A longer file comes cut at one byte past the limit: not a record.
    if (!text || text->size() > kMostBytes) return std::nullopt;
    const std::vector<std::string> lines = SplitLines(*text);
    if (lines.size() < 2 || lines.size() > 4) return std::nullopt;
    const std::optional<std::string> size = Value(lines[0], kSize);
    const std::optional<std::string> modified = Value(lines[1], kModified);
    if (!size || !modified) return std::nullopt;
    ServerRecord record{Widen(*size), Widen(*modified)};
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::optional<std::string> resumed = Value(lines[i], kResumed);
        const std::optional<std::string> reconnects = Value(lines[i], kReconnects);
        if (resumed && ParseDecimal(*resumed, record.resumedBytes)) continue;
        if (reconnects && ParseDecimal(*reconnects, record.reconnects)) continue;
        return std::nullopt;
    }
    return record;
}

void WriteServerRecord(const std::wstring& path, const ServerRecord& record) {
    std::string text = kSize + Narrow(record.size) + "\r\n" + kModified + Narrow(record.modified) + "\r\n";
    if (record.resumedBytes > 0) text += kResumed + std::to_string(record.resumedBytes) + "\r\n";
    if (record.reconnects > 0) text += kReconnects + std::to_string(record.reconnects) + "\r\n";
    WriteSmallFile(path, text);
}

}  // namespace sorvane
