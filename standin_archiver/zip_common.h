// What the reader and the writer share: the ZIP record signatures and sizes,
// little-endian access, names in UTF-8, paths, file I/O that either completes
// or throws, and the error that ends the run with an exit code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace standin {

// WinRAR's own exit codes, so the caller sees the numbers it would see from
// the real archiver.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFatal = 2,    // refused entry, unsupported archive feature
    kExitDamaged = 3,  // CRC or size mismatch, damaged or truncated archive
    kExitWrite = 5,
    kExitOpen = 6,
    kExitCommandLine = 7,
    kExitMemory = 8,
    kExitCreate = 9,
};

class ArchiveError {
public:
    ArchiveError(int exitCode, std::wstring message) : exitCode_(exitCode), message_(std::move(message)) {}
    int Code() const { return exitCode_; }
    const std::wstring& Message() const { return message_; }

private:
    int exitCode_;
    std::wstring message_;
};

[[noreturn]] void Fail(int exitCode, const std::wstring& message);
// Adds the GetLastError() code, read before anything else can change it.
[[noreturn]] void FailLastError(int exitCode, const std::wstring& message);

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Field values meaning "the real value is in the ZIP64 record".
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64Marker16 = 0xFFFFu;
// Host part of "version made by": the low byte of the external attributes
// holds DOS attributes for these.
constexpr std::uint8_t kHostDos = 0;
constexpr std::uint8_t kHostUnix = 3;
// NTFS is 11 for Info-ZIP, which reads PKWARE's 10 as TOPS-20.
constexpr std::uint8_t kHostNtfsPkware = 10;
constexpr std::uint8_t kHostNtfs = 11;
constexpr std::uint8_t kHostVfat = 14;

// File data moves in pieces of this size; no file is ever held whole.
constexpr std::size_t kChunkSize = 256 * 1024;

inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(Get16(p)) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16);
}
inline std::uint64_t Get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// Strict conversions: a name that is not valid text fails instead of being
// stored or created under a substitute.
bool FromUtf8(const std::string& bytes, std::wstring& text);
std::wstring FromCodePage437(const std::string& bytes);
std::string ToUtf8(const std::wstring& text);

// GetFullPathNameW: also resolves a bare "X:" to that drive's current folder.
std::wstring FullPath(const std::wstring& path);
// The \\?\ form of a full path: no MAX_PATH limit, and Windows creates the
// name as given instead of trimming trailing dots or mapping device names.
std::wstring LongPath(const std::wstring& fullPath);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// Creates `folder` (a LongPath) and any missing parents; fails if a file is
// in the way.
void EnsureFolder(const std::wstring& folder);

void SeekTo(HANDLE file, std::uint64_t offset, const std::wstring& what);
// Throws kExitDamaged when the file ends first: for the archive that means
// it is truncated.
void ReadExact(HANDLE file, void* buffer, std::size_t size, const std::wstring& what);
void WriteAll(HANDLE file, const void* data, std::size_t size, const std::wstring& what);

}  // namespace standin
