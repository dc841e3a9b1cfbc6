/*
 * Reads and writes two one-line hidden records in the product folder: the product's identity and
 * the number of the last successful run. Each record must be one non-empty line ending in CRLF, at
 * most kRecordLimit bytes, and any other shape throws ERROR_INVALID_DATA. NextRunOrder numbers a
 * new run from both records and the run history, and RaiseSequence stores a number only when it is
 * higher than the stored one.
 */
#include "ProductRecords.h"

#include <algorithm>

#include "Error.h"
#include "FileSystem.h"
#include "PublicationTime.h"
#include "RunHistory.h"
#include "RunLock.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// Largest record size accepted, CRLF included.
constexpr std::size_t kRecordLimit = 256;

std::wstring RecordPath(const std::wstring& morvaFolder, const wchar_t* name) {
    return FileSystem().BuildPath(morvaFolder, name);
}

[[noreturn]] void ThrowDamaged(const std::wstring& path) {
    throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path);
}

// The record's one line, without its CRLF; empty when there is no record.
std::optional<std::string> ReadOneLine(const std::wstring& path) {
    const std::optional<std::string> text = ReadSmallFile(path, kRecordLimit);
    if (!text) return std::nullopt;
    // A lone CR or LF anywhere before the final CRLF, or an empty line (size 2), counts as damage
    // rather than as a missing record.
    if (text->size() < 3 || text->size() > kRecordLimit || text->compare(text->size() - 2, 2, "\r\n") != 0 ||
        text->find_first_of("\r\n") != text->size() - 2)
        ThrowDamaged(path);
    return text->substr(0, text->size() - 2);
}

}  // namespace

bool IsIdentityText(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::wstring> ReadProductIdentity(const std::wstring& morvaFolder) {
    const std::wstring path = RecordPath(morvaFolder, kProductIdentityFileName);
    const std::optional<std::string> line = ReadOneLine(path);
    if (!line) return std::nullopt;
    // Uppercase hex or any other length is damage, not a reason to make a new identity.
    if (!IsIdentityText(*line)) ThrowDamaged(path);
    return Widen(*line);
}

std::wstring EnsureProductIdentity(const std::wstring& morvaFolder) {
    if (const std::optional<std::wstring> identity = ReadProductIdentity(morvaFolder)) return *identity;
    const std::wstring identity = NewRandomToken();
    WriteSmallFile(RecordPath(morvaFolder, kProductIdentityFileName), Narrow(identity) + "\r\n", FILE_ATTRIBUTE_HIDDEN);
    return identity;
}

std::uint64_t ReadSequence(const std::wstring& morvaFolder) {
    const std::wstring path = RecordPath(morvaFolder, kSequenceFileName);
    const std::optional<std::string> line = ReadOneLine(path);
    if (!line) return 0;
    long long number = 0;
    // Zero and negative values are rejected, so a present record always holds at least 1.
    if (!ParseDecimal(*line, number) || number < 1) ThrowDamaged(path);
    return static_cast<std::uint64_t>(number);
}

void RaiseSequence(const std::wstring& morvaFolder, std::uint64_t number) {
    // A damaged record throws here, so it is never overwritten. For example, a record of 12 and a
    // number of 9 writes nothing.
    if (number == 0 || ReadSequence(morvaFolder) >= number) return;
    WriteSmallFile(RecordPath(morvaFolder, kSequenceFileName), std::to_string(number) + "\r\n", FILE_ATTRIBUTE_HIDDEN);
}

RunOrder NextRunOrder(const std::wstring& morvaFolder) {
    RunOrder order;
    order.product = EnsureProductIdentity(morvaFolder);
    // Above every run the folder tells of, whether or not the record does.
    const std::uint64_t highest =
        std::max(ReadSequence(morvaFolder), ReadRunHistory(morvaFolder, CurrentPublicationTime()).sequence);
    // For example, a record of 7 and a run history reaching 9 gives sequence 10; nothing is
    // written until RaiseSequence.
    order.sequence = highest + 1;
    order.utc = UtcNowText();
    return order;
}

std::string UtcNowText() { return Narrow(FormatIsoTime(CurrentPublicationTime())); }

bool IsUtcText(const std::string& text) { return ParseIsoTime(Widen(text)).has_value(); }

}  // namespace sorvane
