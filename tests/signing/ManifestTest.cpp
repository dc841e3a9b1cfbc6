// The release's manifest and the product folder's record of it: one writer
// and one strict reader each, the manifest of a real tree, and a product
// folder compared with a manifest, with and without the record.
#include <gtest/gtest.h>

#include <functional>

#include "Error.h"
#include "FileSystem.h"
#include "Manifest.h"
#include "ReservedNames.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

Sha256 Digest(char hexDigit) {
    Sha256 digest;
    digest.fill(static_cast<std::uint8_t>(hexDigit == 'a' ? 0xAA : hexDigit == 'b' ? 0xBB : 0xCC));
    return digest;
}

// A manifest's text from its file lines, with the header and end the writer gives.
std::string ManifestText(const std::vector<std::string>& fileLines) {
    std::string text = "sorvane manifest 1\r\nproduct Morva\r\nfiles " + std::to_string(fileLines.size()) + "\r\n";
    for (const std::string& line : fileLines) text += line + "\r\n";
    return text + "end\r\n";
}

std::uint64_t LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) ThrowLastError(path);
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void SetLastWrite(const std::wstring& path, std::uint64_t time) {
    UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) ThrowLastError(path);
    FILETIME ft{static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(time >> 32)};
    if (!SetFileTime(file.get(), nullptr, nullptr, &ft)) ThrowLastError(path);
}

// The release of the tests below: Morva2000's programs and a file at the top.
std::map<std::wstring, std::string> Release() {
    return {{L"Morva2000\\Contab.exe", "programma di contabilità"},
            {L"Morva2000\\Moduli\\Fatture.dll", Varied(70000, 3)},
            {Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"), "stampa"},
            {L"Morva2000\\Stampe\\vuoto.rpt", ""},
            {L"leggimi.txt", "leggimi"}};
}

}  // namespace

TEST(Manifest, WrittenSortedAndReadBack) {
    Manifest manifest;
    manifest.product = "Morva";
    manifest.files = {{Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"), 6, Digest('c')},
                      {L"leggimi.txt", 0, Digest('b')},
                      {L"Morva2000\\contab.exe", 120394, Digest('a')}};
    const std::string text = FormatManifest(manifest);
    EXPECT_EQ(text, ManifestText({kB + " 0 leggimi.txt", kA + " 120394 Morva2000\\contab.exe",
                                  kC + " 6 Morva2000\\Stampe\\fattura \xC3\xA8.rpt"}));
    const std::optional<Manifest> read = ParseManifest(text);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->files.size(), 3u);
    EXPECT_EQ(read->files[2].relative, Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"));
    EXPECT_EQ(read->files[1].size, 120394u);
    EXPECT_EQ(read->files[0].sha256, Digest('b'));
    EXPECT_EQ(read->TotalBytes(), 120400u);
    EXPECT_EQ(FormatManifest(*read), text);
    EXPECT_EQ(ManifestDigest(text), HashBytes(text));
    EXPECT_EQ(ContentName(Digest('a')), L"contenuti/aa/" + Widen(kA) + L".z");
    EXPECT_EQ(PatchName(Digest('b'), Digest('a')), L"contenuti/aa/" + Widen(kA) + L"-" + Widen(HexOf(Digest('b'))) + L".vcdiff");

    manifest.files.push_back({L"Morva2000\\..\\fuori.dll", 1, Digest('a')});
    EXPECT_THROW(FormatManifest(manifest), std::invalid_argument);
}

TEST(Manifest, RefusesWhatTheWriterWouldNotMake) {
    const std::string good = ManifestText({kA + " 5 Morva2000\\a.exe", kB + " 7 Morva2000\\b.dll"});
    ASSERT_TRUE(ParseManifest(good));
    std::string tooLarge = good;
    tooLarge.resize(kMaxManifestBytes + 1, ' ');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"unsorted", ManifestText({kB + " 7 Morva2000\\b.dll", kA + " 5 Morva2000\\a.exe"})},
        {"twice ignoring case", ManifestText({kA + " 5 Morva2000\\a.exe", kB + " 7 Morva2000\\A.EXE"})},
        {"a file where a folder is", ManifestText({kA + " 5 Morva2000\\a", kB + " 7 Morva2000\\a\\b.dll"})},
        {"..", ManifestText({kA + " 5 Morva2000\\..\\a.exe"})},
        {"absolute", ManifestText({kA + " 5 C:\\Morva2000\\a.exe"})},
        {"leading backslash", ManifestText({kA + " 5 \\Morva2000\\a.exe"})},
        {"the program's own name", ManifestText({kA + " 5 sorvane-manifesto.txt"})},
        {"another folder at the top", ManifestText({kA + " 5 Archivi\\Clienti.dbf"})},
        {"a device name", ManifestText({kA + " 5 Morva2000\\aux.txt"})},
        {"upper-case hex", ManifestText({std::string(64, 'A') + " 5 Morva2000\\a.exe"})},
        {"short hex", ManifestText({std::string(63, 'a') + " 5 Morva2000\\a.exe"})},
        {"size past 18 digits", ManifestText({kA + " 18446744073709551616 Morva2000\\a.exe"})},
        {"size with a leading zero", ManifestText({kA + " 05 Morva2000\\a.exe"})},
        {"no file", ManifestText({})},
        {"count not the lines'",
         "sorvane manifest 1\r\nproduct Morva\r\nfiles 3\r\n" + kA + " 5 Morva2000\\a.exe\r\nend\r\n"},
        {"no end", good.substr(0, good.size() - 5)},
        {"a line after the end", good + "end\r\n"},
        {"LF alone", "sorvane manifest 1\nproduct Morva\nfiles 1\n" + kA + " 5 Morva2000\\a.exe\nend\n"},
        {"no last line end", good.substr(0, good.size() - 2)},
        {"another version", "sorvane manifest 2" + good.substr(18)},
        {"a byte order mark", "\xEF\xBB\xBF" + good},
        {"not UTF-8", ManifestText({kA + " 5 Morva2000\\caff\xE8.exe"})},
        {"too large", tooLarge},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseManifest(c.text)) << c.name;
}

TEST(Manifest, PathsOnlyWhereAPackageMayBringFiles) {
    const struct {
        std::wstring path;
        bool fit;
    } cases[] = {
        {L"Morva2000\\Moduli\\Fatture.dll", true},
        {L"morva2000\\prog.exe", true},  // Windows' names ignore letter case
        {L"leggimi.txt", true},
        {L"Morva2000\\sorvane.lock", true},  // only the top is the program's
        {Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"), true},
        {L"Morva2000", false},
        {L"Archivi", false},
        {L"sorvane.lock", false},
        {L"Morva_2026-12-13_10-00-00.zip", false},
        {L"Altro\\prog.exe", false},
        {L"Morva2000\\", false},
        {L"Morva2000\\\\a.exe", false},
        {L"Morva2000/a.exe", false},
        {L"Morva2000\\a.exe:flusso", false},
        {L"Morva2000\\a?.exe", false},
        {L"Morva2000\\a.exe.", false},
        {L"Morva2000\\a.exe ", false},
        {L"Morva2000\\.\\a.exe", false},
        {L"Morva2000\\COM1", false},
        {L"Morva2000\\nul .txt", false},
        {L"Morva2000\\COM10", true},
        {L"Morva2000\\a\tb.exe", false},
        {std::wstring(L"Morva2000\\a") + wchar_t(0xD800) + L".exe", false},
        {L"Morva2000\\" + std::wstring(256, L'x'), false},
        {L"Morva2000\\" + std::wstring(255, L'x'), true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsManifestPath(c.path), c.fit) << Narrow(c.path);
}

TEST(Manifest, MadeFromAReleaseTree) {
    TempDir release(L"rilascio");
    MakeTree(release.Path(), Release());
    const Manifest manifest = MakeManifest(release.Path());
    EXPECT_EQ(manifest.product, "Morva");
    std::vector<std::wstring> paths;
    for (const ManifestFile& file : manifest.files) {
        paths.push_back(file.relative);
        const std::string content = Release().at(file.relative);
        EXPECT_EQ(file.size, content.size()) << Narrow(file.relative);
        EXPECT_EQ(file.sha256, HashBytes(content)) << Narrow(file.relative);
    }
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"leggimi.txt", L"Morva2000\\Contab.exe",
                                                L"Morva2000\\Moduli\\Fatture.dll",
                                                Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"),
                                                L"Morva2000\\Stampe\\vuoto.rpt"}));
    const std::optional<Manifest> read = ParseManifest(FormatManifest(manifest));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files.size(), 5u);

    // A tree that is not a release's shape names the path at fault.
    const struct {
        const wchar_t* extra;
        const wchar_t* named;
    } refused[] = {
        {L"Archivi\\Clienti.dbf", L"Archivi"},
        {L"stage\\Morva2000\\Contab.exe", L"stage"},
        {L"sorvane-manifesto.txt", L"sorvane-manifesto.txt"},
    };
    for (const auto& r : refused) {
        TempDir tree(L"rilascio");
        MakeTree(tree.Path(), {{L"Morva2000\\Contab.exe", "x"}, {r.extra, "y"}});
        try {
            MakeManifest(tree.Path());
            ADD_FAILURE() << Narrow(r.extra);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_NAME)) << Narrow(r.extra);
            EXPECT_NE(e.Description().find(r.named), std::wstring::npos) << Narrow(e.Description());
        }
    }
}

TEST(Manifest, InstalledRecordWrittenAndReadBack) {
    TempDir product(L"prodotto");
    EXPECT_FALSE(ReadInstalledManifest(product.Path()));
    EXPECT_TRUE(IsReservedName(kInstalledManifestFileName));

    MakeTree(product.Path(), Release());
    const Manifest manifest = MakeManifest(product.Path());
    const InstalledManifest record = RecordInstalledFiles(product.Path(), manifest);
    EXPECT_EQ(record.digest, ManifestDigest(FormatManifest(manifest)));
    ASSERT_EQ(record.lastWrite.size(), manifest.files.size());
    EXPECT_EQ(record.lastWrite[1], LastWrite(product / L"Morva2000\\Contab.exe"));

    WriteInstalledManifest(product.Path(), record);
    const std::wstring path = product / L"sorvane-manifesto.txt";
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.substr(0, 30), "sorvane manifesto 1\r\nmanifest ");
    const std::optional<InstalledManifest> read = ReadInstalledManifest(product.Path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->digest, record.digest);
    EXPECT_EQ(read->lastWrite, record.lastWrite);
    EXPECT_EQ(FormatInstalledManifest(*read), text);

    // A record whose files are not the manifest it names, or damaged, is none of ours.
    const std::size_t firstFile = text.find("files 5\r\n") + 9;
    std::string otherHash = text;
    otherHash[firstFile] = otherHash[firstFile] == '0' ? '1' : '0';
    std::string otherTime = text;
    otherTime[firstFile + 67] = 'x';  // "<64 hex> 7 <time>": leggimi.txt's time
    for (const std::string& damaged : {otherHash, otherTime, text.substr(0, text.size() - 2)}) {
        EXPECT_FALSE(ParseInstalledManifest(damaged));
        WriteFileBytes(path, damaged);
        try {
            ReadInstalledManifest(product.Path());
            ADD_FAILURE() << "a damaged record was read";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA));
        }
    }

    // The record vouches only for files that are there, at the manifest's size.
    FileSystem().DeleteFile(product / L"leggimi.txt");
    EXPECT_THROW(RecordInstalledFiles(product.Path(), manifest), RuntimeError);
}

// Only the manifest's files are looked at, each through its folder's
// listing; the record spares the hashing of what has kept its size and time.
TEST(Manifest, ProductComparedWithTheManifest) {
    TempDir release(L"rilascio");
    MakeTree(release.Path(), Release());
    const Manifest manifest = MakeManifest(release.Path());
    const std::wstring contab = L"Morva2000\\Contab.exe";
    const std::string contabContent = Release().at(contab);
    const struct {
        const char* name;
        bool withRecord;
        std::function<void(const std::wstring& product)> change;
        FileState state;  // of Contab.exe
        bool hashed;      // Contab.exe read whole
        std::size_t hashedInAll;
    } cases[] = {
        {"untouched, with the record", true, [](const std::wstring&) {}, FileState::Same, false, 0},
        {"untouched, no record: everything hashed", false, [](const std::wstring&) {}, FileState::Same, true, 5},
        {"same size, time put back: the record is believed", true,
         [&](const std::wstring& product) {
             const std::wstring path = product + L"\\" + contab;
             const std::uint64_t time = LastWrite(path);
             WriteFileBytes(path, std::string(contabContent.size(), 'x'));
             SetLastWrite(path, time);
         },
         FileState::Same, false, 0},
        {"same size, time put back, no record", false,
         [&](const std::wstring& product) {
             const std::wstring path = product + L"\\" + contab;
             const std::uint64_t time = LastWrite(path);
             WriteFileBytes(path, std::string(contabContent.size(), 'x'));
             SetLastWrite(path, time);
         },
         FileState::Changed, true, 5},
        {"same size, another time", true,
         [&](const std::wstring& product) {
             const std::wstring path = product + L"\\" + contab;
             WriteFileBytes(path, std::string(contabContent.size(), 'x'));
             SetLastWrite(path, LastWrite(path) + 20000000);
         },
         FileState::Changed, true, 1},
        {"touched, same content", true,
         [&](const std::wstring& product) {
             const std::wstring path = product + L"\\" + contab;
             SetLastWrite(path, LastWrite(path) + 20000000);
         },
         FileState::Same, true, 1},
        {"another size", true,
         [&](const std::wstring& product) { WriteFileBytes(product + L"\\" + contab, contabContent + "!"); },
         FileState::Changed, false, 0},
        {"missing", true, [&](const std::wstring& product) { FileSystem().DeleteFile(product + L"\\" + contab); },
         FileState::Missing, false, 0},
        {"a folder in its place", true,
         [&](const std::wstring& product) {
             FileSystem().DeleteFile(product + L"\\" + contab);
             FileSystem().CreateFolder(product + L"\\" + contab);
         },
         FileState::Missing, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir product(L"prodotto");
        MakeTree(product.Path(), Release());
        MakeTree(product.Path(), {{L"Archivi\\Clienti.dbf", "dati"}, {L"Morva2000\\Morva.ini", "impostazioni"}});
        std::optional<InstalledManifest> record;
        if (c.withRecord) record = RecordInstalledFiles(product.Path(), manifest);
        c.change(product.Path());
        const ManifestComparison comparison = CompareWithManifest(product.Path(), manifest, record);
        EXPECT_EQ(comparison.recordUsed, c.withRecord);
        ASSERT_EQ(comparison.files.size(), 5u);
        const ComparedFile& file = comparison.files[1];
        ASSERT_EQ(file.relative, contab);
        EXPECT_EQ(file.state, c.state);
        EXPECT_EQ(file.hashed, c.hashed);
        EXPECT_EQ(comparison.HashedCount(), c.hashedInAll);
        EXPECT_EQ(comparison.Count(FileState::Same), c.state == FileState::Same ? 5u : 4u);
    }

    // A record of another release spares nothing; the files below Morva2000
    // that no manifest names are told apart, the customer's are not looked at.
    TempDir product(L"prodotto");
    MakeTree(product.Path(), Release());
    MakeTree(product.Path(), {{L"Archivi\\Clienti.dbf", "dati"}, {L"Morva2000\\Morva.ini", "impostazioni"},
                              {L"altro.txt", "del cliente"}});
    Manifest other = manifest;
    other.files.pop_back();
    const InstalledManifest otherRecord = RecordInstalledFiles(product.Path(), other);
    const ManifestComparison comparison = CompareWithManifest(product.Path(), manifest, otherRecord);
    EXPECT_FALSE(comparison.recordUsed);
    EXPECT_EQ(comparison.HashedCount(), 5u);
    EXPECT_EQ(comparison.Count(FileState::Same), 5u);
    EXPECT_EQ(ExtraFiles(product.Path(), manifest), std::vector<std::wstring>{L"Morva2000\\Morva.ini"});
}
