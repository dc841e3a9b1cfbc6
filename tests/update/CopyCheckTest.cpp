// The integration's digests held against what the run was told each file
// holds: the first file that differs is named, with how.
#include <gtest/gtest.h>

#include "CopyCheck.h"
#include "Sha256.h"

using namespace sorvane;

// FindCopyMismatch goes through the copied files in their given order. It returns the first one
// whose name, size or hash the release manifest does not match, or nothing when all of them match.
TEST(CopyCheckTest, TheFirstCopyThatIsNotWhatTheStatementSaysIsNamed) {
    Manifest manifest;
    manifest.files = {{L"Morva2000\\Contab.exe", 5, HashBytes("conto")}, {L"leggimi.txt", 0, HashBytes("")}};
    const ExpectedContents expected = ExpectedContents::OfRelease(manifest);
    // This builds a copy's digest from its bytes, as the integration would have hashed them while
    // copying.
    const auto copy = [](const wchar_t* relative, const std::string& bytes) {
        return CopiedFile{relative, {bytes.size(), HashBytes(bytes)}};
    };
    // In the third case the matching text file comes first, so the first mismatch is the second
    // copy; the size message gives the copy's size before the manifest's.
    const struct {
        const char* what;
        std::vector<CopiedFile> copied;
        const wchar_t* named;  // null: all agree
        const wchar_t* how;
    } cases[] = {
        {"every file as signed, names in another letter case",
         {copy(L"MORVA2000\\contab.EXE", "conto"), copy(L"leggimi.txt", "")}, nullptr, L""},
        {"nothing copied", {}, nullptr, L""},
        {"another content of the same size",
         {copy(L"leggimi.txt", ""), copy(L"Morva2000\\Contab.exe", "CONTO")}, L"Morva2000\\Contab.exe",
         L"contenuto diverso"},
        {"another size", {copy(L"Morva2000\\Contab.exe", "conto!")}, L"Morva2000\\Contab.exe",
         L"dimensione 6 byte invece di 5"},
        {"a file the statement does not name", {copy(L"Morva2000\\Contab.exe", "conto"), copy(L"extra.dll", "x")},
         L"extra.dll", L"non previsto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CopyMismatch> mismatch = FindCopyMismatch(expected, c.copied);
        // This is an ASSERT so that an unexpected empty result stops before the dereferences
        // below.
        ASSERT_EQ(mismatch.has_value(), c.named != nullptr);
        if (!mismatch) continue;
        EXPECT_EQ(mismatch->relative, c.named);
        EXPECT_EQ(mismatch->how, c.how);
    }
    // For a signed release, the text names the file and says it is not the one the supplier
    // signed.
    const std::wstring text = CopyMismatchText(ContentStatement::SignedRelease, {L"Morva2000\\Contab.exe", L"x"});
    EXPECT_NE(text.find(L"Morva2000\\Contab.exe non è quello firmato dal fornitore"), std::wstring::npos);
}
