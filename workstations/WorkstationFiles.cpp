/*
 * Builds and parses the text records that companions and the updater exchange: presence, question,
 * answer and close request. Each Write function first builds its text with a *Text function, which
 * throws ERROR_INVALID_DATA on any field it would not read back, and then hands the text to
 * WriteSmallFile. Each Read function reads the file within a size limit, and its Parse function
 * accepts only the exact format line followed by CRLF-ended "key value" lines, checked by
 * SplitRecord and ReadKeys; any deviation or read failure gives nullopt. CompanionFileStem turns a
 * workstation and user into the lower-cased, escaped stem that names both presence and answer
 * files.
 */
#include "WorkstationFiles.h"

#include <algorithm>
#include <utility>

#include "Error.h"
#include "FileSystem.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// An escaped character takes five units, so names within kMaxNameLength can still exceed this once
// encoded, and then get no stem.
constexpr std::size_t kMaxStemLength = 200;
constexpr std::size_t kMaxPathLength = 1024;

// Every refusal throws ERROR_INVALID_DATA with the record's name as the detail, before any file is
// written.
[[noreturn]] void Refuse(const wchar_t* what) { ThrowError(ERROR_INVALID_DATA, what); }

bool IsUtf8(const std::string& text) {
    if (text.empty()) return true;
    // Only the wide length is asked for; with MB_ERR_INVALID_CHARS an invalid sequence makes the
    // call return 0, and so would empty text, hence the early true.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               nullptr, 0) > 0;
}

// C0 controls and DEL only; the C1 range is added by IsRefusedInName.
bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7f; }

bool HasControl(const std::wstring& text) {
    for (wchar_t c : text)
        if (IsControl(c)) return true;
    return false;
}

// Also what a viewer may break a line at (NEL and the other C1 controls,
// U+2028, U+2029) or turn the text around with (the marks, embeddings,
// overrides and isolates of direction): a name read from the share may not
// make another line, or look like one.
bool IsRefusedInName(wchar_t c) {
    // Single UTF-16 units are tested: a character beyond the basic plane arrives as two
    // surrogates, and neither falls in these ranges.
    return IsControl(c) || (c >= 0x80 && c <= 0x9f) || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool IsName(const std::wstring& name) {
    // The length is counted in UTF-16 units, not in characters.
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::none_of(name.begin(), name.end(), IsRefusedInName);
}

// The "<key> <value>" lines after `formatLine`, or empty when the text is
// not of that shape: past `limit`, not UTF-8, a line not ended by CRLF.
std::optional<Lines> SplitRecord(const std::string& text, const std::string& formatLine, std::size_t limit) {
    // At least the final CRLF must be there, and a NUL anywhere refuses the text before the UTF-8
    // check runs.
    if (text.size() > limit || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0 ||
        text.find('\0') != std::string::npos || !IsUtf8(text))
        return std::nullopt;
    Lines lines;
    bool first = true;
    for (std::size_t start = 0; start < text.size();) {
        // The text ends in CRLF and start always lands just after a CRLF, so this find always
        // succeeds here and end is never npos.
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        // A lone CR or LF inside a line refuses the record rather than being read as a break.
        if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        if (first) {
            // The format line must match exactly, version included, so a record of another kind or
            // version reads as absent.
            if (line != formatLine) return std::nullopt;
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        // The split is at the first space: the key is non-empty with no space, and the value keeps
        // any later spaces and may be empty; "file a b.txt" gives key "file" and value "a b.txt".
        if (space == std::string::npos || space == 0) return std::nullopt;
        lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    // A record with only its format line gives an empty list, not nullopt.
    return lines;
}

// Reads the single-valued keys of `lines` into `values` (in that order of
// keys, each exactly once) and hands every other line to `repeated`, which
// refuses what it does not know.
template <typename Repeated>
bool ReadKeys(const Lines& lines, std::vector<std::pair<const char*, std::wstring*>> values, Repeated repeated) {
    std::vector<bool> seen(values.size(), false);
    for (const auto& [key, value] : lines) {
        bool single = false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (key != values[i].first) continue;
            // A single key that appears twice refuses the whole record rather than keeping either
            // value.
            if (seen[i]) return false;
            seen[i] = true;
            *values[i].second = Widen(value);
            single = true;
        }
        // Only keys that are not single reach repeated, and its false refuses the record.
        if (!single && !repeated(key, value)) return false;
    }
    // Each single key must appear; the order of the lines is not checked.
    for (bool s : seen)
        if (!s) return false;
    return true;
}

// Used for records made of single keys only: any other key refuses them.
bool NoRepeated(const std::string&, const std::string&) { return false; }

// Writes exactly the shape SplitRecord splits: key, one space, value, CRLF.
std::string Line(const char* key, const std::wstring& value) { return std::string(key) + " " + Narrow(value) + "\r\n"; }

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
    long long parsed = 0;
    // The writer writes no leading zero.
    if (text.size() > 10 || (text.size() > 1 && text[0] == '0') || !ParseDecimal(text, parsed) || static_cast<unsigned long long>(parsed) > max) return false;
    value = static_cast<unsigned long long>(parsed);
    return true;
}

bool IsHolder(const ProgramHolder& holder) {
    // The user may be empty, the program may not.
    return IsName(holder.program) && (holder.user.empty() || IsName(holder.user)) &&
           holder.program.find(L'\t') == std::wstring::npos;
}

std::string HolderValue(const ProgramHolder& holder) {
    // Process 412 in session 1, user u, program p.exe gives "412 1 u\tp.exe"; the user may hold
    // spaces, since ParseHolder reads it up to the tab.
    return std::to_string(holder.processId) + " " + std::to_string(holder.session) + " " + Narrow(holder.user) +
           "\t" + Narrow(holder.program);
}

std::optional<ProgramHolder> ParseHolder(const std::string& value) {
    const std::size_t first = value.find(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = value.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::size_t tab = value.find('\t', second + 1);
    // The first two spaces end the numbers, and the user runs up to the only tab; a second tab
    // refuses the holder.
    if (tab == std::string::npos || value.find('\t', tab + 1) != std::string::npos) return std::nullopt;
    unsigned long long pid = 0, session = 0;
    // Both numbers must fit a DWORD, so the casts below lose nothing.
    if (!ParseNumber(value.substr(0, first), 0xFFFFFFFFull, pid) ||
        !ParseNumber(value.substr(first + 1, second - first - 1), 0xFFFFFFFFull, session))
        return std::nullopt;
    ProgramHolder holder;
    holder.processId = static_cast<DWORD>(pid);
    holder.session = static_cast<DWORD>(session);
    holder.user = Widen(value.substr(second + 1, tab - second - 1));
    holder.program = Widen(value.substr(tab + 1));
    // A holder is checked again after parsing, so what is read passes the same checks AnswerText
    // applies.
    if (!IsHolder(holder)) return std::nullopt;
    return holder;
}

// Whatever keeps a file from being read is its absence to these readers.
template <typename Parse>
auto ReadRecordFile(const std::wstring& path, std::size_t limit, Parse parse) -> decltype(parse(std::string())) {
    // Only RuntimeError is turned into absence; any other exception reaches the caller.
    try {
        const std::optional<std::string> text = ReadSmallFile(path, limit);
        if (!text) return std::nullopt;
        return parse(*text);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

}  // namespace

std::wstring WorkstationsFolder(const std::wstring& morvaFolder) {
    return FileSystem().BuildPath(morvaFolder, kWorkstationsFolderName);
}

std::optional<std::wstring> CompanionFileStem(const std::wstring& workstation, const std::wstring& user) {
    if (!IsName(workstation) || !IsName(user)) return std::nullopt;
    auto encode = [](const std::wstring& name) {
        static const wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring out;
        // Names are lower-cased first, so names that differ only in case share one stem; ASCII
        // letters, digits, - and _ stay as they are, and every other UTF-16 unit becomes % and
        // four lowercase hex digits: "PC 1" gives "pc%00201".
        for (wchar_t c : Lower(name)) {
            if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_') {
                out += c;
                continue;
            }
            out += L'%';
            // Shifts of 12, 8, 4 and 0 take the unit's four nibbles, highest first.
            for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 15];
        }
        return out;
    };
    // An @ inside a name is always escaped, so the one bare @ separates workstation from user.
    std::wstring stem = encode(workstation) + L"@" + encode(user);
    if (stem.size() > kMaxStemLength) return std::nullopt;
    return stem;
}

std::wstring ExchangeName(const std::wstring& name) {
    // The name is cut to kMaxNameLength UTF-16 units; unlike IsName, this repairs a name instead
    // of refusing it.
    std::wstring safe = name.substr(0, kMaxNameLength);
    // Never half a character cut off.
    if (safe.size() < name.size() && !safe.empty() && safe.back() >= 0xd800 && safe.back() <= 0xdbff) safe.pop_back();
    std::replace_if(safe.begin(), safe.end(), IsRefusedInName, L'?');
    // Refused characters become '?' and an empty name becomes "?", so the result passes IsName.
    return safe.empty() ? L"?" : safe;
}

bool IsExchangeId(const std::wstring& text) {
    // Exactly 32 lowercase hex digits; uppercase is refused.
    if (text.size() != 32) return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

bool IsRelativeProductPath(const std::wstring& path) {
    // Only paths inside the product folder pass: no drive colon, wildcard, quote or forward slash,
    // and no leading or trailing backslash.
    if (path.empty() || path.size() > kMaxPathLength || HasControl(path)) return false;
    if (path.find_first_of(L":*?\"<>|/") != std::wstring::npos) return false;
    if (path.front() == L'\\' || path.back() == L'\\') return false;
    // The loop runs while start is at most the size, so the part after the last backslash is
    // checked too; "bin\\\\a.dll" has an empty part and "..\\x" climbs out, and both are refused.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        start = end + 1;
    }
    return true;
}

// ---- presence ----------------------------------------------------------------------------

std::string PresenceText(const Presence& presence) {
    // These are the checks ParsePresence makes after reading.
    if (!CompanionFileStem(presence.workstation, presence.user) || !IsExchangeId(presence.instance))
        Refuse(L"presenza");
    return "sorvane presenza 1\r\n" + Line("postazione", presence.workstation) + Line("utente", presence.user) +
           Line("istanza", presence.instance);
}

std::optional<Presence> ParsePresence(const std::string& text) {
    // Presence files have their own limit, kMaxPresenceBytes, not the exchange limit.
    const auto lines = SplitRecord(text, "sorvane presenza 1", kMaxPresenceBytes);
    if (!lines) return std::nullopt;
    Presence presence;
    // With NoRepeated, any key other than the three refuses the presence.
    if (!ReadKeys(*lines, {{"postazione", &presence.workstation}, {"utente", &presence.user},
                           {"istanza", &presence.instance}},
                  NoRepeated) ||
        !CompanionFileStem(presence.workstation, presence.user) || !IsExchangeId(presence.instance))
        return std::nullopt;
    return presence;
}

// ---- question ----------------------------------------------------------------------------

std::string QuestionText(const Question& question) {
    // The file count is checked first; the byte limit can only be checked once the whole text is
    // built.
    if (!IsExchangeId(question.id) || question.files.size() > kMaxQuestionFiles) Refuse(L"domanda");
    std::string text = "sorvane domanda 1\r\n" + Line("domanda", question.id);
    for (const std::wstring& file : question.files) {
        if (!IsRelativeProductPath(file)) Refuse(L"domanda");
        text += Line("file", file);
    }
    if (text.size() > kMaxExchangeBytes) Refuse(L"domanda");
    return text;
}

std::optional<Question> ParseQuestion(const std::string& text) {
    const auto lines = SplitRecord(text, "sorvane domanda 1", kMaxExchangeBytes);
    if (!lines) return std::nullopt;
    Question question;
    const bool read = ReadKeys(*lines, {{"domanda", &question.id}}, [&](const std::string& key, const std::string& value) {
        // A file line past kMaxQuestionFiles refuses the whole question rather than being dropped,
        // and each path must pass IsRelativeProductPath.
        if (key != "file" || question.files.size() == kMaxQuestionFiles) return false;
        question.files.push_back(Widen(value));
        return IsRelativeProductPath(question.files.back());
    });
    // The id is the only single key, and it must be an exchange id.
    if (!read || !IsExchangeId(question.id)) return std::nullopt;
    return question;
}

// ---- answer ------------------------------------------------------------------------------

std::string AnswerText(const Answer& answer) {
    const WorkstationHolders& from = answer.holders;
    if (!IsExchangeId(answer.question) || !CompanionFileStem(from.workstation, from.user) ||
        from.holders.size() > kMaxAnswerHolders)
        Refuse(L"risposta");
    std::string text = "sorvane risposta 1\r\n" + Line("domanda", answer.question) +
                       Line("postazione", from.workstation) + Line("utente", from.user);
    for (const ProgramHolder& holder : from.holders) {
        if (!IsHolder(holder)) Refuse(L"risposta");
        text += "programma " + HolderValue(holder) + "\r\n";
    }
    // The byte limit is checked on the finished text, so even a holder count within
    // kMaxAnswerHolders can be refused for long names.
    if (text.size() > kMaxExchangeBytes) Refuse(L"risposta");
    return text;
}

std::optional<Answer> ParseAnswer(const std::string& text) {
    const auto lines = SplitRecord(text, "sorvane risposta 1", kMaxExchangeBytes);
    if (!lines) return std::nullopt;
    Answer answer;
    WorkstationHolders& from = answer.holders;
    const bool read = ReadKeys(
        *lines, {{"domanda", &answer.question}, {"postazione", &from.workstation}, {"utente", &from.user}},
        [&](const std::string& key, const std::string& value) {
            // As with question files, a programma line past kMaxAnswerHolders, or one that
            // ParseHolder refuses, refuses the whole answer.
            if (key != "programma" || from.holders.size() == kMaxAnswerHolders) return false;
            std::optional<ProgramHolder> holder = ParseHolder(value);
            if (!holder) return false;
            from.holders.push_back(std::move(*holder));
            return true;
        });
    if (!read || !IsExchangeId(answer.question) || !CompanionFileStem(from.workstation, from.user))
        return std::nullopt;
    return answer;
}

// ---- close request -----------------------------------------------------------------------

std::string CloseRequestText(const CloseRequest& request) {
    // Minutes are checked here too, even though RequestClose clamps them.
    if (!IsExchangeId(request.id) || !IsExchangeId(request.token) || request.minutes > kMaxCloseMinutes ||
        !IsName(request.workstation) || !IsName(request.user))
        Refuse(L"chiusura");
    // The minutes line is built directly, as a number rather than a name.
    return "sorvane chiusura 2\r\n" + Line("richiesta", request.id) + Line("token", request.token) + "minuti " +
           std::to_string(request.minutes) + "\r\n" + Line("postazione", request.workstation) +
           Line("utente", request.user);
}

std::optional<CloseRequest> ParseCloseRequest(const std::string& text) {
    // Close requests are at format version 2, so a request headed by version 1 reads as absent.
    const auto lines = SplitRecord(text, "sorvane chiusura 2", kMaxExchangeBytes);
    if (!lines) return std::nullopt;
    CloseRequest request;
    std::wstring minutes;
    unsigned long long value = 0;
    if (!ReadKeys(*lines,
                  {{"richiesta", &request.id}, {"token", &request.token}, {"minuti", &minutes},
                   {"postazione", &request.workstation}, {"utente", &request.user}},
                  NoRepeated) ||
        !IsExchangeId(request.id) || !IsExchangeId(request.token) ||
        !ParseNumber(Narrow(minutes), kMaxCloseMinutes, value) || !IsName(request.workstation) ||
        !IsName(request.user))
        return std::nullopt;
    // The value is at most kMaxCloseMinutes, so the cast to unsigned loses nothing.
    request.minutes = static_cast<unsigned>(value);
    return request;
}

// ---- the files ---------------------------------------------------------------------------

std::optional<Presence> ReadPresence(const std::wstring& path) {
    // Each reader reads within the same limit its parser checks.
    return ReadRecordFile(path, kMaxPresenceBytes, ParsePresence);
}
std::optional<Question> ReadQuestion(const std::wstring& path) {
    return ReadRecordFile(path, kMaxExchangeBytes, ParseQuestion);
}
std::optional<Answer> ReadAnswer(const std::wstring& path) {
    return ReadRecordFile(path, kMaxExchangeBytes, ParseAnswer);
}
std::optional<CloseRequest> ReadCloseRequest(const std::wstring& path) {
    return ReadRecordFile(path, kMaxExchangeBytes, ParseCloseRequest);
}

// The text is built before WriteSmallFile is called, so a refused record throws before the file is
// touched.
void WritePresence(const std::wstring& path, const Presence& presence) { WriteSmallFile(path, PresenceText(presence)); }
void WriteQuestion(const std::wstring& path, const Question& question) { WriteSmallFile(path, QuestionText(question)); }
void WriteAnswer(const std::wstring& path, const Answer& answer) { WriteSmallFile(path, AnswerText(answer)); }
void WriteCloseRequest(const std::wstring& path, const CloseRequest& request) {
    WriteSmallFile(path, CloseRequestText(request));
}

}  // namespace sorvane
