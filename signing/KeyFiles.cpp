#include "KeyFiles.h"

#include <windows.h>

#include <vector>

#include "Error.h"
#include "TextFile.h"

namespace sorvane {

namespace {

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

[[noreturn]] void ThrowInvalidData(const std::wstring& what) {
    throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + what);
}

std::string ReadKeyFileText(const std::wstring& path) {
    // A key file is two short lines; anything much larger is not one.
    std::optional<std::string> text = ReadSmallFile(path, 1024);
    if (!text) ThrowError(ERROR_FILE_NOT_FOUND, path);
    return *text;
}

}  // namespace

std::string FormatPublicKey(const PublicKey& key) {
    return std::string(kPublicKeyHeader) + "\n" + Hex(key.xy.data(), key.xy.size()) + "\n";
}

std::string FormatPrivateKey(const PrivateKey& key) {
    return std::string(kPrivateKeyHeader) + "\n" + Hex(key.xyd.data(), key.xyd.size()) + "\n";
}

std::optional<PublicKey> ParsePublicKey(const std::string& text) {
    std::string header, body;
    PublicKey key;
    if (!SplitKeyFile(text, header, body) || header != kPublicKeyHeader ||
        !Unhex(body, key.xy.data(), key.xy.size()))
        return std::nullopt;
    return key;
}

std::optional<PrivateKey> ParsePrivateKey(const std::string& text) {
    std::string header, body;
    PrivateKey key;
    if (!SplitKeyFile(text, header, body) || header != kPrivateKeyHeader ||
        !Unhex(body, key.xyd.data(), key.xyd.size()))
        return std::nullopt;
    return key;
}

PrivateKey ReadPrivateKeyFile(const std::wstring& path) {
    std::string text = ReadKeyFileText(path);
    std::optional<PrivateKey> key = ParsePrivateKey(text);
    SecureZeroMemory(&text[0], text.size());
    if (!key) ThrowInvalidData(path);
    return *key;
}

void WriteKeyFile(const std::wstring& path, const std::string& text) {
    WriteSmallFile(path, text, FILE_ATTRIBUTE_NORMAL);
}

}  // namespace sorvane
