// The integration's copy: each file read once, its bytes hashed with
// SHA-256 on their way to the destination, so the list beside the archive
// (its size and SHA-256 per installed file) costs no second reading of the
// package.
//
// One copy keeps what CopyFileW keeps and fails where it fails: the
// destination is created or replaced (CREATE_ALWAYS, so on Windows an
// existing ReadOnly, Hidden or System file refuses it with
// ERROR_ACCESS_DENIED unless the source has the bit too; clearing those bits
// is the caller's choice) and gets the source's last-write and creation
// times. A new destination gets the source's attributes; a replaced one gets
// the source's ReadOnly and keeps its own Hidden and System bits (on Windows
// CreateFile combines the source's bits with those). Each copy that
// succeeds is told to the disk-change observer as FileSystem's copy is
// (DiskChange::Copy, the destination); one that fails is told nothing and
// may leave a partial destination, as CopyFileW may.
//
// Given a flush pool (FlushPool.h), a copier does not close a destination it
// wrote but hands its handle to the pool, which flushes it to the disk and
// closes it (durability rule 7, Journal.h); its caller waits for the pool
// before it relies on the copies.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FlushPool.h"
#include "Sha256.h"

namespace sorvane {

// What a copy read: the bytes it copied, counted and hashed.
struct FileDigest {
    std::uint64_t size = 0;
    Sha256 sha256{};
};

// The piece read, written and hashed at a time. Files of the product are
// mostly far smaller; for a large one 256 KiB takes the per-call cost out of
// the count while the piece is still in the processor's cache when it is
// hashed after its write (measured over 20,000 files and 200 MB under Wine:
// 64 KiB 5.5 s, 256 KiB 4.7 s, 1 MiB 5.6 s, medians of 3).
constexpr DWORD kCopyChunkBytes = 256u << 10;

class PieceHasher;

// Two buffers and a hashing thread for a whole walk of copies. A file of
// more than one piece has each full piece hashed on that thread while the
// next one is read and written, so hashing costs a large file (where most of
// a package's bytes are) next to nothing beyond its copy; a file of one
// short piece is hashed on the spot, where handing it over would cost more
// than it saves.
class HashingCopier {
public:
    // `flushes` null: each destination is closed as CopyFileW leaves it,
    // unflushed.
    explicit HashingCopier(DWORD chunkBytes = kCopyChunkBytes, FlushPool* flushes = nullptr);
    ~HashingCopier();
    HashingCopier(HashingCopier&&) noexcept;
    HashingCopier& operator=(HashingCopier&&) noexcept;

    // Copies `source` over `destination` (see above). ERROR_SUCCESS with
    // `digest` set, otherwise the error code of the call that failed; only a
    // failing CNG call, or a flush of an earlier copy that failed (FlushPool::
    // Flush), throws (RuntimeError).
    DWORD TryCopy(const std::wstring& source, const std::wstring& destination, FileDigest& digest);

private:
    std::vector<std::uint8_t> buffers_[2];
    std::unique_ptr<PieceHasher> hasher_;
    FlushPool* flushes_;
};

}  // namespace sorvane
