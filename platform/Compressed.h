// A whole file compressed with zlib (RFC 1950: deflate with its Adler-32),
// and such a stream unpacked into a file: the content-addressed files of a
// release on the server (signing/Manifest.h) are stored this way, each under
// the name of its SHA-256. The vendor's publish compresses; the program
// unpacks.
//
// The stream is never trusted: InflateToFile writes no byte past the size
// the signed manifest gives, and a file whose stream is damaged, ends early,
// goes on past its end, or whose content has another SHA-256 is deleted
// again and refused. zlib is linked statically (Debian's libz-mingw-w64-dev),
// so the program needs no zlib1.dll.
#pragma once

#include <cstdint>
#include <string>

#include "Sha256.h"

namespace sorvane {

// The most the compressed file of `size` bytes may take (an office fetches
// no more at a content's name, the vendor's publish checks against it):
// deflate's stored blocks add 5 bytes per 16 KB, the stream 6 bytes; the
// rest is slack.
constexpr std::uint64_t CompressedCap(std::uint64_t size) { return size + size / 100 + 1024; }

// The largest file DeflateFile takes: it holds the compressed bytes in
// memory (the vendor's publish, one file at a time).
constexpr std::uint64_t kMaxDeflatedFileBytes = 1ull << 30;

// The most bytes a stream of a file of `size` bytes may take: deflate's
// stored blocks add 5 bytes per 16 KB, the stream 6 bytes; the rest is
// slack. A stream longer than this is nobody's, and is not read.
constexpr std::uint64_t DeflatedBound(std::uint64_t size) { return size + size / 100 + 1024; }

// The whole content of `path` compressed at zlib's best level (a release is
// compressed once and downloaded by every office). `sha256`, when given,
// gets the SHA-256 of what was read, so the caller can check it against the
// manifest without reading the file twice. Throws RuntimeError when the file
// cannot be read, ERROR_FILE_TOO_LARGE past kMaxDeflatedFileBytes, and
// ERROR_INVALID_DATA when it changed size while it was read.
std::string DeflateFile(const std::wstring& path, Sha256* sha256 = nullptr);

// Unpacks `stream` (what DeflateFile made) into `path`, created or replaced
// whole. Exactly `expectedSize` bytes of SHA-256 `expectedSha256`, or
// RuntimeError ERROR_INVALID_DATA (naming the path and what was wrong), the
// file deleted again: a damaged stream, one that ends early or holds more
// (unpacking stops at the first byte past `expectedSize`), bytes after its
// end, another SHA-256. Any other failure to write is the system's
// RuntimeError, the file deleted too. The file is left unflushed, as
// CopyFileW leaves a copy (the caller flushes what it relies on, FlushTree),
// and is told to the disk-change observer as a copy (DiskChange::Copy).
// Written as the program's own file (OwnFiles.h): a link at `path` or on
// the way is refused and nothing is written through it.
void InflateToFile(const std::string& stream, const std::wstring& path, std::uint64_t expectedSize,
                   const Sha256& expectedSha256);

// Writes `content` into `path`, created or replaced whole, only when its
// SHA-256 is `expectedSha256` (a patch's result): else RuntimeError
// ERROR_INVALID_DATA and nothing is written. Left unflushed and told to the
// disk-change observer as InflateToFile's file is.
void WriteCheckedFile(const std::string& content, const std::wstring& path, const Sha256& expectedSha256);

}  // namespace sorvane
