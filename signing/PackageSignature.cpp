/*
 * Builds, signs and checks the statement that binds an update package's name, publication time,
 * length and SHA-256, and reads and writes the key files and time texts around it. SignPackage
 * hashes the package while holding it open, encodes the statement with EncodeStatement, and writes
 * the statement plus the signature as the .sig. CheckPackageSignature goes the other way. It opens
 * the package, decodes the .sig with DecodeSignatureFile and verifies the signature over the exact
 * statement bytes. It then compares name, length, hash and publication time in that order,
 * stopping at the first disagreement, and only an accepted check keeps the package handle open for
 * the caller.
 */
#include "PackageSignature.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// ---- bytes and text -------------------------------------------------------------

void AppendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    // Writes the low `bytes` bytes of value, most significant first: 0x0102 with bytes 2 gives
    // 0x01 then 0x02, and any higher bits are dropped.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The reverse of AppendBigEndian: folds `count` bytes starting at offset into one number, first
// byte highest; the caller must make sure offset + count lies inside bytes, as no bound is checked
// here.
std::uint64_t ReadBigEndian(const std::string& bytes, std::size_t offset, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

// Two lower-case digits per byte, high nibble first: 0xA7 becomes "a7", so the text is always
// twice size long.
std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// Value of one hexadecimal digit in either case, or -1 for any other character, which Unhex treats
// as failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills exactly size bytes from exactly 2*size digits, so "A7" gives 10*16+7 = 167. A wrong length
// or any non-hex digit returns false, possibly after part of out is already written.
bool Unhex(const std::string& text, std::uint8_t* out, std::size_t size) {
    if (text.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

// Exactly two lines, each ended by LF or CRLF (the last may lack its end).
bool SplitKeyFile(const std::string& text, std::string& header, std::string& body) {
    // Splits on LF and drops one CR before it. "h\nb\n" gives two lines because the loop stops
    // once start reaches the end, while "h\nb\n\n" gives a third, empty line and is refused.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.size() != 2) return false;
    header = lines[0];
    body = lines[1];
    return true;
}

// With MB_ERR_INVALID_CHARS, MultiByteToWideChar returns 0 for any invalid sequence; the only
// caller passes a name of at least one byte, so 0 never means merely empty input.
bool IsValidUtf8(const std::string& text) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// ---- files ----------------------------------------------------------------------------

[[noreturn]] void ThrowInvalidData(const std::wstring& what) {
    // Error number and system text of ERROR_INVALID_DATA with `what` appended, used when a file
    // was read but its content is not acceptable.
    throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + what);
}

std::string ReadKeyFileText(const std::wstring& path) {
    // A key file is two short lines; anything much larger is not one.
    std::optional<std::string> text = ReadSmallFile(path, 1024);
    // An empty result from ReadSmallFile is reported as ERROR_FILE_NOT_FOUND against the path.
    if (!text) ThrowError(ERROR_FILE_NOT_FOUND, path);
    return *text;
}

UniqueFile OpenPackageNoWriteSharing(const std::wstring& path) {
    // FILE_SHARE_READ alone lets other readers in but makes any later open for writing or deleting
    // fail while this handle lives, so the content cannot change between hashing and use.
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(path);
    return file;
}

}  // namespace

// No check of the path's form: "a.zip" gives "a.zip.sig".
std::wstring SignaturePathFor(const std::wstring& packagePath) { return packagePath + L".sig"; }

// ---- the statement and the .sig ----------------------------------------------

std::string EncodeStatement(const Statement& statement) {
    // Checks come first, so a statement is never written that DecodeSignatureFile would refuse:
    // the name must be 1..kMaxSignedNameBytes long to fit its two-byte length field, and negative
    // values would turn into huge unsigned ones.
    if (statement.nameUtf8.empty() || statement.nameUtf8.size() > kMaxSignedNameBytes)
        throw std::invalid_argument("package name of unsuitable length");
    if (statement.published < 0) throw std::invalid_argument("publication time before 1970");
    if (statement.packageLength < 0) throw std::invalid_argument("negative package length");
    // Tag, version (2 bytes), name length (2), name, time (8), length (8), hash; a 5-byte name
    // makes 15+2+2+5+8+8+32 = 72 bytes.
    std::string out(kStatementTag, kStatementTagBytes);
    AppendBigEndian(out, kStatementVersion, 2);
    AppendBigEndian(out, statement.nameUtf8.size(), 2);
    out += statement.nameUtf8;
    AppendBigEndian(out, static_cast<std::uint64_t>(statement.published), 8);
    AppendBigEndian(out, static_cast<std::uint64_t>(statement.packageLength), 8);
    out.append(reinterpret_cast<const char*>(statement.packageHash.data()), statement.packageHash.size());
    return out;
}

std::optional<SignatureFile> DecodeSignatureFile(const std::string& bytes) {
    // Everything but the name: 17 header bytes, 2 for the name length, 8 + 8 for time and length,
    // 32 for the hash and 64 for the signature, 131 in all.
    constexpr std::size_t fixed = kStatementHeaderBytes + 2 + 8 + 8 + 32 + 64;
    // At least 132 bytes, so the reads of the fixed fields below stay inside the buffer before the
    // name's length is even known.
    if (bytes.size() < fixed + 1 || bytes.size() > kMaxSignatureFileBytes) return std::nullopt;
    if (bytes.compare(0, kStatementTagBytes, kStatementTag) != 0) return std::nullopt;
    if (ReadBigEndian(bytes, kStatementTagBytes, 2) != kStatementVersion) return std::nullopt;
    std::size_t at = kStatementHeaderBytes;
    const std::size_t nameBytes = static_cast<std::size_t>(ReadBigEndian(bytes, at, 2));
    at += 2;
    // The total must match the stated name length exactly, e.g. a five-byte name needs exactly 136
    // bytes; nothing before or after is tolerated.
    if (nameBytes == 0 || nameBytes > kMaxSignedNameBytes || bytes.size() != fixed + nameBytes)
        return std::nullopt;

    SignatureFile sig;
    sig.statement.nameUtf8 = bytes.substr(at, nameBytes);
    at += nameBytes;
    // Checked only after the size test, so the substring is known to be complete.
    if (!IsValidUtf8(sig.statement.nameUtf8)) return std::nullopt;
    const std::uint64_t published = ReadBigEndian(bytes, at, 8);
    at += 8;
    // A value with the top bit set would turn negative as int64, so it is refused rather than
    // cast.
    if (published > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    sig.statement.published = static_cast<PublicationTime>(published);
    const std::uint64_t length = ReadBigEndian(bytes, at, 8);
    at += 8;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    sig.statement.packageLength = static_cast<std::int64_t>(length);
    std::memcpy(sig.statement.packageHash.data(), bytes.data() + at, 32);
    at += 32;
    // Keeps the 67+N bytes exactly as received, so the signature is verified over what was signed
    // rather than over a re-encoding.
    sig.statementBytes = bytes.substr(0, at);
    // The remaining 64 bytes are the signature, r then s.
    std::memcpy(sig.signature.data(), bytes.data() + at, 64);
    return sig;
}

// ---- key files -----------------------------------------------------------------

std::string FormatPublicKey(const PublicKey& key) {
    // Header line, then the key bytes in lower-case hex, each ended by LF: the form ParsePublicKey
    // reads back.
    return std::string(kPublicKeyHeader) + "\n" + Hex(key.xy.data(), key.xy.size()) + "\n";
}

std::string FormatPrivateKey(const PrivateKey& key) {
    return std::string(kPrivateKeyHeader) + "\n" + Hex(key.xyd.data(), key.xyd.size()) + "\n";
}

std::optional<PublicKey> ParsePublicKey(const std::string& text) {
    std::string header, body;
    PublicKey key;
    // A wrong line count, a wrong header, or a body of the wrong length or with a non-hex digit
    // all give an empty result.
    if (!SplitKeyFile(text, header, body) || header != kPublicKeyHeader ||
        !Unhex(body, key.xy.data(), key.xy.size()))
        return std::nullopt;
    return key;
}

std::optional<PrivateKey> ParsePrivateKey(const std::string& text) {
    std::string header, body;
    // The same checks as ParsePublicKey, against the private header and the longer body.
    PrivateKey key;
    if (!SplitKeyFile(text, header, body) || header != kPrivateKeyHeader ||
        !Unhex(body, key.xyd.data(), key.xyd.size()))
        return std::nullopt;
    return key;
}

PrivateKey ReadPrivateKeyFile(const std::wstring& path) {
    std::string text = ReadKeyFileText(path);
    std::optional<PrivateKey> key = ParsePrivateKey(text);
    // Wipes the text copy of the secret before anything else can happen, including the throw
    // below; the parsed key leaves only in the return value.
    SecureZeroMemory(&text[0], text.size());
    if (!key) ThrowInvalidData(path);
    return *key;
}

void WriteKeyFile(const std::wstring& path, const std::string& text) {
    WriteSmallFile(path, text, FILE_ATTRIBUTE_NORMAL);
}

// ---- signing -----------------------------------------------------------------------

void SignPackage(const PrivateKey& key, const std::wstring& packagePath, const std::wstring& name,
                 PublicationTime published) {
    Statement statement;
    // EncodeStatement later refuses the converted name when it is empty or longer than
    // kMaxSignedNameBytes.
    statement.nameUtf8 = Narrow(name);
    statement.published = published;
    {
        // The inner block closes the package once its length and hash are taken, both under the
        // same handle without write sharing, so they describe one content; the .sig is written
        // only after the package is closed.
        UniqueFile package = OpenPackageNoWriteSharing(packagePath);
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(package.get(), &length)) ThrowLastError(packagePath);
        statement.packageLength = length.QuadPart;
        statement.packageHash = HashOpenFile(package.get());
    }
    const std::string bytes = EncodeStatement(statement);
    // The signature covers the SHA-256 of the encoded bytes, the same digest CheckPackageSignature
    // recomputes from statementBytes.
    const EcdsaSignature signature = SignDigest(key, HashBytes(bytes));
    // Statement bytes followed by the 64 signature bytes: one .sig of 131+N bytes.
    WriteSmallFile(SignaturePathFor(packagePath),
                   bytes + std::string(reinterpret_cast<const char*>(signature.data()), signature.size()),
                   FILE_ATTRIBUTE_NORMAL);
}

// The division truncates sub-second ticks: 116444736000000000 ticks give 11644473600 s, which is
// 0, the first second of 1970.
PublicationTime CurrentPublicationTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    return static_cast<PublicationTime>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

// ---- the accepted publication times ------------------------------------------------

bool IsPublishedTooFarAhead(PublicationTime published, PublicationTime now) {
    // Past the year-9999 limit is refused whatever the clock says. Below it, subtracting the
    // leeway cannot overflow, and times at or below 0 are never too far ahead; with now 1000000,
    // 1086401 is refused and 1086400 is accepted.
    if (published > kLastPublicationTime) return true;
    // Written so that no clock's value can overflow it.
    return published > 0 && published - kPublicationLeeway > now;
}

std::optional<PublicationTime> ParsePublicationSeconds(const std::string& text) {
    // No more digits than kLastPublicationTime has, leading zeros included.
    long long value = 0;
    // 12 is the digit count of 253402300799. The size check runs first, so ParseDecimal never sees
    // a longer text; its failure or a larger value both give empty.
    if (text.size() > 12 || !ParseDecimal(text, value) || value > kLastPublicationTime) return std::nullopt;
    return value;
}

// ---- checking ----------------------------------------------------------------------

SignatureCheck CheckPackageSignature(const std::wstring& packagePath, const std::wstring& sigPath,
                                     const std::wstring& listedName, const PublicKey& key) {
    SignatureCheck check;
    // Opened first and held: what is hashed is what the archiver will read.
    UniqueFile package = OpenPackageNoWriteSharing(packagePath);

    // Read with the package already held and bounded by the largest valid .sig; an empty result is
    // reported as Missing.
    std::optional<std::string> sigBytes = ReadSmallFile(sigPath, kMaxSignatureFileBytes);
    if (!sigBytes) {
        check.status = SignatureStatus::Missing;
        check.detail = L"nessun file " + sigPath;
        return check;
    }
    // Malformed covers every layout failure; the detail gives the size read, e.g. 120 bytes, which
    // is below the 132 minimum.
    std::optional<SignatureFile> sig = DecodeSignatureFile(*sigBytes);
    if (!sig) {
        check.status = SignatureStatus::Malformed;
        check.detail = L"il file " + sigPath + L" (" + std::to_wstring(sigBytes->size()) +
                       L" byte) non ha la forma di una firma";
        return check;
    }
    // Nothing in the statement is believed before the signature over it is.
    if (!VerifyDigest(key, HashBytes(sig->statementBytes), sig->signature)) {
        check.status = SignatureStatus::WrongSignature;
        check.detail = L"la firma non \u00E8 stata fatta con la chiave di questo programma";
        return check;
    }
    // From here on the statement is authentic, so its time and name are copied into the check even
    // for the refusals that follow.
    check.published = sig->statement.published;
    check.signedName = Widen(sig->statement.nameUtf8);
    // A mismatched name gets its own status, OtherName, rather than WrongSignature, because the
    // signature itself is genuine.
    if (!NamesEqualIgnoringCase(check.signedName, listedName)) {
        check.status = SignatureStatus::OtherName;
        check.detail = L"firmato come " + check.signedName + L", ricevuto come " + listedName;
        return check;
    }
    LARGE_INTEGER length{};
    // Length before hash: a file of the wrong size is refused without being read through.
    if (!GetFileSizeEx(package.get(), &length)) ThrowLastError(packagePath);
    if (length.QuadPart != sig->statement.packageLength) {
        check.status = SignatureStatus::WrongSignature;
        check.detail = L"il pacchetto ha " + std::to_wstring(length.QuadPart) + L" byte, la firma ne indica " +
                       std::to_wstring(sig->statement.packageLength);
        return check;
    }
    // Hashed through the handle held since the start, so the content matched is the content the
    // caller keeps reading.
    const Sha256 digest = HashOpenFile(package.get());
    if (digest != sig->statement.packageHash) {
        check.status = SignatureStatus::WrongSignature;
        check.detail = L"SHA-256 del pacchetto " + Widen(HexOf(digest)) + L", firmato " +
                       Widen(HexOf(sig->statement.packageHash));
        return check;
    }
    // The time is judged last and against this moment; checkedAt is kept so the messages can show
    // both clocks.
    check.checkedAt = CurrentPublicationTime();
    if (IsPublishedTooFarAhead(check.published, check.checkedAt)) {
        check.status = SignatureStatus::TooFarAhead;
        check.detail = L"pubblicato il " + FormatOperatorTime(check.published) + L", orologio del computer " +
                       FormatOperatorTime(check.checkedAt);
        return check;
    }
    // Only here does the handle move into the check; every earlier return lets the local package
    // close.
    check.status = SignatureStatus::Ok;
    check.packageHash = sig->statement.packageHash;
    check.package = std::move(package);
    return check;
}

std::optional<Statement> VerifiedStatement(const std::string& sigBytes, const PublicKey& key) {
    std::optional<SignatureFile> sig = DecodeSignatureFile(sigBytes);
    if (!sig || !VerifyDigest(key, HashBytes(sig->statementBytes), sig->signature)) return std::nullopt;
    return sig->statement;
}

std::optional<std::int64_t> SignedPackageLength(const std::wstring& sigPath, const PublicKey& key) {
    std::optional<std::string> bytes = ReadSmallFile(sigPath, kMaxSignatureFileBytes);
    if (!bytes) return std::nullopt;
    const std::optional<Statement> statement = VerifiedStatement(*bytes, key);
    if (!statement) return std::nullopt;
    return statement->packageLength;
}

std::wstring RefusalMessage(const SignatureCheck& check) {
    const std::wstring notInstalled = L": l'aggiornamento non viene installato";
    // Each status has its own text; Ok gives empty, and only OtherName and TooFarAhead take values
    // from the check.
    switch (check.status) {
        case SignatureStatus::Ok:
            return L"";
        case SignatureStatus::Missing:
            return L"Firma del File di Aggiornamento non trovata" + notInstalled;
        case SignatureStatus::Malformed:
            return L"Firma del File di Aggiornamento danneggiata o incompleta" + notInstalled;
        case SignatureStatus::WrongSignature:
            return L"Firma del File di Aggiornamento non valida: il file non \u00E8 quello "
                   L"pubblicato da Karvel" + notInstalled;
        case SignatureStatus::OtherName:
            return L"La firma \u00E8 di un altro File di Aggiornamento (" + check.signedName + L")" +
                   notInstalled;
        case SignatureStatus::TooFarAhead:
            return L"Data di pubblicazione del File di Aggiornamento (" +
                   FormatOperatorTime(check.published) +
                   L") pi\u00F9 di un giorno avanti rispetto alla data di questo computer (" +
                   FormatOperatorTime(check.checkedAt) + L")" + notInstalled;
    }
    // Reached only for a status value outside the enumerators.
    return L"";
}

// ---- publication times in text ----------------------------------------------------

namespace {

// The last second a FILETIME can carry, in seconds since 1970.
constexpr PublicationTime kLastFileTimeSecond = 0x7FFFFFFFFFFFFFFFLL / 10000000LL - 11644473600LL;

bool ToSystemTime(PublicationTime time, SYSTEMTIME& out) {
    // Refuses negative times and those whose ticks since 1601 would pass INT64_MAX, which also
    // keeps the multiplication below from overflowing.
    if (time < 0 || time > kLastFileTimeSecond) return false;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = (static_cast<std::uint64_t>(time) + 11644473600ULL) * 10000000ULL;
    FILETIME file{ticks.LowPart, ticks.HighPart};
    return FileTimeToSystemTime(&file, &out) != FALSE;
}

// Pads 0..9 with one zero, so 7 becomes "07"; values from 10 up are left as they are.
std::wstring TwoDigits(int value) {
    return std::wstring(value < 10 ? L"0" : L"") + std::to_wstring(value);
}

}  // namespace

std::wstring FormatIsoTime(PublicationTime time) {
    SYSTEMTIME t{};
    // A time ToSystemTime refuses falls back to plain decimal seconds.
    if (!ToSystemTime(time, t)) return std::to_wstring(time);
    return std::to_wstring(t.wYear) + L"-" + TwoDigits(t.wMonth) + L"-" + TwoDigits(t.wDay) + L"T" +
           TwoDigits(t.wHour) + L":" + TwoDigits(t.wMinute) + L":" + TwoDigits(t.wSecond) + L"Z";
}

std::optional<PublicationTime> ParseIsoTime(const std::wstring& text) {
    // Exactly "YYYY-MM-DDThh:mm:ssZ", as FormatIsoTime writes it.
    static const wchar_t pattern[] = L"dddd-dd-ddTdd:dd:ddZ";
    // The pattern check also limits every field to digits, so number below never sees a sign or a
    // letter.
    if (text.size() != 20) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? (text[i] < L'0' || text[i] > L'9') : text[i] != pattern[i])
            return std::nullopt;
    }
    // Reads digits at fixed offsets; four digits reach at most 9999, which fits a WORD.
    auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - L'0');
        return static_cast<WORD>(value);
    };
    SYSTEMTIME t{};
    t.wYear = number(0, 4);
    t.wMonth = number(5, 2);
    t.wDay = number(8, 2);
    t.wHour = number(11, 2);
    t.wMinute = number(14, 2);
    t.wSecond = number(17, 2);
    FILETIME file{};
    // Years before 1970 are refused, so the result is never negative.
    if (t.wYear < 1970 || !SystemTimeToFileTime(&t, &file)) return std::nullopt;
    // SystemTimeToFileTime accepts some impossible dates on some systems; the
    // round trip refuses them everywhere.
    SYSTEMTIME back{};
    // A day that does not exist, such as 30 February, cannot come back unchanged, so the
    // comparison refuses it.
    if (!FileTimeToSystemTime(&file, &back) || back.wDay != t.wDay || back.wMonth != t.wMonth ||
        back.wHour != t.wHour || back.wMinute != t.wMinute || back.wSecond != t.wSecond)
        return std::nullopt;
    ULARGE_INTEGER ticks{};
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    // The same conversion as CurrentPublicationTime; parsed times are whole seconds, so nothing is
    // truncated.
    return static_cast<PublicationTime>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

std::wstring FormatOperatorTime(PublicationTime time) {
    SYSTEMTIME t{};
    // Day, month, then the four-digit year; like FormatIsoTime, this falls back to decimal seconds
    // for a time ToSystemTime refuses.
    if (!ToSystemTime(time, t)) return std::to_wstring(time);
    return TwoDigits(t.wDay) + L"/" + TwoDigits(t.wMonth) + L"/" + std::to_wstring(t.wYear) + L" " +
           TwoDigits(t.wHour) + L":" + TwoDigits(t.wMinute) + L":" + TwoDigits(t.wSecond) + L" UTC";
}

}  // namespace sorvane
