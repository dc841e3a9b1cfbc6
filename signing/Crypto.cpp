#include "Crypto.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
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
struct DestroyHash {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};
struct DestroyKey {
    void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
using UniqueAlgorithm = UniqueHandle<BCRYPT_ALG_HANDLE, nullptr, CloseAlgorithm>;
using UniqueHash = UniqueHandle<BCRYPT_HASH_HANDLE, nullptr, DestroyHash>;
using UniqueKey = UniqueHandle<BCRYPT_KEY_HANDLE, nullptr, DestroyKey>;

void Check(NTSTATUS status, const wchar_t* call) {
    if (!BCRYPT_SUCCESS(status)) ThrowNtStatus(status, call);
}

UniqueAlgorithm OpenAlgorithm(const wchar_t* name) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Check(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0), L"BCryptOpenAlgorithmProvider");
    return UniqueAlgorithm(handle);
}

// SHA-256 fed piece by piece; the digest is read once at the end.
class Sha256Stream {
public:
    Sha256Stream() : algorithm_(OpenAlgorithm(BCRYPT_SHA256_ALGORITHM)) {
        BCRYPT_HASH_HANDLE handle = nullptr;
        Check(BCryptCreateHash(algorithm_.get(), &handle, nullptr, 0, nullptr, 0, 0),
              L"BCryptCreateHash");
        hash_ = UniqueHash(handle);
    }
    void Add(const void* data, ULONG size) {
        // CNG takes a non-const pointer but does not write through it.
        Check(BCryptHashData(hash_.get(), static_cast<PUCHAR>(const_cast<void*>(data)), size, 0),
              L"BCryptHashData");
    }
    Sha256 Finish() {
        Sha256 digest{};
        Check(BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
              L"BCryptFinishHash");
        return digest;
    }

private:
    UniqueAlgorithm algorithm_;  // outlives the hash made from it (members die in reverse)
    UniqueHash hash_;
};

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

void ThrowNtStatus(long status, const std::wstring& call) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(status));
    std::wstring text = L"Errore di crittografia in " + call + L" (NTSTATUS " + hex + L")";
    // Windows keeps the NTSTATUS texts in ntdll's message table.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"ntdll.dll"), static_cast<DWORD>(status), 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length && buffer) {
        std::wstring system(buffer, length);
        while (!system.empty() && (system.back() == L'\r' || system.back() == L'\n' ||
                                   system.back() == L' ' || system.back() == L'.'))
            system.pop_back();
        if (!system.empty()) text += L": " + system;
    }
    if (buffer) LocalFree(buffer);
    throw RuntimeError(static_cast<DWORD>(status), text);
}

PublicKey PrivateKey::Public() const {
    PublicKey key;
    std::copy(xyd.begin(), xyd.begin() + key.xy.size(), key.xy.begin());
    return key;
}

Sha256 HashBytes(const void* data, std::size_t size) {
    Sha256Stream stream;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        stream.Add(bytes, piece);
        bytes += piece;
        size -= piece;
    }
    return stream.Finish();
}

Sha256 HashOpenFile(HANDLE file, DWORD chunkBytes) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) ThrowLastError(L"SetFilePointerEx");
    Sha256Stream stream;
    std::vector<std::uint8_t> buffer(std::max<DWORD>(chunkBytes, 1));
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            ThrowLastError(L"ReadFile");
        if (read == 0) break;
        stream.Add(buffer.data(), read);
    }
    return stream.Finish();
}

Sha256 HashFile(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(path);
    return HashOpenFile(file.get());
}

std::string HexOf(const Sha256& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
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
