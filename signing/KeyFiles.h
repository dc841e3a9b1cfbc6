// The key files of the vendor's keys: the root keys and the index keys
// (Roots.h, Index.h), as sorvane-sign writes them. The program itself reads
// none: it carries its first root, with the keys in it, compiled in.
//
// Text, two lines, each ended by LF (CRLF is read too), hexadecimal digits in
// either case (written in lower case):
//   public key:   "sorvane-package-public-key-v1 ecdsa-p256"
//                 128 hex digits: X then Y, the point's coordinates, each 32
//                 bytes big-endian
//   private key:  "sorvane-package-private-key-v1 ecdsa-p256"
//                 192 hex digits: X, Y, then the secret scalar d
// Nothing else in the file. The headers keep the name of the first kind of
// key the format was made for, so the key files already made stay readable.
#pragma once

#include <optional>
#include <string>

#include "Crypto.h"

namespace sorvane {

constexpr char kPublicKeyHeader[] = "sorvane-package-public-key-v1 ecdsa-p256";
constexpr char kPrivateKeyHeader[] = "sorvane-package-private-key-v1 ecdsa-p256";

std::string FormatPublicKey(const PublicKey& key);
std::string FormatPrivateKey(const PrivateKey& key);
std::optional<PublicKey> ParsePublicKey(const std::string& text);
std::optional<PrivateKey> ParsePrivateKey(const std::string& text);

// Reads a private key file; RuntimeError when it cannot be read or is no
// private key file (number ERROR_INVALID_DATA, the path in the description).
PrivateKey ReadPrivateKeyFile(const std::wstring& path);
// Written whole or not at all (a temporary file renamed over the target).
void WriteKeyFile(const std::wstring& path, const std::string& text);

}  // namespace sorvane
