#include "SmallFiles.h"

#include "Error.h"
#include "Handles.h"

namespace sorvane {

std::optional<std::string> ReadSmallFile(const std::wstring& path, std::size_t limit) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        ThrowError(error, path);
    }
    std::string content(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), &content[filled], static_cast<DWORD>(content.size() - filled), &read,
                      nullptr))
            ThrowLastError(path);
        if (read == 0) break;
        filled += read;
    }
    content.resize(filled);
    return content;
}

void WriteWholeFile(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    const std::wstring temporary = path + L".tmp";
    {
        UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    attributes, nullptr));
        if (!file) ThrowLastError(temporary);
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            file.reset();
            ::DeleteFileW(temporary.c_str());
            ThrowError(error, temporary);
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        ::DeleteFileW(temporary.c_str());
        ThrowError(error, path);
    }
}

}  // namespace sorvane
