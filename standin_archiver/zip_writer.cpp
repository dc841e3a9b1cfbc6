#include "standin_archiver/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/Handles.h"
#include "standin_archiver/test_stop.h"
#include "standin_archiver/zip_common.h"

namespace standin {
namespace {

using sorvane::UniqueFile;
using sorvane::UniqueFind;

// Entries from this size on carry ZIP64 sizes in their local header. The gap
// below 4 GiB covers deflate's worst-case growth on data that does not
// compress (5 bytes per 16 KiB block), so a compressed size decided only
// after the header is written still fits the header's fields.
constexpr std::uint64_t kZip64Threshold = 0xF0000000u;
// Made on NTFS, version 4.5: the low byte of the external attributes is DOS
// attributes. Info-ZIP's unzip takes names "made on FAT" for code page 437
// even with the UTF-8 flag set, and accented names would come out garbled.
constexpr std::uint16_t kVersionMadeBy = (kHostNtfs << 8) | 45;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionNeededZip64 = 45;
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

class Bytes {
public:
    void Put16(std::uint64_t value) { Put(value, 2); }
    void Put32(std::uint64_t value) { Put(value, 4); }
    void Put64(std::uint64_t value) { Put(value, 8); }
    void Put(const std::string& bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
    void Put(const Bytes& bytes) { data_.insert(data_.end(), bytes.data_.begin(), bytes.data_.end()); }
    const unsigned char* Data() const { return data_.data(); }
    std::size_t Size() const { return data_.size(); }

private:
    void Put(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) data_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    std::vector<unsigned char> data_;
};

struct Record {
    std::string name;  // UTF-8, '/' between folders, folders end in '/'
    std::uint16_t method = kMethodStored;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the local header
    std::uint32_t attributes = 0;
    bool zip64Sizes = false;
};

void SetDosTime(const FILETIME& modified, Record& record) {
    FILETIME local;
    WORD date = 0, time = 0;
    // ZIP keeps local time; outside 1980-2107 there is no DOS time, so such
    // files get the earliest one instead of failing the backup.
    if (!FileTimeToLocalFileTime(&modified, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
        date = (1 << 5) | 1;
        time = 0;
    }
    record.dosDate = date;
    record.dosTime = time;
}

// One compressor for the whole archive, reset between files: starting one
// per file cost more than compressing a small file.
class Deflater {
public:
    Deflater() {
        // Raw deflate (negative window bits): ZIP has its own header and CRC.
        // The fastest level: this archiver stands in for the real one in
        // tests and measurements, and must not be what they measure.
        if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            Fail(kExitMemory, L"cannot start the compressor");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream& Next() {
        deflateReset(&stream_);
        return stream_;
    }

private:
    z_stream stream_ = {};
};

// Buffered, because headers are written in many small pieces.
class Output {
public:
    explicit Output(const std::wstring& path)
        : path_(path),
          file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!file_) FailLastError(kExitCreate, L"cannot create archive " + path);
        buffer_.reserve(kChunkSize);
    }

    HANDLE Handle() const { return file_.get(); }
    std::uint64_t Position() const { return flushed_ + buffer_.size(); }

    void Write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (buffer_.size() + size > kChunkSize) Flush();
        if (size >= kChunkSize) {
            WriteAll(file_.get(), bytes, size, path_);
            flushed_ += size;
        } else {
            buffer_.insert(buffer_.end(), bytes, bytes + size);
        }
    }
    void Write(const Bytes& bytes) { Write(bytes.Data(), bytes.Size()); }

    // Rewrites bytes already written: a local header's CRC and sizes are
    // known only once its data is.
    void Patch(std::uint64_t offset, const Bytes& bytes) {
        Flush();
        SeekTo(file_.get(), offset, path_);
        WriteAll(file_.get(), bytes.Data(), bytes.Size(), path_);
        SeekTo(file_.get(), flushed_, path_);
    }

    // The archive may be an operator's only copy of the files: it is on the
    // disk before success is reported.
    void Finish() {
        Flush();
        if (!FlushFileBuffers(file_.get())) FailLastError(kExitWrite, L"cannot write " + path_);
        file_.reset();
    }

    void Discard() {
        file_.reset();
        DeleteFileW(path_.c_str());
    }

private:
    void Flush() {
        WriteAll(file_.get(), buffer_.data(), buffer_.size(), path_);
        flushed_ += buffer_.size();
        buffer_.clear();
    }

    std::wstring path_;
    UniqueFile file_;
    std::vector<unsigned char> buffer_;
    std::uint64_t flushed_ = 0;
};

class ZipWriter {
public:
    explicit ZipWriter(const std::wstring& archive) : out_(archive) {
        if (!GetFileInformationByHandle(out_.Handle(), &archiveIdentity_))
            FailLastError(kExitCreate, L"cannot inspect archive " + archive);
    }

    void AddTree(const std::wstring& folder, const std::wstring& prefix);
    void Finish();
    void Discard() { out_.Discard(); }

private:
    void AddFile(const std::wstring& path, const std::wstring& name, const WIN32_FIND_DATAW& found);
    // Compresses a whole small file already in in_ into compressed_.
    void DeflateSmall(std::size_t size, const std::wstring& path, Record& record);
    void Compress(HANDLE file, const std::wstring& path, Record& record, std::uint64_t readSoFar);
    bool IsArchiveItself(const std::wstring& path) const;
    // The fields that the local and the central header hold alike, from the
    // flags to the name's length.
    static void PutSharedFields(Bytes& header, const Record& record);
    Bytes LocalHeader(const Record& record) const;
    Bytes CentralHeader(const Record& record) const;
    void WriteEnd(std::uint64_t directoryOffset, std::uint64_t directorySize);

    Output out_;
    BY_HANDLE_FILE_INFORMATION archiveIdentity_ = {};
    std::vector<Record> records_;
    Deflater deflater_;
    // Made once: a file's data, its compressed form, and a small file's
    // whole compressed data before it is written.
    std::vector<unsigned char> in_ = std::vector<unsigned char>(kChunkSize);
    std::vector<unsigned char> outChunk_ = std::vector<unsigned char>(kChunkSize);
    std::vector<unsigned char> compressed_;
};

void ZipWriter::AddTree(const std::wstring& folder, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        // A volume root has no "." entry, so an empty one lists nothing.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return;
        FailLastError(kExitOpen, L"cannot list folder " + folder);
    }
    do {
        std::wstring leaf = found.cFileName;
        if (leaf == L"." || leaf == L"..") continue;
        std::wstring path = JoinPath(folder, leaf);
        std::wstring name = prefix + leaf;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Record record;
            record.name = ToUtf8(name + L'/');
            record.attributes = found.dwFileAttributes & kStoredAttributes;
            SetDosTime(found.ftLastWriteTime, record);
            record.offset = out_.Position();
            out_.Write(LocalHeader(record));
            records_.push_back(record);
            NoteEntryWritten();
            AddTree(path, name + L'/');
        } else {
            AddFile(path, name, found);
        }
    } while (FindNextFileW(find.get(), &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) FailLastError(kExitOpen, L"cannot list folder " + folder);
}

void ZipWriter::AddFile(const std::wstring& path, const std::wstring& name, const WIN32_FIND_DATAW& found) {
    // Readers may share the file, writers may not: what is stored is what
    // the file held at one moment.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        if (GetLastError() == ERROR_SHARING_VIOLATION && IsArchiveItself(path)) return;
        FailLastError(kExitOpen, L"cannot open " + path);
    }
    Record record;
    record.name = ToUtf8(name);
    record.attributes = found.dwFileAttributes & kStoredAttributes;
    SetDosTime(found.ftLastWriteTime, record);
    record.offset = out_.Position();

    // A file that fits one chunk comes in one read (a shorter read is its
    // end) and is compressed in memory, so its header is written once,
    // already complete.
    DWORD got = 0;
    if (!ReadFile(file.get(), in_.data(), static_cast<DWORD>(kChunkSize), &got, nullptr))
        FailLastError(kExitOpen, L"cannot read " + path);
    if (got < kChunkSize) {
        record.size = got;
        record.method = got > 0 ? kMethodDeflated : kMethodStored;
        if (got > 0) {
            record.crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), in_.data(), got));
            compressed_.clear();
            DeflateSmall(got, path, record);
        }
        out_.Write(LocalHeader(record));
        out_.Write(compressed_.data(), static_cast<std::size_t>(record.compressedSize));
        records_.push_back(record);
        NoteEntryWritten();
        return;
    }

    // A larger file: its header first, its sizes and CRC patched in after.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) FailLastError(kExitOpen, L"cannot read " + path);
    record.size = static_cast<std::uint64_t>(size.QuadPart);
    record.method = kMethodDeflated;
    record.zip64Sizes = record.size >= kZip64Threshold;
    out_.Write(LocalHeader(record));
    Compress(file.get(), path, record, got);
    out_.Patch(record.offset, LocalHeader(record));
    records_.push_back(record);
    NoteEntryWritten();
}

void ZipWriter::DeflateSmall(std::size_t size, const std::wstring& path, Record& record) {
    z_stream& z = deflater_.Next();
    z.next_in = in_.data();
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
        z.next_out = outChunk_.data();
        z.avail_out = static_cast<uInt>(outChunk_.size());
        status = deflate(&z, Z_FINISH);
        const std::size_t produced = outChunk_.size() - z.avail_out;
        compressed_.insert(compressed_.end(), outChunk_.data(), outChunk_.data() + produced);
        record.compressedSize += produced;
    } while (z.avail_out == 0);
    if (status != Z_STREAM_END) Fail(kExitFatal, L"compressor failed on " + path);
}

void ZipWriter::Compress(HANDLE file, const std::wstring& path, Record& record, std::uint64_t readSoFar) {
    // The first chunk is already in in_.
    z_stream& z = deflater_.Next();
    std::uint64_t left = record.size - readSoFar;
    uLong crc = crc32(crc32(0, nullptr, 0), in_.data(), static_cast<uInt>(readSoFar));
    std::size_t count = static_cast<std::size_t>(readSoFar);
    int status = Z_OK;
    for (;;) {
        const bool last = left == 0;
        z.next_in = in_.data();
        z.avail_in = static_cast<uInt>(count);
        do {
            z.next_out = outChunk_.data();
            z.avail_out = static_cast<uInt>(outChunk_.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = outChunk_.size() - z.avail_out;
            out_.Write(outChunk_.data(), produced);
            record.compressedSize += produced;
        } while (z.avail_out == 0);
        if (last) break;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
        ReadExact(file, in_.data(), count, path);
        left -= count;
        crc = crc32(crc, in_.data(), static_cast<uInt>(count));
    }
    if (status != Z_STREAM_END) Fail(kExitFatal, L"compressor failed on " + path);
    if (!record.zip64Sizes && record.compressedSize >= kZip64Marker32)
        Fail(kExitFatal, L"compressed data outgrew its header: " + path);
    record.crc = static_cast<std::uint32_t>(crc);
}

bool ZipWriter::IsArchiveItself(const std::wstring& path) const {
    // Attribute access takes part in no sharing check, so this opens even
    // the archive being written.
    UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return file && GetFileInformationByHandle(file.get(), &info) &&
           info.dwVolumeSerialNumber == archiveIdentity_.dwVolumeSerialNumber &&
           info.nFileIndexHigh == archiveIdentity_.nFileIndexHigh &&
           info.nFileIndexLow == archiveIdentity_.nFileIndexLow;
}

void ZipWriter::PutSharedFields(Bytes& header, const Record& record) {
    header.Put16(kFlagUtf8);
    header.Put16(record.method);
    header.Put16(record.dosTime);
    header.Put16(record.dosDate);
    header.Put32(record.crc);
    header.Put32(record.zip64Sizes ? kZip64Marker32 : record.compressedSize);
    header.Put32(record.zip64Sizes ? kZip64Marker32 : record.size);
    header.Put16(record.name.size());
}

Bytes ZipWriter::LocalHeader(const Record& record) const {
    if (record.name.size() > 0xFFFF) Fail(kExitFatal, L"name too long for ZIP");
    Bytes header;
    header.Put32(kLocalHeaderSignature);
    header.Put16(record.zip64Sizes ? kVersionNeededZip64 : kVersionNeeded);
    PutSharedFields(header, record);
    header.Put16(record.zip64Sizes ? 20 : 0);
    header.Put(record.name);
    if (record.zip64Sizes) {
        header.Put16(kZip64ExtraId);
        header.Put16(16);
        header.Put64(record.size);
        header.Put64(record.compressedSize);
    }
    return header;
}

Bytes ZipWriter::CentralHeader(const Record& record) const {
    bool offset64 = record.offset >= kZip64Marker32;
    Bytes extra;
    if (record.zip64Sizes || offset64) {
        extra.Put16(kZip64ExtraId);
        extra.Put16((record.zip64Sizes ? 16 : 0) + (offset64 ? 8 : 0));
        if (record.zip64Sizes) {
            extra.Put64(record.size);
            extra.Put64(record.compressedSize);
        }
        if (offset64) extra.Put64(record.offset);
    }
    Bytes header;
    header.Put32(kCentralHeaderSignature);
    header.Put16(kVersionMadeBy);
    header.Put16(extra.Size() > 0 ? kVersionNeededZip64 : kVersionNeeded);
    PutSharedFields(header, record);
    header.Put16(extra.Size());
    header.Put16(0);  // comment length
    header.Put16(0);  // disk number
    header.Put16(0);  // internal attributes
    header.Put32(record.attributes);
    header.Put32(offset64 ? kZip64Marker32 : record.offset);
    header.Put(record.name);
    header.Put(extra);
    return header;
}

void ZipWriter::Finish() {
    std::uint64_t directoryOffset = out_.Position();
    for (const Record& record : records_) out_.Write(CentralHeader(record));
    WriteEnd(directoryOffset, out_.Position() - directoryOffset);
    out_.Finish();
}

void ZipWriter::WriteEnd(std::uint64_t directoryOffset, std::uint64_t directorySize) {
    std::uint64_t count = records_.size();
    Bytes end;
    if (count >= kZip64Marker16 || directorySize >= kZip64Marker32 || directoryOffset >= kZip64Marker32) {
        std::uint64_t zip64EndOffset = out_.Position();
        end.Put32(kZip64EndSignature);
        end.Put64(kZip64EndSize - 12);  // size of the rest of the record
        end.Put16(kVersionMadeBy);
        end.Put16(kVersionNeededZip64);
        end.Put32(0);  // this disk
        end.Put32(0);  // disk where the central directory starts
        end.Put64(count);
        end.Put64(count);
        end.Put64(directorySize);
        end.Put64(directoryOffset);
        end.Put32(kZip64LocatorSignature);
        end.Put32(0);  // disk of the ZIP64 end record
        end.Put64(zip64EndOffset);
        end.Put32(1);  // number of disks
    }
    end.Put32(kEndSignature);
    end.Put16(0);
    end.Put16(0);
    end.Put16(std::min<std::uint64_t>(count, kZip64Marker16));
    end.Put16(std::min<std::uint64_t>(count, kZip64Marker16));
    end.Put32(std::min<std::uint64_t>(directorySize, kZip64Marker32));
    end.Put32(std::min<std::uint64_t>(directoryOffset, kZip64Marker32));
    end.Put16(0);  // comment length
    out_.Write(end);
}

}  // namespace

void CreateArchive(const std::wstring& archive, const std::wstring& folder) {
    std::wstring root = LongPath(folder);
    DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(kExitOpen, L"not a folder: " + folder);

    ZipWriter writer(LongPath(FullPath(archive)));
    try {
        writer.AddTree(root, L"");
        writer.Finish();
    } catch (...) {
        writer.Discard();
        throw;
    }
}

}  // namespace standin
