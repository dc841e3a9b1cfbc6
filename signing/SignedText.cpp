#include "SignedText.h"

#include <windows.h>

#include <set>

namespace sorvane {

namespace {

constexpr char kSignatureWord[] = "signature ";

bool IsValidUtf8(const std::string& text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

}  // namespace

std::string LowerHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

bool ParseLowerHex(const std::string& text, std::uint8_t* out, std::size_t size) {
    if (text.size() != 2 * size) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

std::string KeyFingerprint(const PublicKey& key) {
    const Sha256 digest = HashBytes(key.xy.data(), key.xy.size());
    return LowerHex(digest.data(), digest.size());
}

std::string KeyText(const PublicKey& key) { return LowerHex(key.xy.data(), key.xy.size()); }

std::optional<PublicKey> ParseKeyText(const std::string& text) {
    PublicKey key;
    if (!ParseLowerHex(text, key.xy.data(), key.xy.size())) return std::nullopt;
    return key;
}

std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max) {
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::string FormatSignatureLine(const SignatureLine& line) {
    return kSignatureWord + line.fingerprint + " " + LowerHex(line.signature.data(), line.signature.size());
}

std::optional<SignatureLine> ParseSignatureLine(const std::string& line) {
    const std::size_t word = sizeof kSignatureWord - 1;
    if (line.size() != word + 64 + 1 + 128 || line.compare(0, word, kSignatureWord) != 0 ||
        line[word + 64] != ' ')
        return std::nullopt;
    SignatureLine parsed;
    parsed.fingerprint = line.substr(word, 64);
    Sha256 check{};
    if (!ParseLowerHex(parsed.fingerprint, check.data(), check.size()) ||
        !ParseLowerHex(line.substr(word + 65), parsed.signature.data(), parsed.signature.size()))
        return std::nullopt;
    return parsed;
}

SignatureLine SignBody(const std::string& body, const PrivateKey& key) {
    return SignatureLine{KeyFingerprint(key.Public()), SignDigest(key, HashBytes(body))};
}

bool VerifyBody(const std::string& body, const PublicKey& key, const SignatureLine& line) {
    return line.fingerprint == KeyFingerprint(key) && VerifyDigest(key, HashBytes(body), line.signature);
}

std::optional<SignedText> SplitSignedText(const std::string& text, std::size_t maxSignatures) {
    if (!IsValidUtf8(text)) return std::nullopt;
    SignedText split;
    bool inBody = true;
    std::set<std::string> signers;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return std::nullopt;  // a last line without its CRLF
        const std::string line = text.substr(start, end - start);
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        start = end + 2;
        if (inBody) {
            split.bodyLines.push_back(line);
            if (line == kSignedLine) {
                inBody = false;
                split.body = text.substr(0, start);
            }
            continue;
        }
        std::optional<SignatureLine> signature = ParseSignatureLine(line);
        if (!signature || split.signatures.size() == maxSignatures ||
            !signers.insert(signature->fingerprint).second)
            return std::nullopt;
        split.signatures.push_back(*signature);
    }
    if (inBody) return std::nullopt;
    return split;
}

}  // namespace sorvane
