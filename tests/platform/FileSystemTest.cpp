/*
 * Tests the platform file layer in two groups. The FileSystemPaths tests check pure path
 * arithmetic: base and extension names, BuildPath joins, drive names, absolute paths and the
 * extended-length prefix. The FileSystemOnDisk tests work inside temporary folders on long paths,
 * attributes, forced and tree deletion, links that must never be acted through, listing order and
 * contents, error codes and texts, the lock test and replacing moves. Each test makes its own
 * folders and shares no state with the others, and one ErrorText test checks the message text for
 * a WinInet code.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Error.h"
#include "FileSystem.h"
#include "HashingCopy.h"
#include "RunLock.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

using Tree = std::map<std::wstring, std::string>;

// One row: a path and the base and extension names expected from it.
struct PathCase {
    const wchar_t* input;
    const wchar_t* base;
    const wchar_t* extension;
};

// Only the last dot splits ("pack.tar.gz" gives "pack.tar" and "gz"), a trailing dot or no dot
// gives an empty extension, the letter case is kept, and a drive prefix with or without a
// backslash is dropped.
TEST(FileSystemPaths, BaseAndExtensionNames) {
    const PathCase cases[] = {
        {L"AGGIORNA", L"AGGIORNA", L""},
        {L"pack.rar", L"pack", L"rar"},
        {L"Q:\\x\\pack.ZIP", L"pack", L"ZIP"},
        {L"pack.", L"pack", L""},
        {L"pack.tar.gz", L"pack.tar", L"gz"},
        {L"C:pack.zip", L"pack", L"zip"},
    };
    FileSystem fs;
    for (const auto& c : cases) {
        // Streaming the input names the failing row in the report.
        EXPECT_EQ(fs.GetBaseName(c.input), c.base) << c.input;
        EXPECT_EQ(fs.GetExtensionName(c.input), c.extension) << c.input;
    }
}

TEST(FileSystemPaths, BuildPathPutsExactlyOneBackslash) {
    FileSystem fs;
    // "Q:\" already ends in a backslash, so none is added; below, doubled trailing backslashes and
    // the name's leading one collapse into one.
    EXPECT_EQ(fs.BuildPath(L"Q:\\", L"Morva2000"), L"Q:\\Morva2000");
    EXPECT_EQ(fs.BuildPath(L"Q:\\a", L"b"), L"Q:\\a\\b");
    EXPECT_EQ(fs.BuildPath(L"Q:\\a\\\\", L"\\b"), L"Q:\\a\\b");
}

TEST(FileSystemPaths, DriveNames) {
    FileSystem fs;
    EXPECT_EQ(fs.GetDriveName(L"D:\\x\\y"), L"D:");
    // For a UNC path the drive is the server and share together.
    EXPECT_EQ(fs.GetDriveName(L"\\\\server\\share\\x"), L"\\\\server\\share");
    EXPECT_EQ(fs.GetDriveName(L"relative\\x"), L"");
}

TEST(FileSystemPaths, AbsolutePathsKeepTheClosingBackslash) {
    FileSystem fs;
    TempDir dir;
    // From here relative inputs resolve against dir.
    CurrentFolder current(dir.Path());
    EXPECT_EQ(fs.GetAbsolutePathName(L"Q:\\"), L"Q:\\");
    // The input's closing backslash survives resolution.
    EXPECT_EQ(fs.GetAbsolutePathName(L"sub\\"), dir.Path() + L"\\sub\\");
    // The expected parent is dir cut at its last backslash, then joined with "x".
    EXPECT_EQ(fs.GetAbsolutePathName(L"..\\x"), fs.BuildPath(dir.Path().substr(0, dir.Path().rfind(L'\\')), L"x"));
    // A lone backslash means the root of the current drive, the first three characters of dir's
    // path, as in "C:\".
    EXPECT_EQ(fs.GetAbsolutePathName(L"\\"), dir.Path().substr(0, 3));
}

// Paths as long as CreateDirectoryW's limit or longer reach the W functions
// with the extended-length prefix, made full first; every other path as it is.
TEST(FileSystemPaths, LongAbsolutePathsGetTheExtendedLengthPrefix) {
    // deep is 120 + 1 + 120 + 1 + 8 = 250 characters, so "Q:\" + deep is 253, long enough to need
    // the prefix, while the first row's short path stays as written.
    const std::wstring a(120, L'a'), b(120, L'b');
    const std::wstring deep = a + L"\\" + b + L"\\file.txt";
    const struct {
        std::wstring input, expected;
    } cases[] = {
        {L"Q:\\Morva2000\\prog.exe", L"Q:\\Morva2000\\prog.exe"},
        {L"Q:\\" + deep, L"\\\\?\\Q:\\" + deep},
        // What the prefixed spelling would take literally is resolved first.
        {L"Q:\\x\\..\\" + a + L"/" + b + L"\\.\\file.txt", L"\\\\?\\Q:\\" + deep},
        {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
        {L"\\\\?\\Q:\\" + deep, L"\\\\?\\Q:\\" + deep},
        // Relative, or relative to a drive's current folder: left alone.
        {deep, deep},
        {L"Q:" + deep, L"Q:" + deep},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtendedLengthPath(c.input), c.expected) << c.input;
}

// A file whose full path is past MAX_PATH goes through every writer of the
// platform layer; a failure names it as the caller spelled it.
TEST(FileSystemOnDisk, PathsPastMaxPathWorkThroughout) {
    TempDir dir;
    const FileSystem fs;
    std::wstring folder = dir.Path();
    // Each level's name carries the current length, so the names differ, and the loop stops once
    // the folder is 280 characters or more.
    while (folder.size() < 280) {
        folder = fs.BuildPath(folder, L"cartella dal nome piuttosto lungo " + std::to_wstring(folder.size()));
        fs.CreateFolder(folder);
    }
    const std::wstring file = fs.BuildPath(folder, L"archivio.dat");
    // Guards the test's point: without a path past MAX_PATH nothing long is exercised.
    ASSERT_GT(file.size(), static_cast<size_t>(MAX_PATH));
    WriteSmallFile(file, "contenuto");
    EXPECT_EQ(ReadSmallFile(file, 100), std::optional<std::string>("contenuto"));
    fs.CopyFile(file, file + L".copia");
    fs.MoveFile(file + L".copia", file + L".spostato");
    FileDigest digest;
    EXPECT_EQ(HashingCopier().TryCopy(file, file + L".hash", digest), static_cast<DWORD>(ERROR_SUCCESS));
    // "contenuto" is 9 bytes.
    EXPECT_EQ(digest.size, 9u);
    File(file).SetAttributes(attr::kReadOnly);
    EXPECT_EQ(File(file).Attributes() & attr::kReadOnly, attr::kReadOnly);
    // The note's product field is the folder; value_or keeps the comparison defined if the note
    // cannot be read.
    std::optional<RunLock> lock = RunLock::Take(fs.BuildPath(folder, L"sorvane.lock"), {folder, L"t"});
    EXPECT_TRUE(lock);
    EXPECT_EQ(ReadLockNote(fs.BuildPath(folder, L"sorvane.lock")).value_or(LockNote{}).product, folder);
    lock.reset();  // a lock let go takes its file with it
    {
        AppendFile log(fs.BuildPath(folder, L"registro.log"), AppendFile::Open::Always);
        log.Append("riga\r\n");
    }
    std::vector<std::wstring> names;
    // Expected: the copy was moved to ".spostato", the lock file went with the lock, and the log
    // was made by AppendFile; the names come in name order.
    for (const ListedEntry& entry : Folder(folder).List().files) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"archivio.dat", L"archivio.dat.hash", L"archivio.dat.spostato",
                                                L"registro.log"}));
    try {
        // Deleting a missing file must throw, and the text must name the path as written, without
        // the "\\?\" prefix.
        fs.DeleteFile(file + L".mancante");
        FAIL() << "deleted a file that is not there";
    } catch (const RuntimeError& error) {
        EXPECT_NE(error.Text().find(file + L".mancante"), std::wstring::npos) << error.Text();
        EXPECT_EQ(error.Text().find(L"\\\\?\\"), std::wstring::npos) << error.Text();
    }
    // dir's first subfolder is the top of the long chain; deleting it must take the whole chain.
    fs.DeleteFolderTree(fs.BuildPath(dir.Path(), Folder(dir.Path()).List().folders.at(0).name));
    EXPECT_TRUE(Folder(dir.Path()).List().folders.empty());
}

TEST(FileSystemOnDisk, ReadOnlyAndSystemAttributesSetReadAndCleared) {
    TempDir dir;
    WriteFileBytes(dir / L"a.exe", "x");
    File file(dir / L"a.exe");
    // The bits are added to the attributes already there rather than replacing them.
    file.SetAttributes(file.Attributes() | attr::kReadOnly | attr::kSystem);
    EXPECT_TRUE(File(dir / L"a.exe").Attributes() & attr::kReadOnly);
    EXPECT_TRUE(File(dir / L"a.exe").Attributes() & attr::kSystem);
    // Cleared one at a time, each step reading the attributes afresh, so both end up off.
    file.SetAttributes(file.Attributes() & ~attr::kSystem);
    file.SetAttributes(file.Attributes() & ~attr::kReadOnly);
    EXPECT_EQ(File(dir / L"a.exe").Attributes() & (attr::kReadOnly | attr::kSystem), 0u);
}

TEST(FileSystemOnDisk, ForcedDeletionRemovesReadOnlyContent) {
    TempDir dir;
    MakeTree(dir / L"tree", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}, {L"empty\\", ""}});
    File(dir / L"tree\\sub\\b.txt").SetAttributes(attr::kReadOnly);
    FileSystem fs;
    // A plain DeleteFile refuses the read-only file, yet DeleteFolder with true must still remove
    // it, the empty subfolder and the tree.
    EXPECT_THROW(fs.DeleteFile(dir / L"tree\\sub\\b.txt"), RuntimeError);
    fs.DeleteFolder(dir / L"tree", true);
    EXPECT_FALSE(fs.FolderExists(dir / L"tree"));
}

// A link inside a folder being deleted (a junction on Windows, here a Unix
// symbolic link, which Wine shows as a reparse point) is never followed: the
// folder it points to keeps every file. (Windows deletes the link itself;
// Wine 8 cannot delete a link to a folder through any call, so there the
// deletion stops with an error and the link stays.)
TEST(FileSystemOnDisk, DeletionNeverFollowsALinkIntoWhatItPointsTo) {
    // Both deletion calls go through the same checks, each row naming the call for the trace.
    const std::pair<const char*, void (*)(const std::wstring&)> deletions[] = {
        {"DeleteFolder", [](const std::wstring& path) { FileSystem().DeleteFolder(path, true); }},
        {"DeleteFolderTree", [](const std::wstring& path) { FileSystem().DeleteFolderTree(path); }},
    };
    for (const auto& [name, deletion] : deletions) {
        SCOPED_TRACE(name);
        TempDir dir, elsewhere(L"elsewhere");
        MakeTree(elsewhere.Path(), {{L"customer.dbf", "data"}, {L"sub\\more.dbf", "more"}});
        MakeTree(dir / L"scratch", {{L"a.txt", "a"}});
        // The link is made on the host side; the assertion then confirms Wine reports it as a
        // reparse point, or the test would not involve a link at all.
        ASSERT_EQ(RunLinuxCommand("ln -s '" + UnixPath(elsewhere.Path()) + "' '" +
                                  UnixPath(dir / L"scratch") + "/link'"),
                  0);
        ASSERT_TRUE(GetFileAttributesW((dir / L"scratch\\link").c_str()) &
                    FILE_ATTRIBUTE_REPARSE_POINT);

        // Either outcome passes: the folder is gone, or the call threw and the link is removed by
        // hand; what counts is the target's content below.
        try {
            deletion(dir / L"scratch");
            EXPECT_FALSE(IsFolder(dir / L"scratch"));
        } catch (const RuntimeError&) {
            RunLinuxCommand("rm '" + UnixPath(dir / L"scratch") + "/link'");
        }
        // "<dir>" marks a folder entry in ReadTree's map.
        EXPECT_EQ(ReadTree(elsewhere.Path()), (std::map<std::wstring, std::string>{
                                                   {L"customer.dbf", "data"},
                                                   {L"sub\\", "<dir>"},
                                                   {L"sub\\more.dbf", "more"}}));
    }
}

TEST(FileSystemOnDisk, ListingIsCaseInsensitiveNameOrderWithAccents) {
    TempDir dir;
    MakeTree(dir.Path(), {{L"b.txt", ""}, {L"A.txt", ""}, {L"c.txt", ""},
                          {Utf8(u8"Contabilità\\x.txt"), ""}, {L"alpha\\", ""}});
    std::vector<std::wstring> files, folders;
    for (const auto& f : Folder(dir.Path()).Files()) files.push_back(f.Name());
    for (const auto& f : Folder(dir.Path()).SubFolders()) folders.push_back(f.Name());
    // Case-insensitive order puts "A.txt" before "b.txt" and "alpha" before "Contabilità".
    EXPECT_EQ(files, (std::vector<std::wstring>{L"A.txt", L"b.txt", L"c.txt"}));
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"alpha", Utf8(u8"Contabilità")}));
    EXPECT_TRUE(FileSystem().FileExists(dir / Utf8(u8"Contabilità\\x.txt")));
}

TEST(FileSystemOnDisk, FailingOperationCarriesCodeAndMessage) {
    TempDir dir;
    try {
        FileSystem().CopyFile(dir / L"missing.txt", dir / L"b.txt");
        FAIL() << "copy of a missing file succeeded";
    } catch (const RuntimeError& error) {
        // ERROR_FILE_NOT_FOUND is 2, so Text must begin with "2 ".
        EXPECT_EQ(error.Number(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_NE(error.Description().find(L"missing.txt"), std::wstring::npos);
        EXPECT_EQ(error.Text().rfind(L"2 ", 0), 0u);
    }
}

// The lock test: only a hold by another program counts as held, a vanished
// file is never made again, and nothing is written.
TEST(FileSystemOnDisk, LockTestTellsHeldFromFreeAndGone) {
    TempDir dir;
    WriteFileBytes(dir / L"held.dat", "data");
    WriteFileBytes(dir / L"free.dat", "free");
    HeldFile held(dir / L"held.dat");
    // While held is open, the lock test must see a sharing violation.
    EXPECT_EQ(TryOpenForLockTest(dir / L"held.dat"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(TryOpenForLockTest(dir / L"free.dat"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TryOpenForLockTest(dir / L"gone.dat"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Testing a missing file must not create it.
    EXPECT_FALSE(IsFile(dir / L"gone.dat"));
    // The free file's content must be untouched by the test.
    EXPECT_EQ(ReadFileBytes(dir / L"free.dat"), "free");
    held.Release();
    EXPECT_EQ(TryOpenForLockTest(dir / L"held.dat"), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(FileSystemOnDisk, MoveReplacesOnlyWhenAsked) {
    TempDir dir;
    WriteFileBytes(dir / L"new.txt", "new");
    WriteFileBytes(dir / L"old.txt", "old");
    FileSystem fs;
    // Without the third argument an existing destination makes the move fail; with true it is
    // replaced.
    EXPECT_THROW(fs.MoveFile(dir / L"new.txt", dir / L"old.txt"), RuntimeError);
    fs.MoveFile(dir / L"new.txt", dir / L"old.txt", true);
    EXPECT_EQ(ReadFileBytes(dir / L"old.txt"), "new");
    EXPECT_FALSE(fs.FileExists(dir / L"new.txt"));
}

TEST(ErrorText, WinInetCodesTakeTheirTextFromWinInet) {
    const std::wstring text = SystemMessage(12002);  // ERROR_INTERNET_TIMEOUT
    // The text must be present and must not contain the generic "Errore di sistema" wording.
    EXPECT_EQ(text.find(L"Errore di sistema"), std::wstring::npos) << text;
    EXPECT_FALSE(text.empty());
}

// One listing gives both kinds of entries with what the listing said of
// them, in the order of Files and SubFolders, and finds names whatever
// their letter case.
TEST(FileSystemOnDisk, ListingCarriesAttributesAndSizes) {
    TempDir dir;
    MakeTree(dir.Path(), {{L"b.dll", std::string(70000, 'b')}, {L"A.exe", "12345"},
                          {L"vuoto.dat", ""}, {L"Sub\\x.txt", "x"}, {L"altra\\", ""}});
    // Cleared again at the test's end.
    File(dir / L"A.exe").SetAttributes(attr::kReadOnly | attr::kSystem);

    const FolderListing listing = Folder(dir.Path()).List();

    struct Expected {
        const wchar_t* name;
        std::uint64_t size;
        DWORD attributes;  // of ReadOnly and System
    } expected[] = {{L"A.exe", 5, attr::kReadOnly | attr::kSystem}, {L"b.dll", 70000, 0}, {L"vuoto.dat", 0, 0}};
    ASSERT_EQ(listing.files.size(), 3u);
    for (size_t i = 0; i < listing.files.size(); ++i) {
        SCOPED_TRACE(Narrow(expected[i].name));
        EXPECT_EQ(listing.files[i].name, expected[i].name);
        EXPECT_EQ(listing.files[i].size, expected[i].size);
        EXPECT_EQ(listing.files[i].attributes & (attr::kReadOnly | attr::kSystem), expected[i].attributes);
    }
    ASSERT_EQ(listing.folders.size(), 2u);
    EXPECT_EQ(listing.folders[0].name, L"altra");
    EXPECT_EQ(listing.folders[1].name, L"Sub");
    // The folder entry carries the directory bit in its attributes.
    EXPECT_TRUE(listing.folders[1].attributes & FILE_ATTRIBUTE_DIRECTORY);

    // Lookups ignore case but return the name as listed; files and folders are searched apart.
    ASSERT_NE(listing.FindFile(L"a.EXE"), nullptr);
    EXPECT_EQ(listing.FindFile(L"a.EXE")->name, L"A.exe");
    EXPECT_EQ(listing.FindFile(L"Sub"), nullptr);  // a folder is no file
    EXPECT_NE(listing.FindFolder(L"SUB"), nullptr);
    EXPECT_EQ(listing.FindFolder(L"b.dll"), nullptr);
    EXPECT_EQ(listing.FindFile(L"c.dll"), nullptr);
    File(dir / L"A.exe").SetAttributes(0);
}

TEST(FileSystemOnDisk, TreeDeletionRemovesReadOnlyFilesAndFolders) {
    TempDir dir;
    MakeTree(dir / L"tree", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}, {L"sub\\deeper\\c.txt", "c"},
                             {L"empty\\", ""}});
    // A hidden read-only file, a system file and a read-only empty folder must all go with the
    // tree.
    File(dir / L"tree\\sub\\b.txt").SetAttributes(attr::kReadOnly | attr::kHidden);
    File(dir / L"tree\\a.txt").SetAttributes(attr::kSystem);
    SetFileAttributesW((dir / L"tree\\empty").c_str(), FILE_ATTRIBUTE_READONLY);

    FileSystem().DeleteFolderTree(dir / L"tree");

    EXPECT_FALSE(IsFolder(dir / L"tree"));
}

// Wine deletes, moves and changes what a Unix link points to when asked to
// delete or move the link by its name; the program's own deletions and
// moves never do. A link on the way refuses a new folder too, and a tree
// reached through one is not deleted.
TEST(FileSystemOnDisk, DeletionsMovesAndNewFoldersNeverActThroughALink) {
    TempDir dir, elsewhere(L"altrove");
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const std::wstring scratch = dir / L"~Temp";
    const FileSystem fs;
    // Each row: the call, the kind of link, where it is planted, and the action run against it.
    const struct {
        const char* what;
        LinkKind kind;
        std::wstring at;
        std::function<void()> act;
    } rows[] = {
        {"DeleteFile", LinkKind::UnixFile, dir / L"AGGIORNA.zip", [&] { fs.DeleteFile(dir / L"AGGIORNA.zip", true); }},
        {"MoveFile", LinkKind::UnixFile, dir / L"AGGIORNA.zip",
         [&] { fs.MoveFile(dir / L"AGGIORNA.zip", dir / L"spostato.zip", true); }},
        {"DeleteFolderTree", LinkKind::UnixFile, scratch + L"\\dentro.txt", [&] { fs.DeleteFolderTree(scratch); }},
        {"DeleteFolderTree below", LinkKind::UnixFolder, scratch, [&] { fs.DeleteFolderTree(scratch + L"\\sotto"); }},
        {"CreateFolder", LinkKind::UnixFolder, scratch, [&] { fs.CreateFolder(scratch + L"\\UpdatingUnzipped"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MakeTree(elsewhere.Path(), {{L"bersaglio.txt", "someone else's"}, {L"sotto\\", ""}});
        // Rows whose link is not scratch itself need scratch as a real folder; for the others the
        // link takes its place.
        if (row.at != scratch) CreateDirectoryW(scratch.c_str(), nullptr);
        const Tree before = ReadTree(elsewhere.Path());
        // Folder links point at elsewhere, file links at the target file.
        ASSERT_TRUE(PlantLink(row.kind, row.at, row.kind == LinkKind::UnixFolder ? elsewhere.Path() : target));
        // Runs even when an assertion leaves the loop body early, so the next row starts clean.
        ScopeExit remove([&] {
            RemovePlantedLink(row.at);
            DeleteTreeIfAny(scratch);
        });
        try {
            row.act();
            // Every row must throw; an action that returns is a failure.
            ADD_FAILURE() << "done";
        } catch (const RuntimeError& error) {
            // The error must name where the link is and contain "collegamento".
            EXPECT_NE(error.Text().find(row.at), std::wstring::npos) << Narrow(error.Text());
            EXPECT_NE(error.Text().find(L"collegamento"), std::wstring::npos) << Narrow(error.Text());
        }
        // Whatever the link pointed to keeps exactly what it had.
        EXPECT_EQ(ReadTree(elsewhere.Path()), before);
    }
}
