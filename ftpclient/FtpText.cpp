/*
 * Turns FTP server text into values and checks names in both directions, without touching a
 * socket. Listing lines go through ParseMlsdLine or ParseListLine, which split fields with
 * SplitFields and pass the name to FinishEntry. FinishEntry decodes it with DecodeName and keeps
 * the raw bytes for later requests. Replies are read by ParseReplyCode, and ReplyArgument gives
 * the text after the code. The SIZE and MDTM parsers build on both, and ReadFact sorts their
 * results into given, not given or malformed. EncodeName, SplitHost and IsSafeLocalName vet text
 * before it is sent or used as a local file name.
 */
#include "FtpText.h"

#include <windows.h>

#include <cwchar>
#include <utility>
#include <vector>

namespace sorvane {
namespace ftptext {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// The text after the first `count` fields separated by runs of blanks, with
// the fields themselves; the single blank that ends the last field is not part
// of the rest.
bool SplitFields(const std::string& line, size_t count, std::vector<std::string>& fields,
                 std::string& rest) {
    size_t pos = 0;
    fields.clear();
    // Each field ends at one blank, and pos stays on that blank so the next search skips the whole
    // run. Example: with count 2, "a  b c" gives fields "a" and "b" and rest "c". A line that runs
    // out before count fields, or ends right after the last one, gives false.
    while (fields.size() < count) {
        size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) return false;
        size_t end = line.find(' ', start);
        if (end == std::string::npos) return false;
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    rest = line.substr(pos + 1);
    return !rest.empty();
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Exactly count digits from pos, with no sign or blank; at the widths used here (at most 4) value
// cannot overflow.
bool ParseFixed(const std::string& text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Shared last step of both listing parsers. It writes rawName and name only on success, and leaves
// type and size to the caller. An empty result from DecodeName means the bytes could not be
// converted.
bool FinishEntry(const std::string& name, ListedEntry& entry) {
    if (name.empty() || IsDotEntry(name)) return false;
    std::wstring decoded = DecodeName(name);
    if (decoded.empty()) return false;
    entry.rawName = name;
    entry.name = std::move(decoded);
    return true;
}

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// word must be upper case, since only text is folded. The lengths must match too, so "COM" against
// "COM1" fails at the final check.
bool EqualsAsciiIgnoringCase(const std::wstring& text, const wchar_t* word) {
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= text.size() || UpperAscii(text[i]) != word[i]) return false;
    return i == text.size();
}

bool IsReservedDeviceName(const std::wstring& name) {
    // Windows finds the device in the part before the first dot, blanks
    // before that dot ignored: "con.zip" and "CON .txt" open the console.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                              L"CONOUT$"};
    for (const wchar_t* device : kDevices)
        if (EqualsAsciiIgnoringCase(base, device)) return true;
    // Example: "lpt1.txt" gives base "lpt1", prefix LPT and digit 1, so true. "COM10" has five
    // characters and is not matched here.
    if (base.size() == 4 && (EqualsAsciiIgnoringCase(base.substr(0, 3), L"COM") ||
                             EqualsAsciiIgnoringCase(base.substr(0, 3), L"LPT"))) {
        wchar_t n = base[3];
        // Superscript digits count as well.
        return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
    }
    return false;
}

}  // namespace

bool ParseMlsdLine(const std::string& line, ListedEntry& entry) {
    size_t pos = 0;
    std::string type;
    long long size = -1;
    // Each fact ends at a ';', and the loop stops when that ';' is followed by a blank. A fact
    // without '=' is skipped and a later duplicate overwrites an earlier one. Example:
    // "type=file;size=12; a b" reads two facts, stops with pos on the blank at index 18, and gives
    // the name "a b".
    for (;;) {
        size_t end = line.find(';', pos);
        if (end == std::string::npos) return false;
        std::string fact = line.substr(pos, end - pos);
        size_t equals = fact.find('=');
        if (equals != std::string::npos) {
            std::string key = Lower(fact.substr(0, equals));
            std::string value = fact.substr(equals + 1);
            if (key == "type") type = Lower(value);
            // A size that does not parse becomes -1 rather than failing the line.
            if (key == "size" && !ParseDecimal(value, size)) size = -1;
        }
        pos = end + 1;
        if (pos < line.size() && line[pos] == ' ') break;
    }
    // cdir and pdir name the listed folder itself and its parent, so they are not entries.
    if (type == "cdir" || type == "pdir") return false;
    if (!FinishEntry(line.substr(pos + 1), entry)) return false;
    // RFC 3659 leaves links to the servers' own facts: proftpd's
    // "OS.unix=symlink", pure-ftpd's "OS.unix=slink:<target>".
    const bool link = type == "os.unix=symlink" || type.rfind("os.unix=slink", 0) == 0;
    entry.type = type == "file" ? kFileEntry : type == "dir" ? kFolderEntry : link ? kLinkEntry : kOtherEntry;
    // Only files keep the size; a folder's or link's size fact is dropped.
    entry.size = entry.type == kFileEntry ? size : -1;
    return true;
}

bool ParseListLine(const std::string& line, ListedEntry& entry) {
    std::vector<std::string> fields;
    std::string name;
    if (line.empty()) return false;
    FtpEntryType type = kOtherEntry;
    long long size = -1;
    // A leading digit selects the Windows form (date, time, size or <DIR>, name). Anything else is
    // read as the Unix form, whose first character gives the kind.
    if (IsDigit(line[0])) {
        if (!SplitFields(line, 3, fields, name)) return false;
        // Windows columns are padded, so blanks before the name are dropped; the Unix branch keeps
        // them as part of the name.
        name.erase(0, name.find_first_not_of(' '));
        if (fields[2] == "<DIR>") {
            type = kFolderEntry;
        } else if (ParseDecimal(fields[2], size)) {
            type = kFileEntry;
        } else {
            return false;
        }
    } else {
        // Eight fields precede a Unix name: mode, links, owner, group, size, month, day, and time
        // or year. A "total" header has too few and fails here.
        if (!SplitFields(line, 8, fields, name)) return false;
        char kind = line[0];
        type = kind == '-' ? kFileEntry : kind == 'd' ? kFolderEntry : kind == 'l' ? kLinkEntry : kOtherEntry;
        if (kind == 'l') name = name.substr(0, name.find(" -> "));
        // A file with an unreadable size is still listed, with -1.
        if (type == kFileEntry && !ParseDecimal(fields[4], size)) size = -1;
    }
    if (!FinishEntry(name, entry)) return false;
    entry.type = type;
    entry.size = size;
    return true;
}

// Example: "150-Opening" gives 150 with continued true, and a bare "226" gives continued false.
// "2260" is rejected because its fourth character is a digit.
bool ParseReplyCode(const std::string& line, int& code, bool& continued) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    continued = line.size() > 3 && line[3] == '-';
    return true;
}

std::string ReplyArgument(const std::string& reply) {
    // Only the first line counts, its CR removed. substr(4) skips the code and its separator, so
    // "213 12\r\n" gives "12".
    std::string first = reply.substr(0, reply.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    return first.size() <= 3 ? std::string() : Trim(first.substr(4));
}

bool ParseEpsvPort(const std::string& reply, unsigned& port) {
    // The character after '(' is the delimiter, and it must appear three times before the digits,
    // which end at its next occurrence. Example: "(|||6446|)" gives 6446, while "(||6446|)" fails.
    size_t open = reply.find('(');
    if (open == std::string::npos || open + 4 >= reply.size()) return false;
    char d = reply[open + 1];
    if (reply[open + 2] != d || reply[open + 3] != d) return false;
    size_t end = reply.find(d, open + 4);
    long long value = 0;
    if (end == std::string::npos || !ParseDecimal(reply.substr(open + 4, end - open - 4), value))
        return false;
    if (value <= 0 || value > 65535) return false;
    port = static_cast<unsigned>(value);
    return true;
}

bool ParsePasvPort(const std::string& reply, unsigned& port) {
    // The search starts at index 4 so the reply code's digits are not read as the first number.
    size_t pos = reply.find_first_of("0123456789", 4);
    unsigned numbers[6];
    for (unsigned& number : numbers) {
        if (pos == std::string::npos || pos >= reply.size()) return false;
        size_t end = reply.find_first_not_of("0123456789", pos);
        long long value = 0;
        std::string digits = end == std::string::npos ? reply.substr(pos) : reply.substr(pos, end - pos);
        if (!ParseDecimal(digits, value) || value > 255) return false;
        number = static_cast<unsigned>(value);
        pos = end == std::string::npos ? end : end + 1;
    }
    // Only p1 and p2 make the port: "(10,0,0,1,25,46)" gives 25 * 256 + 46 = 6446. The address
    // numbers are only checked to be at most 255.
    unsigned value = numbers[4] * 256 + numbers[5];
    if (value == 0) return false;
    port = value;
    return true;
}

// Example: 257 "/a ""b""" gives /a "b". A quote that never closes gives false and leaves path
// untouched.
bool ParseQuotedPath(const std::string& reply, std::string& path) {
    size_t open = reply.find('"');
    if (open == std::string::npos) return false;
    std::string result;
    for (size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            result += reply[i];
        } else if (i + 1 < reply.size() && reply[i + 1] == '"') {
            result += '"';
            ++i;
        } else {
            path = result;
            return true;
        }
    }
    return false;
}

bool ParseSizeReply(const std::string& reply, long long& size) {
    int code = 0;
    bool continued = false;
    // A continued 213 is refused, since only its first line's argument would be read.
    if (!ParseReplyCode(reply, code, continued) || code != 213 || continued) return false;
    return ParseDecimal(ReplyArgument(reply), size);
}

bool ParseMdtmReply(const std::string& reply, FileStamp& stamp) {
    int code = 0;
    bool continued = false;
    if (!ParseReplyCode(reply, code, continued) || code != 213 || continued) return false;
    const std::string text = ReplyArgument(reply);
    FileStamp s;
    if (text.size() < 14 || !ParseFixed(text, 0, 4, s.year) || !ParseFixed(text, 4, 2, s.month) ||
        !ParseFixed(text, 6, 2, s.day) || !ParseFixed(text, 8, 2, s.hour) ||
        !ParseFixed(text, 10, 2, s.minute) || !ParseFixed(text, 12, 2, s.second))
        return false;
    if (text.size() > 14) {
        // A fraction of a second, any number of digits; milliseconds kept.
        if (text[14] != '.' || text.size() == 15) return false;
        // Fraction digits weigh 100, 10, 1, then 0, so ".5" gives 500 ms and ".123456" gives 123.
        int scale = 100;
        for (size_t i = 15; i < text.size(); ++i) {
            if (!IsDigit(text[i])) return false;
            s.millisecond += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // February allows 29 in any year and second allows 60; the year is not checked.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > kDays[s.month - 1] || s.hour > 23 ||
        s.minute > 59 || s.second > 60)
        return false;
    // stamp is written only after every check passes.
    stamp = s;
    return true;
}

namespace {

// NotGiven for any reply but 213, Malformed for one without a code; else
// what `parsed` says of the 213.
FactReply ReadFact(const std::string& reply, bool parsed) {
    int code = 0;
    bool continued = false;
    if (!ParseReplyCode(reply, code, continued)) return FactReply::Malformed;
    if (code != 213) return FactReply::NotGiven;
    // A 213 the parser refused, such as "213-..." or "213 abc", is Malformed.
    return parsed ? FactReply::Given : FactReply::Malformed;
}

}  // namespace

FactReply ReadSizeReply(const std::string& reply, long long& size) {
    return ReadFact(reply, ParseSizeReply(reply, size));
}

FactReply ReadMdtmReply(const std::string& reply, FileStamp& stamp) {
    return ReadFact(reply, ParseMdtmReply(reply, stamp));
}

bool SplitHost(const std::wstring& text, std::wstring& host, std::wstring& port) {
    std::wstring h, p = L"21";
    if (!text.empty() && text[0] == L'[') {
        size_t close = text.find(L']');
        if (close == std::wstring::npos) return false;
        h = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != L':') return false;
            p = text.substr(close + 2);
        }
    } else {
        size_t colon = text.find(L':');
        // One colon splits host and port; with two or more the text is a bare IPv6 address and
        // keeps port 21. Example: "host:2121" gives "2121", and "::1" gives "21".
        if (colon != std::wstring::npos && text.find(L':', colon + 1) == std::wstring::npos) {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
        } else {
            h = text;
        }
    }
    std::string digits;
    // The port text itself is returned, not its number, so "0021" stays "0021".
    for (wchar_t c : p) {
        if (c < L'0' || c > L'9') return false;
        digits += static_cast<char>(c);
    }
    long long number = 0;
    if (h.empty() || !ParseDecimal(digits, number) || number <= 0 || number > 65535) return false;
    host = h;
    port = p;
    return true;
}

bool EncodeName(const std::wstring& name, std::string& bytes) {
    for (wchar_t c : name)
        if (c == L'\r' || c == L'\n' || c == L'\0') return false;
    bytes.clear();
    if (name.empty()) return true;
    const int size = static_cast<int>(name.size());
    // The first call measures the UTF-8 length; the second fills a string of exactly that size.
    int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    bytes.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), size, &bytes[0], n, nullptr, nullptr);
    return true;
}

std::wstring DecodeName(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    // Strict UTF-8 is tried first, and any invalid sequence makes the measure fail and switches to
    // the ANSI code page without the flag. Empty input or a failed conversion returns an empty
    // string.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    UINT codePage = n > 0 ? CP_UTF8 : CP_ACP;
    DWORD flags = n > 0 ? MB_ERR_INVALID_CHARS : 0;
    n = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, &text[0], n);
    return text;
}

bool IsSafeLocalName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // Windows drops a trailing dot or blank, so "a." would open "a".
    if (name.back() == L'.' || name.back() == L' ') return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::wcschr(L"<>:\"/\\|?*", c)) return false;
    }
    return !IsReservedDeviceName(name);
}

}  // namespace ftptext
}  // namespace sorvane
