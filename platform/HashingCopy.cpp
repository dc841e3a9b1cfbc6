#include "HashingCopy.h"

#include <algorithm>

#include "DiskChanges.h"
#include "Handles.h"

namespace sorvane {

namespace {

// The bits a program may set on a file (File::SetAttributes keeps the same).
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
// What an existing destination keeps of its own.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD OrNormal(DWORD attributes) { return attributes ? attributes : FILE_ATTRIBUTE_NORMAL; }

}  // namespace

HashingCopier::HashingCopier(DWORD chunkBytes) : buffer_(std::max<DWORD>(chunkBytes, 1)) {}

DWORD HashingCopier::TryCopy(const std::wstring& source, const std::wstring& destination, FileDigest& digest) {
    // The sharing CopyFileW allows, both ends.
    UniqueFile from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) return GetLastError();
    FILE_BASIC_INFO original = {};
    if (!GetFileInformationByHandleEx(from.get(), FileBasicInfo, &original, sizeof original))
        return GetLastError();
    const DWORD attributes = original.FileAttributes & kSettableAttributes;

    const HANDLE created = CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_ALWAYS, OrNormal(attributes) | FILE_FLAG_SEQUENTIAL_SCAN,
                                       nullptr);
    const DWORD createCode = GetLastError();
    UniqueFile to(created);
    if (!to) return createCode;

    Sha256Stream hash;
    std::uint64_t size = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &read, nullptr))
            return GetLastError();
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(to.get(), buffer_.data(), read, &written, nullptr)) return GetLastError();
        // A synchronous write to a disk file writes all or fails; a short one
        // all the same is a full disk.
        if (written != read) return ERROR_DISK_FULL;
        hash.Add(buffer_.data(), read);
        size += read;
    }

    // Last access and change times (zero) are left to the file system.
    FILE_BASIC_INFO settled = {};
    settled.CreationTime = original.CreationTime;
    settled.LastWriteTime = original.LastWriteTime;
    // CreateFile has given the attributes already, but for ReadOnly, which
    // Wine does not set on a file it replaces: only then are they set here
    // (zero leaves them as they are), the replaced file's own Hidden and
    // System kept. Setting them on every copy would cost each one a further
    // change of the file's metadata, which CopyFileW does not make.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && createCode == ERROR_ALREADY_EXISTS) {
        FILE_BASIC_INFO replaced = {};
        if (!GetFileInformationByHandleEx(to.get(), FileBasicInfo, &replaced, sizeof replaced))
            return GetLastError();
        settled.FileAttributes = OrNormal(attributes | (replaced.FileAttributes & kKeptAttributes));
    }
    if (!SetFileInformationByHandle(to.get(), FileBasicInfo, &settled, sizeof settled))
        return GetLastError();
    to.reset();
    digest.size = size;
    digest.sha256 = hash.Finish();
    NoteDiskChange(DiskChange::Copy, destination);
    return ERROR_SUCCESS;
}

}  // namespace sorvane
