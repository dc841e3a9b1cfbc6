#include "RunLock.h"

#include <bcrypt.h>

#include "Error.h"
#include "FileSystem.h"
#include "OwnFiles.h"
#include "Sha256.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// A lock file let go a moment ago may still wait for its deletion (a reader
// may have it open), and refuses to be opened meanwhile with "access
// denied": worth a few retries before that answer is believed.
constexpr int kDeletePendingTries = 20;
constexpr DWORD kDeletePendingPauseMs = 50;
constexpr std::size_t kNoteLimit = 4096;

std::string NoteText(const LockNote& note) {
    return "product " + Narrow(note.product) + "\r\ntoken " + Narrow(note.token) + "\r\n";
}

// The note replaces whatever a holder that died left in the file.
void WriteNote(HANDLE file, const std::wstring& path, const LockNote& note) {
    const std::string text = NoteText(note);
    DWORD written = 0;
    if (!SetEndOfFile(file) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        ThrowLastError(path);
}

}  // namespace

std::optional<RunLock> RunLock::Take(const std::wstring& path, const LockNote& note) {
    for (int attempt = 1;; ++attempt) {
        // First the file itself, checked, with no access that could keep
        // anyone out; then the lock is that same file opened again, so no
        // link put there meanwhile is ever truncated or deleted on close.
        const UniqueFile own = OpenOwnFile(path, FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OwnOpen::Always);
        UniqueFile file;
        if (own)
            file = UniqueFile(ReOpenFile(own.get(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ,  // nobody else writes it: that is the lock
                                         FILE_FLAG_DELETE_ON_CLOSE));
        if (file) {
            WriteNote(file.get(), path, note);
            return RunLock(std::move(file));
        }
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return std::nullopt;
        if (code != ERROR_ACCESS_DENIED || attempt == kDeletePendingTries) ThrowError(code, path);
        Sleep(kDeletePendingPauseMs);
    }
}

std::wstring ProductLockPath(const std::wstring& morvaFolder) {
    return FileSystem().BuildPath(morvaFolder, kProductLockName);
}

std::wstring ProgramFolderLockPath(const std::wstring& scratchFolder) {
    return FileSystem().BuildPath(scratchFolder, kProgramFolderLockName);
}

std::optional<LockNote> ReadLockNote(const std::wstring& path) {
    // The holder writes and deletes it: a reader must share both.
    UniqueFile file(CreateFileW(ExtendedLengthPath(path).c_str(),
                                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string text(kNoteLimit, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr)) return std::nullopt;
    text.resize(read);
    LockNote note;
    bool product = false, token = false;
    for (const std::string& line : SplitLines(text)) {
        if (line.rfind("product ", 0) == 0 && !product) {
            note.product = Widen(line.substr(8));
            product = true;
        } else if (line.rfind("token ", 0) == 0 && !token) {
            note.token = Widen(line.substr(6));
            token = true;
        }
    }
    if (!product || !token) return std::nullopt;
    return note;
}

std::wstring NewRandomToken() {
    unsigned char bytes[16];
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) ThrowNtStatus(status, L"BCryptGenRandom");
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring token;
    for (unsigned char b : bytes) {
        token += kDigits[b >> 4];
        token += kDigits[b & 15];
    }
    return token;
}

}  // namespace sorvane
