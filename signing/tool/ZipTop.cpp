#include "ZipTop.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "Handles.h"
#include "Error.h"

namespace sorvane {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
// Far more than any package's directory: a size read from a damaged file is
// not believed.
constexpr std::uint64_t kLongestDirectory = 256ull * 1024 * 1024;
constexpr std::uint16_t kUtf8Name = 0x0800;

std::uint64_t Little(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// `length` bytes from `offset`; empty when the file has fewer.
std::optional<std::string> ReadAt(HANDLE file, std::uint64_t offset, std::uint64_t length) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!ReadFile(file, &bytes[done], ask, &read, nullptr) || read == 0) return std::nullopt;
        done += read;
    }
    return bytes;
}

// A name not marked UTF-8 is in the DOS code page.
std::wstring FromOemCodePage(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace

std::optional<std::vector<std::wstring>> ZipTopNames(const std::wstring& path) {
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.get(), &size)) return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(size.QuadPart);
    if (fileSize < kEndSize) return std::nullopt;

    // The end record lies in the last 22 bytes and the comment after it.
    const std::uint64_t tailStart = fileSize - std::min<std::uint64_t>(fileSize, kEndSize + kLongestComment);
    const std::optional<std::string> tail = ReadAt(file.get(), tailStart, fileSize - tailStart);
    if (!tail) return std::nullopt;
    std::size_t end = tail->size() - kEndSize + 1;
    do {
        --end;
    } while (end > 0 && Little(*tail, end, 4) != kEndSignature);
    if (Little(*tail, end, 4) != kEndSignature) return std::nullopt;
    std::uint64_t count = Little(*tail, end + 10, 2);
    std::uint64_t directorySize = Little(*tail, end + 12, 4);
    std::uint64_t directoryOffset = Little(*tail, end + 16, 4);
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // ZIP64: the locator just before the end record names the larger one.
        const std::uint64_t endAt = tailStart + end;
        if (endAt < kZip64LocatorSize) return std::nullopt;
        const std::optional<std::string> locator = ReadAt(file.get(), endAt - kZip64LocatorSize, kZip64LocatorSize);
        if (!locator || Little(*locator, 0, 4) != kZip64LocatorSignature) return std::nullopt;
        const std::optional<std::string> end64 = ReadAt(file.get(), Little(*locator, 8, 8), kZip64EndSize);
        if (!end64 || Little(*end64, 0, 4) != kZip64EndSignature) return std::nullopt;
        count = Little(*end64, 32, 8);
        directorySize = Little(*end64, 40, 8);
        directoryOffset = Little(*end64, 48, 8);
    }
    if (directorySize > kLongestDirectory || directoryOffset > fileSize) return std::nullopt;
    const std::optional<std::string> directory = ReadAt(file.get(), directoryOffset, directorySize);
    if (!directory) return std::nullopt;

    std::vector<std::wstring> tops;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + kEntrySize > directory->size() || Little(*directory, at, 4) != kEntrySignature) return std::nullopt;
        const std::size_t nameLength = static_cast<std::size_t>(Little(*directory, at + 28, 2));
        const std::size_t next = at + kEntrySize + nameLength + static_cast<std::size_t>(Little(*directory, at + 30, 2)) +
                                 static_cast<std::size_t>(Little(*directory, at + 32, 2));
        if (next > directory->size()) return std::nullopt;
        const std::string name = directory->substr(at + kEntrySize, nameLength);
        const std::string top = name.substr(0, name.find_first_of("/\\"));
        const std::wstring wide = (Little(*directory, at + 8, 2) & kUtf8Name) ? Widen(top) : FromOemCodePage(top);
        if (!wide.empty() && std::find(tops.begin(), tops.end(), wide) == tops.end()) tops.push_back(wide);
        at = next;
    }
    return tops;
}

}  // namespace sorvane
