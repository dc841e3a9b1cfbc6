// What Windows shows of the programs' files: the version resource's strings
// read back the way Explorer reads them, and the manifest's version and
// long-path awareness.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Error.h"
#include "FtpSecurity.h"
#include "support/TestSupport.h"

namespace sorvane::test {
namespace {

std::vector<BYTE> VersionInfo(const std::wstring& file) {
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, data.data())) data.clear();
    return data;
}

std::wstring VersionString(std::vector<BYTE>& info, const std::wstring& name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = L"\\StringFileInfo\\041004B0\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return L"<none>";
    return std::wstring(value, length > 0 && value[length - 1] == 0 ? length - 1 : length);
}

std::string Manifest(const std::wstring& file) {
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return "";
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (bytes) text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

struct ProgramFile {
    const wchar_t* name;
    const wchar_t* fingerprint;
};

// The demo root's fingerprint, as the vendor computes it from the root file
// (docs/vendor.md): sha256sum demo-root-1.txt
const wchar_t kDemoKeyFingerprint[] = L"624b3ea27fbc012f56db7d1806afbc17cc3d498b278722b5cc4fc23c209face1";

// The test build's sorvane.exe has no root; sorvane-demokey.exe the demo root;
// the console companion trusts nothing itself, so it names no key at all.
TEST(VersionResource, NamesTheProgramItsVersionVendorAndWhatItTrusts) {
    const ProgramFile files[] = {{L"sorvane.exe", L"nessuna"},
                                 {L"sorvane-demokey.exe", kDemoKeyFingerprint},
                                 {L"sorvane.com", nullptr}};
    for (const ProgramFile& file : files) {
        SCOPED_TRACE(Narrow(file.name));
        std::vector<BYTE> info = VersionInfo(TestBinFolder() + L"\\" + file.name);
        ASSERT_FALSE(info.empty());
        const std::pair<const wchar_t*, std::wstring> expected[] = {
            {L"CompanyName", Widen(SORVANE_VENDOR_NAME_TEXT)},
            {L"FileDescription", L"Aggiornamento programmi Morva da FTP"},
            {L"FileVersion", SORVANE_VERSION},
            {L"InternalName", L"sorvane"},
            {L"LegalCopyright", Widen(SORVANE_COPYRIGHT_TEXT)},
            {L"OriginalFilename", file.name},
            {L"ProductName", L"sorvane"},
            {L"ProductVersion", SORVANE_VERSION},
            {L"RootFingerprint", file.fingerprint ? file.fingerprint : L"<none>"},
            {L"FtpServerKeyPins", file.fingerprint ? Widen(SORVANE_FTP_TLS_PIN_TEXT) : L"<none>"},
        };
        for (const auto& [name, value] : expected) EXPECT_EQ(VersionString(info, name), value) << Narrow(name);

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        const DWORD numbers[] = {SORVANE_VERSION_COMMAS};
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(numbers[1], numbers[0]));
        EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(numbers[3], numbers[2]));
    }
}

TEST(VersionResource, TheManifestCarriesTheVersionAndLongPathAwareness) {
    const std::string manifest = Manifest(TestBinFolder() + L"\\sorvane.exe");
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("version=\"" + Narrow(SORVANE_VERSION) + ".0\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
}

// The installer names sorvane.exe as the event source's message file: each
// unattended outcome's event (1000 + the exit code) shows the text written.
TEST(VersionResource, EveryOutcomeEventHasItsTextInTheProgram) {
    HMODULE module = LoadLibraryExW((TestBinFolder() + L"\\sorvane.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    for (DWORD code = 0; code <= 4; ++code) {
        SCOPED_TRACE(code);
        const wchar_t* inserts[] = {L"sorvane: aggiornato (codice di uscita 0)"};
        wchar_t text[256] = {};
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, 1000 + code, 0, text,
                           256, reinterpret_cast<va_list*>(const_cast<wchar_t**>(inserts)));
        EXPECT_EQ(std::wstring(text, length), std::wstring(inserts[0]) + L"\r\n");
    }
    FreeLibrary(module);
}

}  // namespace
}  // namespace sorvane::test
