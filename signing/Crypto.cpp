#include "Crypto.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Error.h"
#include "Handles.h"

namespace sorvane {

namespace {

// Not taken from ntstatus.h: including it beside windows.h redefines the
// handful of status codes winnt.h already has.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
// Reported when CNG hands back a key or signature of an unexpected size.
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

struct CloseAlgorithm {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct DestroyKey {
    void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, nullptr, CloseAlgorithm>;
using UniqueKey = UniqueHandle<BCRYPT_KEY_HANDLE, nullptr, DestroyKey>;

void Check(NTSTATUS status, const wchar_t* call) {
    if (!BCRYPT_SUCCESS(status)) ThrowNtStatus(status, call);
}

UniqueAlgorithm OpenAlgorithm(const wchar_t* name) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0), L"BCryptOpenAlgorithmProvider");
    return UniqueAlgorithm(handle);
}

constexpr ULONG kCoordinateBytes = 32;

// The ECC key blob CNG imports and exports: a header, then X, Y (and d).
std::vector<UCHAR> KeyBlob(ULONG magic, const std::uint8_t* coordinates, std::size_t size) {
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + size);
    BCRYPT_ECCKEY_BLOB header{magic, kCoordinateBytes};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, coordinates, size);
    return blob;
}

UniqueKey ImportKey(BCRYPT_ALG_HANDLE algorithm, const wchar_t* blobType,
                    std::vector<UCHAR>& blob) {
    BCRYPT_KEY_HANDLE handle = nullptr;
    Check(BCryptImportKeyPair(algorithm, nullptr, blobType, &handle, blob.data(),
                              static_cast<ULONG>(blob.size()), 0),
          L"BCryptImportKeyPair");
    return UniqueKey(handle);
}

}  // namespace

PublicKey PrivateKey::Public() const {
    PublicKey key;
    std::copy(xyd.begin(), xyd.begin() + key.xy.size(), key.xy.begin());
    return key;
}

PrivateKey GenerateKeyPair() {
    UniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    BCRYPT_KEY_HANDLE handle = nullptr;
    Check(BCryptGenerateKeyPair(algorithm.get(), &handle, 256, 0), L"BCryptGenerateKeyPair");
    UniqueKey key(handle);
    Check(BCryptFinalizeKeyPair(key.get(), 0), L"BCryptFinalizeKeyPair");

    PrivateKey result;
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + result.xyd.size());
    ULONG written = 0;
    Check(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                          static_cast<ULONG>(blob.size()), &written, 0),
          L"BCryptExportKey");
    BCRYPT_ECCKEY_BLOB header{};
    std::memcpy(&header, blob.data(), sizeof header);
    if (written != blob.size() || header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC ||
        header.cbKey != kCoordinateBytes)
        ThrowNtStatus(kStatusInvalidParameter, L"BCryptExportKey");
    std::memcpy(result.xyd.data(), blob.data() + sizeof header, result.xyd.size());
    return result;
}

EcdsaSignature SignDigest(const PrivateKey& key, const Sha256& digest) {
    UniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    std::vector<UCHAR> blob =
        KeyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.xyd.data(), key.xyd.size());
    UniqueKey handle = ImportKey(algorithm.get(), BCRYPT_ECCPRIVATE_BLOB, blob);
    SecureZeroMemory(blob.data(), blob.size());

    EcdsaSignature signature{};
    Sha256 input = digest;
    ULONG written = 0;
    Check(BCryptSignHash(handle.get(), nullptr, input.data(), static_cast<ULONG>(input.size()),
                         signature.data(), static_cast<ULONG>(signature.size()), &written, 0),
          L"BCryptSignHash");
    if (written != signature.size()) ThrowNtStatus(kStatusInvalidParameter, L"BCryptSignHash");
    return signature;
}

bool VerifyDigest(const PublicKey& key, const Sha256& digest, const EcdsaSignature& signature) {
    UniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    std::vector<UCHAR> blob = KeyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, key.xy.data(), key.xy.size());
    UniqueKey handle = ImportKey(algorithm.get(), BCRYPT_ECCPUBLIC_BLOB, blob);

    Sha256 input = digest;
    EcdsaSignature copy = signature;
    const NTSTATUS status =
        BCryptVerifySignature(handle.get(), nullptr, input.data(), static_cast<ULONG>(input.size()),
                              copy.data(), static_cast<ULONG>(copy.size()), 0);
    if (BCRYPT_SUCCESS(status)) return true;
    if (status == kStatusInvalidSignature) return false;
    ThrowNtStatus(status, L"BCryptVerifySignature");
}

}  // namespace sorvane
