// SHA-256 through Windows CNG (bcrypt.dll): of bytes in memory, of a file,
// and fed piece by piece, which is how the integration hashes each file as it
// copies it (HashingCopy.h). One implementation for every layer: the package
// signature (signing/Crypto.h) and the list beside the archive use it too.
//
// A CNG call that fails throws RuntimeError carrying the NTSTATUS as its
// number.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 fed piece by piece; the digest is read once, at the end.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Add(const void* data, std::size_t size);
    Sha256 Finish();

private:
    void* hash_ = nullptr;  // BCRYPT_HASH_HANDLE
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

// Throws RuntimeError for a failed CNG call: the number is the NTSTATUS, the
// description names the call, since the system's Win32 texts do not cover
// NTSTATUS values.
[[noreturn]] void ThrowNtStatus(long status, const std::wstring& call);

}  // namespace sorvane
