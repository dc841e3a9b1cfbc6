// The few primitives the package signature needs, all through Windows CNG
// (bcrypt.dll): SHA-256, and ECDSA over the NIST P-256 curve with SHA-256.
// Nothing here knows about packages or files on the FTP server; that is
// PackageSignature.h.
//
// Keys travel as raw big-endian coordinates, the form CNG's ECC key blobs
// carry: a public key is X||Y (64 bytes), a private key X||Y||d (96 bytes).
// A signature is r||s (64 bytes), the form BCryptSignHash produces; the DER
// form other tools write must be converted to it.
//
// A CNG call that fails for any reason other than a signature that does not
// verify throws RuntimeError carrying the NTSTATUS as its number.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace sorvane {

using Sha256 = std::array<std::uint8_t, 32>;
using EcdsaSignature = std::array<std::uint8_t, 64>;  // r || s

struct PublicKey {
    std::array<std::uint8_t, 64> xy{};  // X || Y
    bool operator==(const PublicKey& other) const { return xy == other.xy; }
};

struct PrivateKey {
    std::array<std::uint8_t, 96> xyd{};  // X || Y || d
    PublicKey Public() const;
};

// SHA-256 of bytes in memory.
Sha256 HashBytes(const void* data, std::size_t size);
inline Sha256 HashBytes(const std::string& bytes) { return HashBytes(bytes.data(), bytes.size()); }

// SHA-256 of an open file's whole content, read from its start in chunks of
// `chunkBytes`, so a package of any size costs the same memory. The handle
// needs read access; its file pointer ends at the end of the file. Throws
// RuntimeError when the file cannot be read.
constexpr DWORD kHashChunkBytes = 1u << 20;
Sha256 HashOpenFile(HANDLE file, DWORD chunkBytes = kHashChunkBytes);
// SHA-256 of a file's whole content, opened for reading while others may
// read it too. Throws RuntimeError when it cannot be opened or read.
Sha256 HashFile(const std::wstring& path);
// The digest as 64 lowercase hex digits.
std::string HexOf(const Sha256& digest);

// A fresh key pair from the system's random source.
PrivateKey GenerateKeyPair();

// ECDSA P-256 over an already computed SHA-256 digest.
EcdsaSignature SignDigest(const PrivateKey& key, const Sha256& digest);
// True when `signature` is `key`'s over `digest`; false when it is not. A
// public key that is no point of the curve throws (CNG refuses to import it).
bool VerifyDigest(const PublicKey& key, const Sha256& digest, const EcdsaSignature& signature);

// Throws RuntimeError for a failed CNG call: the number is the NTSTATUS, the
// description names the call, since the system's Win32 texts do not cover
// NTSTATUS values.
[[noreturn]] void ThrowNtStatus(long status, const std::wstring& call);

}  // namespace sorvane
