#include "standin_archiver/zip_common.h"

#include <algorithm>

namespace standin {

void Fail(int exitCode, const std::wstring& message) {
    throw ArchiveError(exitCode, message);
}

void FailLastError(int exitCode, const std::wstring& message) {
    DWORD code = GetLastError();
    throw ArchiveError(exitCode, message + L" (Windows error " + std::to_wstring(code) + L")");
}

bool FromUtf8(const std::string& bytes, std::wstring& text) {
    text.clear();
    // MultiByteToWideChar fails on zero-length input, so empty input is handled here as valid. For
    // invalid bytes the sizing call returns 0; that is reported as false rather than thrown, so
    // ParseEntry can fall back to code page 437.
    if (bytes.empty()) return true;
    int size = static_cast<int>(bytes.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return false;
    text.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, &text[0], length);
    return true;
}

std::wstring FromCodePage437(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    int size = static_cast<int>(bytes.size());
    int length = MultiByteToWideChar(437, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) FailLastError(kExitFatal, L"cannot decode a name in code page 437");
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(437, 0, bytes.data(), size, &text[0], length);
    return text;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = static_cast<int>(text.size());
    int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail here instead of becoming a substitute
    // character.
    if (length <= 0) Fail(kExitFatal, L"name is not valid Unicode: " + text);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, &bytes[0], length, nullptr,
                        nullptr);
    return bytes;
}

std::wstring FullPath(const std::wstring& path) {
    // The first call reports the size including the terminator, the second the length without it.
    // A second result at or above the first means the answer changed in between. resize drops the
    // terminator.
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) FailLastError(kExitOpen, L"bad path: " + path);
    std::wstring full(needed, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) FailLastError(kExitOpen, L"bad path: " + path);
    full.resize(length);
    return full;
}

std::wstring LongPath(const std::wstring& fullPath) {
    if (fullPath.compare(0, 4, L"\\\\?\\") == 0) return fullPath;
    if (fullPath.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    // Avoids a doubled separator when folder ends in one, as a drive root does.
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

void EnsureFolder(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
        Fail(kExitCreate, L"a file is in the way of folder " + path);
    }
    // Trailing backslashes are trimmed first. For \\?\C:\out\sub the first backslash after the
    // prefix is at 6 and the last is at 10, so \\?\C:\out is ensured first; in that path both are
    // at 6, and the recursion stops.
    std::size_t slash = path.find_last_of(L'\\');
    // `folder` is in the \\?\ form; stop at its volume ("\\?\C:"), which
    // cannot be created: CreateDirectoryW below reports a missing one.
    if (slash != std::wstring::npos && path.find(L'\\', 4) < slash) EnsureFolder(path.substr(0, slash));
    // ERROR_ALREADY_EXISTS is accepted for a folder created by someone else between the check
    // above and this call.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        FailLastError(kExitCreate, L"cannot create folder " + path);
}

void SeekTo(HANDLE file, std::uint64_t offset, const std::wstring& what) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN))
        FailLastError(kExitOpen, L"cannot seek in " + what);
}

void ReadExact(HANDLE file, void* buffer, std::size_t size, const std::wstring& what) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // ReadFile may return fewer bytes than asked, so the loop goes on. Each request is capped
        // at kChunkSize so the DWORD cast cannot wrap for sizes past 4 GiB.
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, kChunkSize));
        DWORD got = 0;
        if (!ReadFile(file, bytes, wanted, &got, nullptr)) FailLastError(kExitOpen, L"cannot read " + what);
        if (got == 0) Fail(kExitDamaged, L"unexpected end of " + what);
        bytes += got;
        size -= got;
    }
}

void WriteAll(HANDLE file, const void* data, std::size_t size, const std::wstring& what) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, kChunkSize));
        DWORD written = 0;
        // A write that reports zero bytes counts as a failure, since the loop would otherwise
        // never finish.
        if (!WriteFile(file, bytes, wanted, &written, nullptr) || written == 0)
            FailLastError(kExitWrite, L"cannot write " + what);
        bytes += written;
        size -= written;
    }
}

}  // namespace standin
