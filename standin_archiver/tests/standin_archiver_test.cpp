// WinRAR.exe, the stand-in archiver, from the outside: started with the exact
// command lines sorvane builds, and judged by the files it leaves, its exit
// code and its stderr. It must lie next to this test executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Handles.h"

namespace {

using sorvane::UniqueFile;
using sorvane::UniqueFind;
using sorvane::UniqueHandleNull;

// ---- files ---------------------------------------------------------------------------

std::wstring ExeFolder() {
    // GetModuleFileNameW cuts a name longer than its buffer, so the buffer holds the longest
    // extended-length path. The returned length trims the zeros, and the text after the last
    // backslash, the executable's own name, is dropped.
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\'));
}

// Climbs to the nearest folder that exists, then creates the missing ones on the way back down:
// for sandbox\tree\sub\deep with only sandbox present, tree, sub and deep are made in that order.
// An ASSERT here ends only this call, so the caller keeps going after a failure.
void MakeFolders(const std::wstring& folder) {
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    MakeFolders(folder.substr(0, folder.find_last_of(L'\\')));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    MakeFolders(path.substr(0, path.find_last_of(L'\\')));
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(bytes.size(), written);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The loop stops
// at the first read that fails or returns nothing.
std::string ReadBytes(const std::wstring& path) {
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (file && ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

void RemoveTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Attributes are cleared before deleting, since DeleteFileW refuses a read-only file. Errors
    // are ignored, so anything left behind only shows up in later checks.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    {
        UniqueFind find(FindFirstFileW((path + L"\\*").c_str(), &found));
        if (find) {
            do {
                std::wstring leaf = found.cFileName;
                if (leaf != L"." && leaf != L"..") RemoveTree(path + L"\\" + leaf);
            } while (FindNextFileW(find.get(), &found));
        }
    }
    // The inner block closes the search handle before the folder, now empty, is removed.
    RemoveDirectoryW(path.c_str());
}

// Bitwise CRC-32 over the bytes: 0u - (crc & 1u) is all ones when the bit shifted out is set and
// zero otherwise, so the constant is XORed in only then. StoredZip writes this value as each
// entry's CRC, so it has to agree with the zlib crc32 the archiver checks against.
std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A tree as relative path -> "folder" or "<size> bytes, crc <crc>" plus the
// attributes the archiver keeps: compact enough to read in a failure message.
using Tree = std::map<std::wstring, std::wstring>;

// Folders are only named. A file is read whole and shown by its size and CRC, with the CRC as
// eight lowercase hex digits taken from the top nibble down, so 0x1A2B3C4D prints as 1a2b3c4d.
// Only the read-only and hidden bits are recorded, so no other attribute can make two trees
// differ.
std::wstring Describe(const std::wstring& path, DWORD attributes) {
    std::wstring text;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        text = L"folder";
    } else {
        std::string bytes = ReadBytes(path);
        std::wstring crc;
        for (std::uint32_t value = Crc32(bytes), digit = 0; digit < 8; ++digit, value <<= 4)
            crc += L"0123456789abcdef"[value >> 28];
        text = std::to_wstring(bytes.size()) + L" bytes, crc " + crc;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) text += L", read-only";
    if (attributes & FILE_ATTRIBUTE_HIDDEN) text += L", hidden";
    return text;
}

// prefix is the relative path of the folder being listed, ending in a backslash, or empty at the
// root, so keys use backslashes whatever separator an archive stored. A root that cannot be
// searched gives no entries, so a missing output folder compares as an empty tree.
void ListTree(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((root + L"\\" + prefix + L"*").c_str(), &found));
    if (!find) return;
    do {
        std::wstring leaf = found.cFileName;
        if (leaf == L"." || leaf == L"..") continue;
        std::wstring relative = prefix + leaf;
        tree[relative] = Describe(root + L"\\" + relative, found.dwFileAttributes);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListTree(root, relative + L"\\", tree);
    } while (FindNextFileW(find.get(), &found));
}

Tree ListTree(const std::wstring& root) {
    Tree tree;
    ListTree(root, L"", tree);
    return tree;
}

// Data with long repeats and long random stretches, so deflate both
// compresses and stores blocks.
std::string MixedData(std::size_t size) {
    std::string data;
    data.reserve(size);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    while (data.size() < size) {
        // Each round is up to 5000 copies of a 23-byte phrase, then up to 100000 pseudo-random
        // bytes, each the low byte of one xorshift step. The size check comes before each append,
        // so a phrase can carry the total up to 22 bytes past size, while the random stretch stops
        // on it exactly.
        for (int i = 0; i < 5000 && data.size() < size; ++i) data += "riga di testo ripetuta ";
        for (int i = 0; i < 100000 && data.size() < size; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            data += static_cast<char>(state);
        }
    }
    return data;
}

// ---- archives made by hand -----------------------------------------------------------

struct HandEntry {
    std::string name;  // bytes as stored
    std::string data;
    // When false, general-purpose bit 11 stays off, so the archiver reads the name as code page
    // 437 unless the bytes happen to be valid UTF-8.
    bool utf8Flag = true;
};

// Little-endian, low byte first: Put(out, 0x04034b50, 4) appends 50 4b 03 04.
void Put(std::string& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
}

// Stored (uncompressed) entries, so a test can damage the data it knows.
std::string StoredZip(const std::vector<HandEntry>& entries) {
    // Each entry adds a local header, its name and its data to zip, and adds to directory a
    // central record pointing back at that header's offset. The directory and the end record
    // follow the last entry with no comment, so the end record is the file's last 22 bytes.
    std::string zip, directory;
    for (const HandEntry& entry : entries) {
        std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        std::uint32_t flags = entry.utf8Flag ? 0x0800 : 0;
        std::uint32_t size = static_cast<std::uint32_t>(entry.data.size());
        std::uint32_t nameLength = static_cast<std::uint32_t>(entry.name.size());
        Put(zip, 0x04034b50, 4);
        Put(zip, 10, 2);  // version needed
        Put(zip, flags, 2);
        Put(zip, 0, 2);       // stored
        Put(zip, 0x6000, 2);  // 12:00
        Put(zip, 0x5821, 2);  // 2024-01-01
        Put(zip, Crc32(entry.data), 4);
        Put(zip, size, 4);
        Put(zip, size, 4);
        Put(zip, nameLength, 2);
        Put(zip, 0, 2);
        zip += entry.name + entry.data;

        Put(directory, 0x02014b50, 4);
        Put(directory, 10, 2);  // made by: MS-DOS, 1.0
        Put(directory, 10, 2);
        Put(directory, flags, 2);
        Put(directory, 0, 2);
        Put(directory, 0x6000, 2);
        Put(directory, 0x5821, 2);
        Put(directory, Crc32(entry.data), 4);
        Put(directory, size, 4);
        Put(directory, size, 4);
        Put(directory, nameLength, 2);
        Put(directory, 0, 2);  // extra
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        // 0x10 is the directory attribute bit, set for names ending in a slash.
        Put(directory, entry.name.back() == '/' ? 0x10 : 0, 4);
        Put(directory, offset, 4);
        directory += entry.name;
    }
    std::uint32_t directoryOffset = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 4);
    Put(zip, static_cast<std::uint32_t>(entries.size()), 2);
    Put(zip, static_cast<std::uint32_t>(entries.size()), 2);
    Put(zip, static_cast<std::uint32_t>(directory.size()), 4);
    Put(zip, directoryOffset, 4);
    Put(zip, 0, 2);
    return zip;
}

// ---- running the archiver ----------------------------------------------------------

struct Outcome {
    // Stays at this value when the archiver could not be started; ADD_FAILURE has then already
    // failed the test.
    DWORD exitCode = 0xFFFFFFFF;
    std::string errors;  // its stderr
};

// `arguments` follow the quoted program path, as sorvane writes them.
Outcome RunArchiver(const std::wstring& arguments, const std::wstring& currentFolder = L"") {
    Outcome outcome;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe " << GetLastError();
        return outcome;
    }
    UniqueHandleNull reader(readEnd), writer(writeEnd);
    // The child gets the write end alone: TRUE in CreateProcessW below passes on every inheritable
    // handle, and this one stays with the test.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = L"\"" + ExeFolder() + L"\\WinRAR.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start WinRAR.exe next to the test: error " << GetLastError();
        return outcome;
    }
    UniqueHandleNull process(info.hProcess), thread(info.hThread);
    writer.reset();  // so the read below ends when the archiver does
    char chunk[4096];
    DWORD got = 0;
    // stderr is drained before waiting, since a child that fills the pipe would block on its write
    // while the test blocks in the wait. ReadFile fails or returns nothing once the child's write
    // end closes.
    while (ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        outcome.errors.append(chunk, got);
    // Five minutes at most; after a timeout the exit code read next is STILL_ACTIVE, not a result.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 300000));
    GetExitCodeProcess(process.get(), &outcome.exitCode);
    return outcome;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The one extraction form the tests treat as valid: x, the quoted archive, the mask *.* and the
// quoted destination with a trailing backslash.
std::wstring ExtractArguments(const std::wstring& archive, const std::wstring& folder) {
    return L"x " + Quoted(archive) + L" *.* " + Quoted(folder + L"\\");
}

class StandinArchiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        static int counter = 0;
        // The process id and a per-process counter keep the sandboxes of concurrent test processes
        // and of successive tests apart. The tree is removed first in case an earlier run with the
        // same id left it behind.
        sandbox_ = std::wstring(temp) + L"standin_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   std::to_wstring(++counter);
        RemoveTree(sandbox_);
        ASSERT_TRUE(CreateDirectoryW(sandbox_.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override { RemoveTree(sandbox_); }

    std::wstring Path(const std::wstring& relative) const { return sandbox_ + L"\\" + relative; }

    std::wstring sandbox_;
};

// ---- tests ---------------------------------------------------------------------------

TEST_F(StandinArchiverTest, ArchivesADriveFolderAndExtractsItUnchanged) {
    const std::wstring tree = Path(L"tree");
    WriteBytes(tree + L"\\a.txt", "hello\r\n");
    WriteBytes(tree + L"\\zero.bin", "");
    MakeFolders(tree + L"\\vuota");
    MakeFolders(tree + L"\\sub\\vuota anche");
    WriteBytes(tree + L"\\Contabilit\u00E0\\perch\u00E9.txt", "accenti \xC3\xA0\xC3\xA8");
    WriteBytes(tree + L"\\sub\\deep\\mixed.bin", MixedData(3 * 1024 * 1024 + 123));
    WriteBytes(tree + L"\\sub\\sola lettura.txt", "read-only");
    SetFileAttributesW((tree + L"\\sub\\sola lettura.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Taken before the archive exists, so a backup.zip that took itself in would show up as an
    // extra entry after extraction.
    const Tree original = ListTree(tree);

    // The backup lies in the folder it backs up: it must not take itself in.
    const std::wstring archive = tree + L"\\backup.zip";
    // A bare drive such as C:, run with tree as the current folder. The test expects tree itself
    // to be archived, through the full-path step that resolves a bare drive to that drive's
    // current folder.
    const std::wstring drive = sandbox_.substr(0, 2);
    Outcome made = RunArchiver(L"a -r " + Quoted(archive) + L" " + Quoted(drive), tree);
    ASSERT_EQ(0u, made.exitCode) << made.errors;

    const std::wstring out = Path(L"out");
    Outcome extracted = RunArchiver(ExtractArguments(archive, out));
    ASSERT_EQ(0u, extracted.exitCode) << extracted.errors;
    EXPECT_EQ(original, ListTree(out));

    // Extracting again overwrites: changed, read-only and hidden files alike.
    WriteBytes(out + L"\\a.txt", "changed");
    // Read-only and hidden together are the attributes that make CREATE_ALWAYS refuse an existing
    // file.
    SetFileAttributesW((out + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    WriteBytes(out + L"\\vuota\\extra.txt", "stays");
    Outcome again = RunArchiver(ExtractArguments(archive, out));
    ASSERT_EQ(0u, again.exitCode) << again.errors;
    // Extraction leaves alone files the archive lacks. extra.txt is deleted afterwards only so the
    // tree can be compared with the original.
    EXPECT_EQ("stays", ReadBytes(out + L"\\vuota\\extra.txt"));
    DeleteFileW((out + L"\\vuota\\extra.txt").c_str());
    EXPECT_EQ(original, ListTree(out));
}

TEST_F(StandinArchiverTest, ExtractsWhatOtherArchiversStore) {
    // One entry for each way of naming: a trailing-slash folder, a flagged UTF-8 name, a byte that
    // is not valid UTF-8 without the flag, a backslash separator and an empty file.
    const std::vector<HandEntry> entries = {
        {"vuota/", ""},
        {"dir/file.txt", "new content"},
        {"Contabilit\xC3\xA0/perch\xC3\xA9.txt", "utf-8 name"},
        {"caf\x82.txt", "code page 437 name", false},
        {"win\\style.txt", "backslash separator"},
        {"zero.txt", ""},
    };
    WriteBytes(Path(L"archive.zip"), StoredZip(entries));
    const std::wstring out = Path(L"out");
    // A longer, read-only file already in the way: the extracted one must replace it whole,
    // shorter and no longer read-only, since the reference files are plain.
    WriteBytes(out + L"\\dir\\file.txt", "old content, longer than the new one");
    SetFileAttributesW((out + L"\\dir\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    Outcome outcome = RunArchiver(ExtractArguments(Path(L"archive.zip"), out));
    ASSERT_EQ(0u, outcome.exitCode) << outcome.errors;

    const std::wstring reference = Path(L"reference");
    WriteBytes(reference + L"\\dir\\file.txt", "new content");
    WriteBytes(reference + L"\\Contabilit\u00E0\\perch\u00E9.txt", "utf-8 name");
    // The name the code page 437 reading must give, since byte 0x82 on its own is not valid UTF-8.
    WriteBytes(reference + L"\\caf\u00E9.txt", "code page 437 name");
    WriteBytes(reference + L"\\win\\style.txt", "backslash separator");
    WriteBytes(reference + L"\\zero.txt", "");
    MakeFolders(reference + L"\\vuota");
    EXPECT_EQ(ListTree(reference), ListTree(out));
}

struct BadArchive {
    const char* what;
    std::vector<HandEntry> entries;
    // Optional; it edits the archive bytes after StoredZip has built them.
    void (*damage)(std::string& zip);
    // Absolute paths, or relative to the destination, that must not appear.
    std::vector<std::wstring> mustNotExist;
};

TEST_F(StandinArchiverTest, RefusesUnsafeOrDamagedArchives) {
    const std::wstring root = sandbox_.substr(0, 3);  // the drive of the destination
    // The path cases are refused by name before anything is written. The truncated case loses 40
    // bytes, more than the 22-byte end record, so no end record is found. The CRC case flips one
    // bit of stored data and keeps every size valid.
    const std::vector<BadArchive> cases = {
        {"parent folder", {{"good.txt", "fine"}, {"../evil.txt", "evil"}}, nullptr, {}},
        {"parent folder, backslashes", {{"..\\evil.txt", "evil"}}, nullptr, {}},
        {"parent folder further down", {{"sub/../../evil.txt", "evil"}}, nullptr, {}},
        {"absolute path", {{"/abs.txt", "evil"}}, nullptr, {root + L"abs.txt"}},
        {"absolute path, backslash", {{"\\abs.txt", "evil"}}, nullptr, {root + L"abs.txt"}},
        {"drive letter", {{"C:/x.txt", "evil"}}, nullptr, {L"C:\\x.txt"}},
        {"truncated archive",
         {{"a.txt", std::string(300, 'a')}},
         [](std::string& zip) { zip.resize(zip.size() - 40); },
         {}},
        {"CRC mismatch",
         {{"ok.txt", "fine"}, {"bad.txt", "data that gets one bit flipped"}},
         [](std::string& zip) { zip[zip.find("gets one bit")] ^= 0x04; },
         {L"bad.txt"}},
    };
    // Each case gets its own folder, removed at the end, so one case's leftovers cannot satisfy or
    // break the next.
    for (const BadArchive& bad : cases) {
        SCOPED_TRACE(bad.what);
        const std::wstring folder = Path(L"case");
        const std::wstring archive = folder + L"\\archive.zip";
        const std::wstring destination = folder + L"\\dest";
        std::string zip = StoredZip(bad.entries);
        if (bad.damage) bad.damage(zip);
        WriteBytes(archive, zip);

        Outcome outcome = RunArchiver(ExtractArguments(archive, destination));
        EXPECT_NE(0u, outcome.exitCode);
        EXPECT_FALSE(outcome.errors.empty());
        // Nothing beside the archive and the destination folder...
        for (const auto& item : ListTree(folder))
            EXPECT_TRUE(item.first == L"archive.zip" || item.first.compare(0, 4, L"dest") == 0)
                << "written outside the destination: " << testing::PrintToString(item.first);
        // ...nor anywhere else.
        for (const std::wstring& path : bad.mustNotExist) {
            // Paths without a colon are relative to the destination. bad.txt must be gone because
            // a file whose CRC fails is deleted, even though ok.txt before it may have been
            // written.
            std::wstring full = path.find(L':') == std::wstring::npos ? destination + L"\\" + path : path;
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(full.c_str()))
                << testing::PrintToString(full);
            DeleteFileW(full.c_str());
        }
        RemoveTree(folder);
    }
}

TEST_F(StandinArchiverTest, RejectsOtherCommandLines) {
    const std::wstring archive = Quoted(Path(L"archive.zip"));
    const std::wstring dest = Path(L"dest");
    WriteBytes(Path(L"archive.zip"), StoredZip({{"a.txt", "a"}}));
    // Each line departs from an accepted form in one way: no mask or destination, an extra
    // argument, a mask other than *.*, an unclosed quote, a without -r, and the command e instead
    // of x.
    const std::vector<std::wstring> commandLines = {
        L"x " + archive,
        L"x " + archive + L" *.* " + Quoted(dest + L"\\") + L" more",
        L"x " + archive + L" a.txt " + Quoted(dest + L"\\"),
        L"x \"" + Path(L"archive.zip") + L" *.* " + Quoted(dest + L"\\"),
        L"a " + archive + L" " + Quoted(sandbox_.substr(0, 2)),
        L"e " + archive + L" *.* " + Quoted(dest + L"\\"),
    };
    for (const std::wstring& arguments : commandLines) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        Outcome outcome = RunArchiver(arguments);
        EXPECT_NE(0u, outcome.exitCode);
        EXPECT_FALSE(outcome.errors.empty());
        // A rejected command line must produce no output at all, so the destination folder is
        // never created.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dest.c_str()));
    }
}

}  // namespace
