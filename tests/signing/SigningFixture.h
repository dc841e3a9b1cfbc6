// What the signing tests share: the fixture files beside the test
// executables, package contents, and the checks' own expectations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Handles.h"
#include "PackageSignature.h"
#include "support/TestSupport.h"

namespace sorvane::test {

// A file copied into "signing-fixtures" beside the test executables.
inline std::wstring FixturePath(const std::wstring& name) {
    return TestBinFolder() + L"\\signing-fixtures\\" + name;
}

// A public key file: the fixtures' keys and what sorvane-sign writes. The
// program has its key compiled in and reads none.
inline PublicKey ReadPublicKeyFile(const std::wstring& path) {
    const std::optional<PublicKey> key = ParsePublicKey(ReadFileBytes(path));
    if (!key) throw std::runtime_error("no public key file");
    return *key;
}

// Bytes that look like a compressed package and differ with `seed`.
inline std::string PackageBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// True when another opener can neither write nor delete `path`, as a
// package held by a signature check must be.
inline bool HeldAgainstWriting(const std::wstring& path) {
    UniqueFile writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writer) return false;
    return GetLastError() == ERROR_SHARING_VIOLATION && !DeleteFileW(path.c_str()) &&
           GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace sorvane::test
