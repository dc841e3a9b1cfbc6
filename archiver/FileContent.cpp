#include "FileContent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "FileSystem.h"

namespace sorvane {

FileContent::FileContent(const std::wstring& path) : length_(File(path).Size()) {
    file_ = UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool FileContent::ReadExactly(char* buffer, DWORD size) {
    while (size > 0) {
        DWORD read = 0;
        if (!ReadFile(file_.get(), buffer, size, &read, nullptr) || read == 0) return false;
        buffer += read;
        size -= read;
    }
    return true;
}

bool SameContent(FileContent& a, FileContent& b) {
    if (!a.Readable() || !b.Readable() || a.Length() != b.Length()) return false;
    std::uint64_t remaining = a.Length();
    const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(remaining, kCompareChunkBytes));
    std::vector<char> bufferA(chunk), bufferB(chunk);
    while (remaining > 0) {
        const DWORD size = static_cast<DWORD>(std::min<std::uint64_t>(remaining, chunk));
        if (!a.ReadExactly(bufferA.data(), size) || !b.ReadExactly(bufferB.data(), size))
            return false;
        if (std::memcmp(bufferA.data(), bufferB.data(), size) != 0) return false;
        remaining -= size;
    }
    return true;
}

}  // namespace sorvane
