/*
 * Keeps a named command line in the current user's Run key. SetUserStartEntry creates the key when
 * it is missing and writes the value. ReadUserStartEntry reads it back with a size query followed
 * by the read itself, and RemoveUserStartEntry deletes it. Only setting throws; reading returns
 * nothing and removing does nothing when the registry refuses.
 */
#include "UserStartEntry.h"

#include <windows.h>

#include "Error.h"

namespace sorvane {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct CloseKey {
    void operator()(HKEY key) const { RegCloseKey(key); }
};

}  // namespace

void SetUserStartEntry(const std::wstring& name, const std::wstring& commandLine) {
    HKEY key = nullptr;
    // Only KEY_SET_VALUE is asked for, because the key is only written.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) ThrowError(static_cast<DWORD>(status), L"HKCU\\" + std::wstring(kRunKey));
    // The size counts the terminating null, so a 10-character command line is written as 22 bytes.
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine.c_str()),
                            static_cast<DWORD>((commandLine.size() + 1) * sizeof(wchar_t)));
    CloseKey{}(key);
    if (status != ERROR_SUCCESS) ThrowError(static_cast<DWORD>(status), L"HKCU\\" + std::wstring(kRunKey) + L"\\" + name);
}

std::optional<std::wstring> ReadUserStartEntry(const std::wstring& name) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The buffer holds the reported bytes plus one more character, so a value stored without its
    // terminating null still ends in one.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, &value[0], &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Cuts the string at its first null, dropping both the terminator that RegGetValueW wrote and
    // the spare character.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

void RemoveUserStartEntry(const std::wstring& name) {
    HKEY key = nullptr;
    // A key that cannot be opened leaves nothing to remove, so this returns quietly; the delete's
    // own result is ignored too.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name.c_str());
    CloseKey{}(key);
}

}  // namespace sorvane
