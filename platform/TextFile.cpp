#include "TextFile.h"

#include <algorithm>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
#include "OwnFiles.h"

namespace sorvane {

namespace {

[[noreturn]] void ThrowTooLarge(const std::wstring& path, std::uint64_t limit) {
    throw RuntimeError(ERROR_FILE_TOO_LARGE, SystemMessage(ERROR_FILE_TOO_LARGE) + L": " + path + L" (oltre " +
                                                 std::to_wstring(limit) + L" byte)");
}

}  // namespace

std::string ReadWholeFile(const std::wstring& path, std::uint64_t limit) {
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size)) ThrowLastError(path);
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) ThrowTooLarge(path, limit);
    std::string text;
    // Room for what the file holds now, so a large one is not copied as it grows.
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        const std::uint64_t room = limit - text.size();  // never below 0: past the bound it stopped
        // One byte past the bound is enough to see that the file grew past it.
        const DWORD wanted = room >= sizeof buffer ? DWORD{sizeof buffer} : static_cast<DWORD>(room + 1);
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, wanted, &read, nullptr)) ThrowLastError(path);
        if (read == 0) return text;
        if (read > room) ThrowTooLarge(path, limit);
        text.append(buffer, read);
    }
}

std::optional<std::string> ReadSmallFile(const std::wstring& path, std::size_t limit) {
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowError(error, path);
    }
    // Grown as the file is read, never to the limit at once: a limit is a
    // bound on damage, not the size of what is usually there.
    std::string content;
    char buffer[65536];
    while (content.size() <= limit) {
        const std::size_t wanted = std::min<std::size_t>(sizeof buffer, limit + 1 - content.size());
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, static_cast<DWORD>(wanted), &read, nullptr)) ThrowLastError(path);
        if (read == 0) break;
        content.append(buffer, read);
    }
    return content;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

namespace {

void WriteAll(HANDLE file, const std::string& bytes, const std::wstring& path) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        ThrowLastError(path);
}

void Flush(HANDLE file, const std::wstring& path) {
    if (!FlushFileBuffers(file)) ThrowLastError(path);
    NoteDiskChange(DiskChange::Flush, path);
}

// A temporary left by a cut write goes first, as itself (a link there is
// refused, never followed), whatever its attributes; the new one is made
// where no name is, with DELETE access for its rename.
UniqueFile CreateTemporary(const std::wstring& temporary, DWORD attributes) {
    UniqueFile file = OpenOwnFile(temporary, GENERIC_WRITE | DELETE, 0, OwnOpen::Replace, attributes);
    if (!file) ThrowLastError(temporary);
    return file;
}

}  // namespace

std::wstring SmallFileTemporary(const std::wstring& path) { return path + L".tmp"; }

void WriteSmallFile(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    const std::wstring temporary = SmallFileTemporary(path);
    UniqueFile file = CreateTemporary(temporary, attributes);
    WriteAll(file.get(), bytes, temporary);
    // The content is on the disk before the rename can make it the file.
    Flush(file.get(), temporary);
    NoteDiskChange(DiskChange::WriteFile, temporary);
    // Renamed through its own handle: the file written is the file that
    // takes the name, whatever was put at the temporary's name meanwhile.
    if (const DWORD code = RenameOwnFile(file.get(), path, /*replaceExisting*/ true)) {
        if (DeleteOwnFileOnClose(file.get()) == ERROR_SUCCESS) {
            file.reset();
            NoteDiskChange(DiskChange::Delete, temporary);
        }
        ThrowError(code, path);
    }
    file.reset();
    NoteDiskChange(DiskChange::Move, path);
}

void FlushFileToDisk(const std::wstring& path) {
    // Flushing needs write access; nothing is written.
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(),
                                GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    Flush(file.get(), path);
}

// ---- AppendFile ---------------------------------------------------------------------

namespace {

// Writing, with reading shared: support may read the file while it grows,
// but no second program can open it for writing. Opened as itself: a link
// or hard link there is refused (OwnFiles.h).
UniqueFile OpenForAppending(const std::wstring& path, AppendFile::Open how) {
    const OwnOpen own = how == AppendFile::Open::CreateNew ? OwnOpen::CreateNew
                        : how == AppendFile::Open::Existing ? OwnOpen::Existing
                                                            : OwnOpen::Always;
    UniqueFile file = OpenOwnFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, own);
    if (!file) return file;
    LARGE_INTEGER end = {};
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END)) return UniqueFile();
    if (how != AppendFile::Open::Existing) NoteDiskChange(DiskChange::WriteFile, path);
    return file;
}

}  // namespace

AppendFile::AppendFile(const std::wstring& path, Open how) : path_(path), file_(OpenForAppending(path, how)) {
    if (!file_) ThrowLastError(path);
}

std::unique_ptr<AppendFile> AppendFile::TryOpen(const std::wstring& path, Open how) {
    UniqueFile file = OpenForAppending(path, how);
    if (!file) return nullptr;
    return std::unique_ptr<AppendFile>(new AppendFile(path, std::move(file)));
}

bool AppendFile::Empty() const {
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file_.get(), &size) && size.QuadPart == 0;
}

void AppendFile::Append(const std::string& bytes) {
    WriteAll(file_.get(), bytes, path_);
    if (!FlushFileBuffers(file_.get())) ThrowLastError(path_);
    NoteDiskChange(DiskChange::AppendLine, path_, bytes);
}

void AppendFile::CutTo(std::uint64_t length) {
    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()) ||
        !FlushFileBuffers(file_.get()))
        ThrowLastError(path_);
    NoteDiskChange(DiskChange::WriteFile, path_);
}

bool IsHeldForWriting(const std::wstring& path) {
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

UniqueFile HoldAgainstWriters(const std::wstring& path) {
    return UniqueFile(CreateFileW(ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

DWORD TryOpenForLockTest(const std::wstring& path) {
    // OPEN_EXISTING: a lock test must never leave a new empty file behind
    // when the file vanished since it was listed.
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
}

}  // namespace sorvane
