#include "standin_archiver/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/Handles.h"
#include "standin_archiver/test_stop.h"
#include "standin_archiver/zip_common.h"

namespace standin {
namespace {

using sorvane::UniqueFile;

struct Entry {
    // The name bytes as stored, kept so the local header's name can be compared byte for byte.
    std::string rawName;
    std::wstring name;
    // The high byte of "version made by"; it decides whether externalAttributes holds DOS bits.
    std::uint8_t host = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    // 64 bits wide so ZIP64 values from the extra field fit.
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the local header
};

// Reads fields out of bytes already in memory; running past their end means
// the archive's records contradict each other.
class Cursor {
public:
    Cursor(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}
    std::size_t Left() const { return left_; }
    // Every field read goes through here, so a record length larger than what is left fails as
    // damage instead of reading past the buffer. The returned pointer is valid only while the
    // caller's buffer lives.
    const unsigned char* Take(std::size_t size) {
        if (size > left_) Fail(kExitDamaged, L"damaged archive: central directory records overrun");
        const unsigned char* start = data_;
        data_ += size;
        left_ -= size;
        return start;
    }
    std::uint16_t U16() { return Get16(Take(2)); }
    std::uint32_t U32() { return Get32(Take(4)); }
    std::uint64_t U64() { return Get64(Take(8)); }
    std::string Text(std::size_t size) {
        return std::string(reinterpret_cast<const char*>(Take(size)), size);
    }

private:
    const unsigned char* data_;
    std::size_t left_;
};

// One decompressor for all entries, reset between them.
class Inflater {
public:
    Inflater() {
        // Raw deflate (negative window bits): ZIP has its own header and CRC.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) Fail(kExitMemory, L"cannot start the decompressor");
    }
    ~Inflater() { inflateEnd(&stream_); }
    // Not copyable, since inflateEnd in each copy would free the one zlib state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& Next() {
        // Resets the stream and drops any input left from the previous entry, which may have
        // stopped with bytes unread.
        inflateReset(&stream_);
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        return stream_;
    }

private:
    z_stream stream_ = {};
};

// For these hosts the low bits of the external attributes are the FILE_ATTRIBUTE_* bits and are
// used as such.
bool HasDosAttributes(const Entry& entry) {
    return entry.host == kHostDos || entry.host == kHostNtfs || entry.host == kHostNtfsPkware ||
           entry.host == kHostVfat || entry.host == kHostUnix;
}

bool IsFolder(const Entry& entry) {
    // A trailing separator marks a folder. The directory bit counts only for DOS-attribute hosts
    // and only with no data, so an entry with that bit and 10 bytes is still a file.
    wchar_t last = entry.name.empty() ? L'\0' : entry.name.back();
    return last == L'/' || last == L'\\' ||
           (HasDosAttributes(entry) && (entry.externalAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            entry.size == 0);
}

// Why an entry cannot be extracted, or null if it can. A name must stay
// below the destination folder whichever separator it uses.
const wchar_t* RefusalReason(const Entry& entry) {
    // Checks run in this order, and the first one that fails gives the reason.
    if (entry.flags & kFlagEncrypted) return L"encrypted entries are not supported";
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        return L"compression method not supported (only stored and deflated)";
    const std::wstring& name = entry.name;
    if (name.empty()) return L"empty name";
    if (name[0] == L'/' || name[0] == L'\\') return L"absolute path";
    // Also catches "file:stream", which would write an alternate data stream.
    if (name.find(L':') != std::wstring::npos) return L"drive letter or stream name";
    // Splits on both separators: "sub/../../evil.txt" gives sub, then .., and is refused there. A
    // single trailing separator ends the loop without an empty part, so "vuota/" passes while
    // "a//b" does not.
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = std::min(name.find_first_of(L"/\\", start), name.size());
        std::wstring part = name.substr(start, end - start);
        if (part.empty()) return L"empty path component";
        if (part == L"." || part == L"..") return L"\".\" or \"..\" path component";
        // ':' is already refused above. These characters and control characters are rejected here,
        // with the other refusals, before any file is created.
        for (wchar_t c : part)
            if (c < 32 || std::wcschr(L"<>\"|?*", c)) return L"character not allowed in Windows names";
        start = end + 1;
    }
    return nullptr;
}

class ZipReader {
public:
    ZipReader(const std::wstring& path, const std::wstring& displayName)
        : name_(displayName),
          file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!file_) FailLastError(kExitOpen, L"cannot open archive " + displayName);
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file_.get(), &size))
            FailLastError(kExitOpen, L"cannot read archive " + displayName);
        fileSize_ = static_cast<std::uint64_t>(size.QuadPart);
    }

    std::vector<Entry> ReadDirectory();
    void Extract(const Entry& entry, const std::wstring& folder);

private:
    void FindDirectory();
    // Reads through a window of the archive: entries lie one after the
    // other, so a small entry's header, name and data usually come from
    // memory rather than from a seek and three reads of their own.
    void ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
    Entry ParseEntry(Cursor& directory) const;
    // The offset of the entry's data, after checking its local header.
    std::uint64_t DataOffset(const Entry& entry);
    void CopyData(const Entry& entry, HANDLE out);
    // Entries of one folder come together: the folder is made once.
    void EnsureParent(const std::wstring& folder);

    std::wstring name_;
    UniqueFile file_;
    std::uint64_t fileSize_ = 0;
    // Where the central directory starts; DataOffset uses it as the limit that every entry's data
    // must end by.
    std::uint64_t directoryOffset_ = 0;
    std::uint64_t directorySize_ = 0;
    std::uint64_t entryCount_ = 0;
    std::vector<unsigned char> window_ = std::vector<unsigned char>(kWindowSize);
    std::uint64_t windowStart_ = 0;
    // Zero at first, so the first ReadAt loads the window.
    std::size_t windowFilled_ = 0;
    // Made once for all entries.
    std::vector<unsigned char> in_ = std::vector<unsigned char>(kChunkSize);
    std::vector<unsigned char> out_ = std::vector<unsigned char>(kChunkSize);
    Inflater inflater_;
    std::wstring lastFolder_;

    static constexpr std::size_t kWindowSize = 1u << 20;
};

void ZipReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // Served from the window as far as it reaches; the rest of the request goes round the loop
        // again from the window's end.
        if (offset >= windowStart_ && offset < windowStart_ + windowFilled_) {
            const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
            const std::size_t count = std::min(size, windowFilled_ - at);
            std::memcpy(bytes, window_.data() + at, count);
            bytes += count;
            offset += count;
            size -= count;
            continue;
        }
        if (size >= kWindowSize) {
            // Larger than the window: straight from the file.
            SeekTo(file_.get(), offset, name_);
            ReadExact(file_.get(), bytes, size, name_);
            return;
        }
        // Otherwise the window is refilled from offset. Near the end of the file it holds less
        // than 1 MiB, and a request reaching past it reloads at the end of file, reads nothing and
        // fails as truncation.
        SeekTo(file_.get(), offset, name_);
        DWORD got = 0;
        if (!ReadFile(file_.get(), window_.data(), static_cast<DWORD>(kWindowSize), &got, nullptr))
            FailLastError(kExitOpen, L"cannot read " + name_);
        if (got == 0) Fail(kExitDamaged, L"unexpected end of " + name_);
        windowStart_ = offset;
        windowFilled_ = got;
    }
}

void ZipReader::FindDirectory() {
    // The end record is the last 22 bytes plus an optional comment of up to
    // 64 KiB; its comment length must reach exactly to the end of the file,
    // so a truncated archive has none.
    std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kEndSize + 0xFFFF));
    std::vector<unsigned char> tail(tailSize);
    ReadAt(fileSize_ - tailSize, tail.data(), tailSize);
    std::size_t position = tailSize;
    // Scans backwards from the last place a 22-byte record fits, so the first candidate is the one
    // at tailSize - 22 with a zero comment length. A 1000-byte archive without a comment is read
    // whole and matches at 978. A file shorter than 22 bytes gives no candidate and fails below.
    for (std::size_t at = tailSize >= kEndSize ? tailSize - kEndSize + 1 : 0; at-- > 0;) {
        if (Get32(&tail[at]) == kEndSignature && at + kEndSize + Get16(&tail[at + 20]) == tailSize) {
            position = at;
            break;
        }
    }
    if (position == tailSize) Fail(kExitDamaged, L"not a ZIP archive, or truncated: " + name_);
    const unsigned char* end = &tail[position];
    std::uint64_t endOffset = fileSize_ - tailSize + position;
    // The disk numbers and the count of entries on this disk are only compared below, to refuse
    // split archives.
    std::uint64_t disk = Get16(end + 4), directoryDisk = Get16(end + 6), entriesHere = Get16(end + 8);
    entryCount_ = Get16(end + 10);
    directorySize_ = Get32(end + 12);
    directoryOffset_ = Get32(end + 16);
    std::uint64_t directoryEnd = endOffset;

    unsigned char locator[kZip64LocatorSize];
    // A ZIP64 locator, if there is one, sits right before the end record. Its offset points to the
    // ZIP64 end record, which must fit whole in front of the locator.
    if (endOffset >= kZip64LocatorSize) {
        ReadAt(endOffset - kZip64LocatorSize, locator, sizeof locator);
        if (Get32(locator) == kZip64LocatorSignature) {
            std::uint64_t recordOffset = Get64(locator + 8);
            if (endOffset < kZip64LocatorSize + kZip64EndSize ||
                recordOffset > endOffset - kZip64LocatorSize - kZip64EndSize)
                Fail(kExitDamaged, L"damaged archive: bad ZIP64 locator in " + name_);
            unsigned char record[kZip64EndSize];
            ReadAt(recordOffset, record, sizeof record);
            if (Get32(record) != kZip64EndSignature)
                Fail(kExitDamaged, L"damaged archive: ZIP64 end record missing in " + name_);
            disk = Get32(record + 16);
            directoryDisk = Get32(record + 20);
            entriesHere = Get64(record + 24);
            entryCount_ = Get64(record + 32);
            directorySize_ = Get64(record + 40);
            directoryOffset_ = Get64(record + 48);
            // The directory then has to end where the ZIP64 end record starts.
            directoryEnd = recordOffset;
        }
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != entryCount_)
        Fail(kExitFatal, L"archives split over several disks are not supported: " + name_);
    // Nothing may sit between the directory and the end records, and the
    // directory must be where the end record says.
    if (directoryOffset_ > directoryEnd || directorySize_ != directoryEnd - directoryOffset_)
        Fail(kExitDamaged, L"damaged archive: central directory misplaced in " + name_);
}

std::vector<Entry> ZipReader::ReadDirectory() {
    FindDirectory();
    // The whole directory is read at once. Each record takes at least 46 bytes, so an entry count
    // the directory cannot hold fails at the overrun instead of looping long.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(directorySize_));
    ReadAt(directoryOffset_, bytes.data(), bytes.size());
    Cursor directory(bytes.data(), bytes.size());
    std::vector<Entry> entries;
    for (std::uint64_t i = 0; i < entryCount_; ++i) entries.push_back(ParseEntry(directory));
    // Bytes left after entryCount_ records mean the count and the size disagree.
    if (directory.Left() != 0)
        Fail(kExitDamaged, L"damaged archive: central directory has extra bytes in " + name_);
    return entries;
}

Entry ZipReader::ParseEntry(Cursor& directory) const {
    if (directory.U32() != kCentralHeaderSignature)
        Fail(kExitDamaged, L"damaged archive: bad central directory record in " + name_);
    Entry entry;
    // The fixed fields are read in their on-disk order; skipping one would shift every field after
    // it.
    entry.host = static_cast<std::uint8_t>(directory.U16() >> 8);
    directory.U16();  // version needed
    entry.flags = directory.U16();
    entry.method = directory.U16();
    entry.dosTime = directory.U16();
    entry.dosDate = directory.U16();
    entry.crc = directory.U32();
    entry.compressedSize = directory.U32();
    entry.size = directory.U32();
    std::uint16_t nameLength = directory.U16();
    std::uint16_t extraLength = directory.U16();
    std::uint16_t commentLength = directory.U16();
    directory.U16();  // disk, already known to be the only one
    directory.U16();  // internal attributes
    entry.externalAttributes = directory.U32();
    entry.offset = directory.U32();
    entry.rawName = directory.Text(nameLength);
    Cursor extra(directory.Take(extraLength), extraLength);
    directory.Take(commentLength);

    // A ZIP64 extra holds, in this order, the fields whose 32-bit value is
    // the marker, and only those.
    bool needSize = entry.size == kZip64Marker32;
    bool needCompressed = entry.compressedSize == kZip64Marker32;
    bool needOffset = entry.offset == kZip64Marker32;
    // Other extra fields are skipped whole by their length. A field longer than what is left fails
    // in Take, and a ZIP64 field too short for the values it must hold fails in U64.
    while ((needSize || needCompressed || needOffset) && extra.Left() >= 4) {
        std::uint16_t id = extra.U16();
        std::uint16_t length = extra.U16();
        Cursor field(extra.Take(length), length);
        if (id != kZip64ExtraId) continue;
        if (needSize) entry.size = field.U64();
        if (needCompressed) entry.compressedSize = field.U64();
        if (needOffset) entry.offset = field.U64();
        needSize = needCompressed = needOffset = false;
    }
    if (needSize || needCompressed || needOffset)
        Fail(kExitDamaged, L"damaged archive: ZIP64 sizes missing in " + name_);

    // Without the UTF-8 flag the name is code page 437 by the format's rules,
    // but many tools store UTF-8 without saying so; valid UTF-8 wins.
    if (!FromUtf8(entry.rawName, entry.name)) {
        // With the flag set, invalid UTF-8 is damage, not a reason to try code page 437.
        if (entry.flags & kFlagUtf8)
            Fail(kExitDamaged, L"damaged archive: a name is not valid UTF-8 in " + name_);
        entry.name = FromCodePage437(entry.rawName);
    }
    return entry;
}

std::uint64_t ZipReader::DataOffset(const Entry& entry) {
    unsigned char header[kLocalHeaderSize];
    ReadAt(entry.offset, header, sizeof header);
    if (Get32(header) != kLocalHeaderSignature)
        Fail(kExitDamaged, L"damaged archive: no local header for " + entry.name);
    std::uint16_t nameLength = Get16(header + 26);
    std::uint16_t extraLength = Get16(header + 28);
    std::string localName(nameLength, '\0');
    // The local name is read only to compare it with the central one; the local header's own sizes
    // and CRC are not used.
    if (nameLength > 0) ReadAt(entry.offset + kLocalHeaderSize, &localName[0], nameLength);
    if (localName != entry.rawName)
        Fail(kExitDamaged, L"damaged archive: local header does not match " + entry.name);
    // A header at 0 with a 5-byte name and no extra puts the data at 35. Data plus compressedSize
    // must not pass directoryOffset_, and the test is written so that it cannot overflow.
    std::uint64_t data = entry.offset + kLocalHeaderSize + nameLength + extraLength;
    if (data > directoryOffset_ || entry.compressedSize > directoryOffset_ - data)
        Fail(kExitDamaged, L"damaged archive: data of " + entry.name + L" runs past its end");
    return data;
}

void ZipReader::CopyData(const Entry& entry, HANDLE out) {
    std::uint64_t position = DataOffset(entry);
    std::uint64_t left = entry.compressedSize;
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Every output byte goes through emit, which counts it, adds it to the CRC and writes it.
    // Counting comes first, so nothing past entry.size reaches the file.
    auto emit = [&](const unsigned char* data, std::size_t size) {
        written += size;
        // Never write more than the entry claims, whatever the data says.
        if (written > entry.size) Fail(kExitDamaged, L"size mismatch (damaged archive): " + entry.name);
        crc = crc32(crc, data, static_cast<uInt>(size));
        WriteAll(out, data, size, entry.name);
    };

    if (entry.method == kMethodStored) {
        if (entry.compressedSize != entry.size)
            Fail(kExitDamaged, L"size mismatch (damaged archive): " + entry.name);
        while (left > 0) {
            auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
            ReadAt(position, in_.data(), count);
            position += count;
            left -= count;
            emit(in_.data(), count);
        }
    } else {
        z_stream& z = inflater_.Next();
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            // Input is refilled only once zlib has used all it had, in pieces of at most
            // kChunkSize.
            if (z.avail_in == 0 && left > 0) {
                auto count = static_cast<uInt>(std::min<std::uint64_t>(left, kChunkSize));
                ReadAt(position, in_.data(), count);
                position += count;
                left -= count;
                z.next_in = in_.data();
                z.avail_in = count;
            }
            // A fresh output buffer each round, so Z_BUF_ERROR can only mean zlib is short of
            // input.
            z.next_out = out_.data();
            z.avail_out = static_cast<uInt>(out_.size());
            status = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR: no progress possible, which is only fine while
            // there is input left to give it.
            if (status == Z_BUF_ERROR && left == 0)
                Fail(kExitDamaged, L"truncated data (damaged archive): " + entry.name);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                Fail(kExitDamaged, L"bad compressed data (damaged archive): " + entry.name);
            emit(out_.data(), out_.size() - z.avail_out);
        }
        // Input left after the end of the deflate stream means compressedSize is larger than the
        // stream.
        if (z.avail_in != 0 || left != 0)
            Fail(kExitDamaged, L"size mismatch (damaged archive): " + entry.name);
    }
    // Final checks for both methods: the full size must have come out, and the CRC must match the
    // central record.
    if (written != entry.size) Fail(kExitDamaged, L"size mismatch (damaged archive): " + entry.name);
    if (static_cast<std::uint32_t>(crc) != entry.crc) Fail(kExitDamaged, L"CRC error: " + entry.name);
}

void ZipReader::EnsureParent(const std::wstring& folder) {
    // Consecutive files of one folder skip the attribute query and the create attempt.
    if (folder == lastFolder_) return;
    EnsureFolder(folder);
    lastFolder_ = folder;
}

void ZipReader::Extract(const Entry& entry, const std::wstring& folder) {
    std::wstring relative = entry.name;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    while (!relative.empty() && relative.back() == L'\\') relative.pop_back();
    std::wstring target = JoinPath(folder, relative);
    // Folder entries are only created; they get no time or attributes.
    if (IsFolder(entry)) {
        EnsureFolder(target);
        return;
    }
    EnsureParent(target.substr(0, target.find_last_of(L'\\')));

    // Into a fresh folder a new file is all it takes; only a file already
    // there is looked at, and its attributes dealt with, before it is
    // overwritten.
    UniqueFile out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        // Either code can report an existing file; anything else is a real failure.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            FailLastError(kExitCreate, L"cannot create " + entry.name);
        // If the attributes cannot be read, CREATE_ALWAYS is still tried and reports the error
        // itself.
        DWORD existing = GetFileAttributesW(target.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
            Fail(kExitCreate, L"a folder is in the way of " + entry.name);
        // CREATE_ALWAYS refuses a read-only file, and a hidden or system one
        // unless asked for the same attributes.
        const DWORD blocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & blocking) &&
            !SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL))
            FailLastError(kExitCreate, L"cannot overwrite " + entry.name);
        out = UniqueFile(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) FailLastError(kExitCreate, L"cannot create " + entry.name);
    }
    try {
        CopyData(entry, out.get());
        FILETIME local, modified;
        // A DOS date of 0 means no time was stored. DOS times are local, so they are converted to
        // UTC before SetFileTime.
        if (entry.dosDate != 0 && DosDateTimeToFileTime(entry.dosDate, entry.dosTime, &local) &&
            LocalFileTimeToFileTime(&local, &modified) &&
            !SetFileTime(out.get(), nullptr, nullptr, &modified))
            FailLastError(kExitWrite, L"cannot set the time of " + entry.name);
    } catch (...) {
        // The handle is closed first so the partial file can be deleted; when it had replaced an
        // existing file, that file is gone as well. The error then goes on to the caller.
        out.reset();
        DeleteFileW(target.c_str());
        throw;
    }
    out.reset();
    // Attributes are set only after the handle is closed, so a read-only bit cannot stand in the
    // way of writing the data or the time.
    if (HasDosAttributes(entry)) {
        DWORD attributes = entry.externalAttributes &
                           (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (attributes != 0 && !SetFileAttributesW(target.c_str(), attributes))
            FailLastError(kExitWrite, L"cannot set the attributes of " + entry.name);
    }
}

}  // namespace

void ExtractArchive(const std::wstring& archive, const std::wstring& folder) {
    // The long form is opened; messages show the name as given.
    ZipReader reader(LongPath(FullPath(archive)), archive);
    std::vector<Entry> entries = reader.ReadDirectory();

    // All refusals are reported at once, and before anything is written.
    std::wstring refusals;
    // Every entry is checked before the destination is even created, so a refused archive leaves
    // no folder behind.
    for (const Entry& entry : entries) {
        if (const wchar_t* reason = RefusalReason(entry)) {
            if (!refusals.empty()) refusals += L'\n';
            refusals += L"refused entry \"" + entry.name + L"\": " + reason;
        }
    }
    if (!refusals.empty()) Fail(kExitFatal, refusals);

    std::wstring root = LongPath(folder);
    EnsureFolder(root);
    for (const Entry& entry : entries) {
        reader.Extract(entry, root);
        // Called after folder entries as well as files, so the count follows directory order.
        NoteEntryWritten();
    }
}

}  // namespace standin
