#include "Compressed.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "OwnFiles.h"
#include "ScopeExit.h"

namespace sorvane {

namespace {

constexpr DWORD kReadPiece = 1u << 20;
constexpr std::size_t kWritePiece = 256u << 10;
// zlib counts in 32-bit numbers: a longer input is fed in pieces.
constexpr std::size_t kFeedPiece = 1u << 30;

[[noreturn]] void ThrowInvalid(const std::wstring& path, const std::wstring& what) {
    ThrowError(ERROR_INVALID_DATA, path + L" (" + what + L")");
}

// The output replaces a file of that name (a content of a run cut short):
// that one goes first, as itself, and the new one is made where no name is
// (OwnFiles.h: a link there or on the way is refused, never written through).
UniqueFile CreateOwnOutput(const std::wstring& path) {
    UniqueFile file = OpenOwnFile(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, OwnOpen::Replace);
    if (!file) ThrowLastError(path);
    return file;
}

// Deleted through its own handle.
void Discard(UniqueFile& file, const std::wstring& path) {
    if (DeleteOwnFileOnClose(file.get()) != ERROR_SUCCESS) return;
    file.reset();
    NoteDiskChange(DiskChange::Delete, path);
}

}  // namespace

std::string DeflateFile(const std::wstring& path, Sha256* sha256) {
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) ThrowLastError(path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) ThrowLastError(path);
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxDeflatedFileBytes) ThrowError(ERROR_FILE_TOO_LARGE, path);

    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) ThrowError(ERROR_NOT_ENOUGH_MEMORY, path);
    ScopeExit end([&z] { deflateEnd(&z); });
    Sha256Stream hash;
    std::vector<char> piece(kReadPiece);
    std::string out;
    std::uint64_t total = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        DWORD read = 0;
        if (!ReadFile(file.get(), piece.data(), kReadPiece, &read, nullptr)) ThrowLastError(path);
        total += read;
        if (total > static_cast<std::uint64_t>(size.QuadPart)) ThrowInvalid(path, L"it grew while it was read");
        hash.Add(piece.data(), read);
        if (read == 0) flush = Z_FINISH;
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = read;
        int result = Z_OK;
        do {
            const std::size_t used = out.size();
            out.resize(used + kWritePiece);
            z.next_out = reinterpret_cast<Bytef*>(&out[used]);
            z.avail_out = static_cast<uInt>(kWritePiece);
            result = deflate(&z, flush);
            out.resize(used + kWritePiece - z.avail_out);
            if (result == Z_STREAM_ERROR) ThrowInvalid(path, L"zlib");
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
    if (total != static_cast<std::uint64_t>(size.QuadPart)) ThrowInvalid(path, L"it shrank while it was read");
    const Sha256 digest = hash.Finish();
    if (sha256) *sha256 = digest;
    return out;
}

void InflateToFile(const std::string& stream, const std::wstring& path, std::uint64_t expectedSize,
                   const Sha256& expectedSha256) {
    UniqueFile file = CreateOwnOutput(path);
    // Whatever fails below leaves no file of part of a content behind.
    ScopeExit discard([&] { Discard(file, path); });

    z_stream z{};
    if (inflateInit(&z) != Z_OK) ThrowError(ERROR_NOT_ENOUGH_MEMORY, path);
    ScopeExit end([&z] { inflateEnd(&z); });
    Sha256Stream hash;
    std::vector<char> piece(kWritePiece);
    std::uint64_t written = 0;
    std::size_t fed = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < stream.size()) {
            const std::size_t take = std::min(kFeedPiece, stream.size() - fed);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + fed));
            z.avail_in = static_cast<uInt>(take);
            fed += take;
        }
        // Never more than one byte past the expected size: enough to tell a
        // stream that holds more, and all a hostile one ever gets written.
        const std::uint64_t room = expectedSize - written + 1;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, room));
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = static_cast<uInt>(want);
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            if (result == Z_MEM_ERROR) ThrowError(ERROR_NOT_ENOUGH_MEMORY, path);
            // Z_BUF_ERROR with nothing left to feed: the stream ends early.
            ThrowInvalid(path, result == Z_BUF_ERROR ? L"the compressed content ends early"
                                                     : L"the compressed content is damaged");
        }
        const std::size_t produced = want - z.avail_out;
        if (written + produced > expectedSize)
            ThrowInvalid(path, L"longer than the " + std::to_wstring(expectedSize) + L" bytes expected");
        DWORD done = 0;
        if (produced > 0 &&
            (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(produced), &done, nullptr) || done != produced))
            ThrowLastError(path);
        hash.Add(piece.data(), produced);
        written += produced;
    }
    if (z.avail_in != 0 || fed != stream.size()) ThrowInvalid(path, L"bytes after the end of the compressed content");
    if (written != expectedSize)
        ThrowInvalid(path,
                     std::to_wstring(written) + L" bytes, not the " + std::to_wstring(expectedSize) + L" expected");
    if (hash.Finish() != expectedSha256) ThrowInvalid(path, L"its SHA-256 is not the one expected");
    file.reset();
    discard.Dismiss();
    NoteDiskChange(DiskChange::Copy, path);
}

void WriteCheckedFile(const std::string& content, const std::wstring& path, const Sha256& expectedSha256) {
    if (HashBytes(content) != expectedSha256) ThrowInvalid(path, L"its SHA-256 is not the one expected");
    UniqueFile file = CreateOwnOutput(path);
    ScopeExit discard([&] { Discard(file, path); });
    for (std::size_t at = 0; at < content.size();) {
        const DWORD take = static_cast<DWORD>(std::min<std::size_t>(kWritePiece, content.size() - at));
        DWORD done = 0;
        if (!WriteFile(file.get(), content.data() + at, take, &done, nullptr) || done != take) ThrowLastError(path);
        at += take;
    }
    file.reset();
    discard.Dismiss();
    NoteDiskChange(DiskChange::Copy, path);
}

}  // namespace sorvane
