#include "FileContent.h"

#include <cstring>

#include "Error.h"
#include "FileSystem.h"

namespace sorvane {

FileContent::FileContent(const std::wstring& path, std::uint64_t length) : length_(length) {
    file_ = UniqueFile(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file_) return;
    const DWORD code = GetLastError();
    // Gone since the listing: an error the operator is told about, unlike a
    // file that is there but held.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) ThrowError(code, path);
}

ContentComparison::ContentComparison() : bufferA_(kCompareChunkBytes), bufferB_(kCompareChunkBytes) {}

bool ContentComparison::Same(const FileContent& a, const FileContent& b, Sha256Stream* hashOfA) {
    if (!a.Readable() || !b.Readable() || a.Length() != b.Length()) return false;
    // Read to the end rather than to the listed length, so a file that
    // changed after its folder was listed is still compared as it is. On a
    // disk file a read shorter than asked for ends the file.
    for (;;) {
        DWORD readA = 0, readB = 0;
        if (!ReadFile(a.Handle(), bufferA_.data(), kCompareChunkBytes, &readA, nullptr) ||
            !ReadFile(b.Handle(), bufferB_.data(), kCompareChunkBytes, &readB, nullptr))
            return false;
        if (readA != readB) return false;
        if (std::memcmp(bufferA_.data(), bufferB_.data(), readA) != 0) return false;
        if (hashOfA) hashOfA->Add(bufferA_.data(), readA);
        if (readA < kCompareChunkBytes) return true;
    }
}

}  // namespace sorvane
