// The few primitives the signed root and index need, all through Windows CNG
// (bcrypt.dll): SHA-256 (platform/Sha256.h, shared with the integration), and
// ECDSA over the NIST P-256 curve with SHA-256.
// Nothing here knows about packages or files on the FTP server; that is
// SignedText.h, Roots.h and Index.h.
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

#include "Sha256.h"

namespace sorvane {

using EcdsaSignature = std::array<std::uint8_t, 64>;  // r || s

struct PublicKey {
    std::array<std::uint8_t, 64> xy{};  // X || Y
    bool operator==(const PublicKey& other) const { return xy == other.xy; }
};

struct PrivateKey {
    std::array<std::uint8_t, 96> xyd{};  // X || Y || d
    PublicKey Public() const;
};

// A fresh key pair from the system's random source.
PrivateKey GenerateKeyPair();

// ECDSA P-256 over an already computed SHA-256 digest.
EcdsaSignature SignDigest(const PrivateKey& key, const Sha256& digest);
// True when `signature` is `key`'s over `digest`; false when it is not. A
// public key that is no point of the curve throws (CNG refuses to import it).
bool VerifyDigest(const PublicKey& key, const Sha256& digest, const EcdsaSignature& signature);

}  // namespace sorvane
