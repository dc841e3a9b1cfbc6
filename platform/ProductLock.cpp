#include "ProductLock.h"

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

namespace {

// A lock file let go a moment ago may still wait for its deletion, and
// refuses to be opened meanwhile with "access denied": worth a few retries
// before that answer is believed.
constexpr int kDeletePendingTries = 20;
constexpr DWORD kDeletePendingPauseMs = 50;

}  // namespace

std::optional<ProductLock> ProductLock::Take(const std::wstring& morvaFolder) {
    const std::wstring path = FileSystem().BuildPath(morvaFolder, kProductLockName);
    for (int attempt = 1;; ++attempt) {
        UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    0,  // no sharing: that is the lock
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file) return ProductLock(std::move(file));
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return std::nullopt;
        if (code != ERROR_ACCESS_DENIED || attempt == kDeletePendingTries) ThrowError(code, path);
        Sleep(kDeletePendingPauseMs);
    }
}

}  // namespace sorvane
