// What the root (Roots.h) and the index (Index.h) share: a text of lines,
// each ended by CRLF, whose body is followed by signature lines. The body is
// every byte from the first line through the line "signed" and its CRLF; a
// signature is ECDSA P-256 (Crypto.h) over the SHA-256 of those bytes. The
// body's first line names the format ("sorvane root 1", "sorvane index 1"),
// so a signature over one kind of text never passes for the other.
//
// A signature line: "signature <key> <signature>", the key named by its
// fingerprint (64 lowercase hex digits: the SHA-256 of its X||Y), the
// signature r||s as 128 lowercase hex digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Crypto.h"

namespace sorvane {

// 64 lowercase hex digits naming a key: SHA-256 of its X||Y.
std::string KeyFingerprint(const PublicKey& key);

// Lowercase hex of bytes, and its strict reader (lowercase only, exactly
// 2*size digits).
std::string LowerHex(const std::uint8_t* data, std::size_t size);
bool ParseLowerHex(const std::string& text, std::uint8_t* out, std::size_t size);

// A public key on a line: 128 lowercase hex digits, X then Y.
std::string KeyText(const PublicKey& key);
std::optional<PublicKey> ParseKeyText(const std::string& text);

// A count as the writers write it: decimal digits, no leading zero (but "0"
// itself), at most `max`.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max);

struct SignatureLine {
    std::string fingerprint;
    EcdsaSignature signature{};
};

std::string FormatSignatureLine(const SignatureLine& line);  // without its CRLF
std::optional<SignatureLine> ParseSignatureLine(const std::string& line);

// The signature of `key` over a body.
SignatureLine SignBody(const std::string& body, const PrivateKey& key);
// True when `line` is `key`'s signature over the body.
bool VerifyBody(const std::string& body, const PublicKey& key, const SignatureLine& line);

constexpr char kSignedLine[] = "signed";

// A text split as the writers make it: the lines of the body (without their
// CRLF, "signed" last), the body's bytes, and the signature lines after it.
struct SignedText {
    std::vector<std::string> bodyLines;
    std::string body;
    std::vector<SignatureLine> signatures;
};

// Empty when the text is not made of CRLF-ended lines of UTF-8 without
// control characters, has no "signed" line, has more than `maxSignatures`
// signature lines after it or anything else there, or names one key twice.
std::optional<SignedText> SplitSignedText(const std::string& text, std::size_t maxSignatures);

}  // namespace sorvane
