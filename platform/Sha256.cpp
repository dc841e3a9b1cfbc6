#include "Sha256.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"

namespace sorvane {

namespace {

void Check(NTSTATUS status, const wchar_t* call) {
    if (!BCRYPT_SUCCESS(status)) ThrowNtStatus(status, call);
}

// Opening a provider is the costly part of a hash (CNG's advice is to keep
// it), and the integration hashes every file it copies: one provider for the
// program's lifetime, never closed. CNG lets threads share it.
BCRYPT_ALG_HANDLE Sha256Algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        Check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              L"BCryptOpenAlgorithmProvider");
        return handle;
    }();
    return algorithm;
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

Sha256Stream::Sha256Stream() {
    BCRYPT_HASH_HANDLE handle = nullptr;
    Check(BCryptCreateHash(Sha256Algorithm(), &handle, nullptr, 0, nullptr, 0, 0), L"BCryptCreateHash");
    hash_ = handle;
}

Sha256Stream::~Sha256Stream() {
    if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
}

void Sha256Stream::Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        // CNG takes a non-const pointer but does not write through it.
        Check(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(bytes), piece, 0),
              L"BCryptHashData");
        bytes += piece;
        size -= piece;
    }
}

Sha256 Sha256Stream::Finish() {
    Sha256 digest{};
    Check(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(),
                           static_cast<ULONG>(digest.size()), 0),
          L"BCryptFinishHash");
    return digest;
}

Sha256 HashBytes(const void* data, std::size_t size) {
    Sha256Stream stream;
    stream.Add(data, size);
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
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(path);
    return HashOpenFile(file.get());
}

std::string HexOf(const Sha256& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace sorvane
