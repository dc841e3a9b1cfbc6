// What the signing tests share: the fixture files beside the test
// executables, package contents, and the checks' own expectations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Handles.h"
#include "Index.h"
#include "KeyFiles.h"
#include "PublicationTime.h"
#include "Roots.h"
#include "Sha256.h"
#include "support/TestSupport.h"

namespace sorvane::test {

// A file copied into "signing-fixtures" beside the test executables.
inline std::wstring FixturePath(const std::wstring& name) {
    return TestBinFolder() + L"\\signing-fixtures\\" + name;
}

// A public key file: the fixtures' keys and what sorvane-sign writes. The
// program has its root, with the keys in it, compiled in and reads none.
inline PublicKey ReadPublicKeyFile(const std::wstring& path) {
    const std::optional<PublicKey> key = ParsePublicKey(ReadFileBytes(path));
    if (!key) throw std::runtime_error("no public key file");
    return *key;
}

// The demo root, as the demo program carries it compiled in.
inline Root DemoRoot() {
    const RootCheck check = CheckFirstRoot(ReadFileBytes(FixturePath(L"demo-root-1.txt")));
    if (!check.root) throw std::runtime_error("the demo root does not check");
    return *check.root;
}

// What the vendor's index says of one package on the channel "stabile".
struct DemoRelease {
    std::wstring packagePath;  // the package as published
    std::wstring name;         // its name on the server
    PublicationTime published = 0;
    std::uint64_t version = 1;  // the index's
    int rollout = kFullRollout;
    bool suspended = false;
};

// The index of `release`, signed with the demo index key, issued a minute
// ago and expiring in two weeks.
inline std::string DemoIndex(const DemoRelease& release) {
    Index index;
    index.product = kProductName;
    index.version = release.version;
    index.issued = CurrentPublicationTime() - 60;
    index.expires = index.issued + 14 * 24 * 60 * 60;
    ChannelEntry entry;
    entry.channel = kDefaultChannel;
    entry.package = release.name;
    entry.length = static_cast<std::int64_t>(ReadFileBytes(release.packagePath).size());
    entry.sha256 = HashFile(release.packagePath);
    entry.published = release.published;
    entry.rollout = release.rollout;
    entry.suspended = release.suspended;
    index.channels.push_back(entry);
    return SignIndex(index, ReadPrivateKeyFile(FixturePath(L"demo-index-private.key")));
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
// package held by its check against the index must be.
inline bool HeldAgainstWriting(const std::wstring& path) {
    UniqueFile writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writer) return false;
    return GetLastError() == ERROR_SHARING_VIOLATION && !DeleteFileW(path.c_str()) &&
           GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace sorvane::test
