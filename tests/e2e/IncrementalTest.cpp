// Only what changed, end to end: the real program built with the demo root
// (sorvane-demokey.exe) updates a product from the loopback FTP server over
// TLS, unattended, to release 3 of a product whose index names the
// release's manifest. The server holds every file of release 3 compressed
// under its SHA-256, patches to it from releases 1 and 2, and the classic
// package (release 3's changes from release 2). Each row starts from
// another installed state or server and says how the run must end: the
// product exactly at release 3, or exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <windows.h>
#include <psapi.h>

#include "Compressed.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Index.h"
#include "InstalledList.h"
#include "KeyFiles.h"
#include "Manifest.h"
#include "Process.h"
#include "PublicationTime.h"
#include "Sha256.h"
#include "Vcdiff.h"
#include "e2e/SampleProduct.h"
#include "signing/SigningFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kRelease[] = L"AGGIORNA-2026-12-13.zip";
constexpr PublicationTime kDay = 24 * 60 * 60;
const std::wregex kRunFile(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d.*)");

std::string Program(int release) {
    std::string bytes = Varied(96 * 1024, 7);
    if (release >= 2) bytes.replace(100, 8, "release2");
    if (release >= 3) bytes.replace(60000, 8, "release3");
    return bytes;
}

// Release 1 to 3 of the program files. tasse.dll changes from 1 to 2 only,
// leggimi.txt never; release 3 adds a file and an empty one.
Tree Release(int release) {
    Tree tree = {
        {L"Morva2000\\prog.exe", Program(release)},
        {L"Morva2000\\lib\\util.dll", "util " + std::string(release == 3 ? "three, longer" : release == 2 ? "two" : "one")},
        {L"Morva2000\\lib\\tasse.dll", release == 1 ? "tasse 1" : "tasse 2"},
        {L"Morva2000\\Stampe\\fattura.rpt", release == 3 ? "report 3 with more lines" : "report 1"},
        {L"Morva2000\\leggimi.txt", "untouched"},
    };
    if (release == 3) {
        tree[L"Morva2000\\nuovo\\extra.dll"] = "brand new";
        tree[L"Morva2000\\vuoto.rpt"] = "";
    }
    return tree;
}

// What is the customer's: never touched.
const Tree kCustomer = {
    {L"Archivi\\dati.dbf", "customer data"},
    {L"Morva2000\\mio.txt", "a file of the customer's among the programs"},
};

Tree Installed(int release) {
    Tree tree = Release(release);
    for (const auto& entry : kCustomer) tree.insert(entry);
    return tree;
}

// Files only: ReadTree gives folders too, which the rows do not weigh.
Tree FilesOf(const Tree& tree) {
    Tree files;
    for (const auto& [path, content] : tree)
        if (path.back() != L'\\' && content != "<dir>" &&
            !std::regex_match(path.substr(0, path.find(L'\\')), kRunFile) && path.rfind(L"sorvane", 0) != 0)
            files[path] = content;
    return files;
}

Manifest ManifestOf(const Tree& release) {
    TempDir tree(L"rilascio");
    MakeTree(tree.Path(), release);
    return MakeManifest(tree.Path());
}

std::string Compressed(const std::string& bytes) {
    TempDir folder(L"z");
    WriteFileBytes(folder / L"f", bytes);
    return DeflateFile(folder / L"f");
}

PrivateKey DemoIndexKey() { return ReadPrivateKeyFile(FixturePath(L"demo-index-private.key")); }

class Incremental : public ::testing::Test {
public:
    void SetUp() override {
        server.reset();
        q = EmptyQDrive();
        // Nothing of an earlier row's run waits beside the program.
        for (const wchar_t* scratch : {L"~Temp", L"~Ricezione"}) DeleteTreeIfAny(appDir / scratch);
        if (!IsFile(appDir / L"sorvane.exe")) {
            FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
            PlaceArchiver(appDir.Path());
        }
        Publish();
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    // Release 3 as the vendor's publish leaves it on the server.
    void Publish() {
        const Tree release = Release(3);
        Tree files;
        manifestText = FormatManifest(ManifestOf(release));
        files[ContentName(ManifestDigest(manifestText))] = Compressed(manifestText);
        for (const auto& [path, content] : release) files[ContentName(HashBytes(content))] = Compressed(content);
        for (int older : {1, 2}) {
            for (const auto& [path, content] : Release(older)) {
                const auto now = release.find(path);
                if (now != release.end() && now->second != content)
                    files[PatchName(HashBytes(content), HashBytes(now->second))] = MakeVcdiff(content, now->second);
            }
        }
        MakeTree(serverRoot.Path(), files);
        Tree changes;
        const Tree previous = Release(2);
        for (const auto& [path, content] : release) {
            const auto before = previous.find(path);
            if (before == previous.end() || before->second != content) changes[path] = content;
        }
        MakeTree(packageTree.Path(), changes);
        ASSERT_EQ(ZipFolder(packageTree.Path(), serverRoot / kRelease), 0u);
        const std::string package = ReadFileBytes(serverRoot / kRelease);

        Index index;
        index.product = kProductName;
        index.version = 1;
        index.issued = CurrentPublicationTime() - 60;
        index.expires = index.issued + 14 * kDay;
        ChannelEntry entry;
        entry.channel = kDefaultChannel;
        entry.package = kRelease;
        entry.length = static_cast<std::int64_t>(package.size());
        entry.sha256 = HashBytes(package);
        entry.published = CurrentPublicationTime() - kDay;
        entry.manifest = ManifestReference{ManifestDigest(manifestText), manifestText.size()};
        index.channels.push_back(entry);
        WriteFileBytes(serverRoot / kIndexFileName, SignIndex(index, DemoIndexKey()));
    }

    // The product at `release`, with the record an earlier run of this
    // program would have left (`recorded`), or none.
    void Install(int release, bool recorded = true) {
        MakeTree(q, Installed(release));
        if (recorded) WriteInstalledManifest(q, RecordInstalledFiles(q, ManifestOf(Release(release))));
    }

    std::wstring ServerPath(const std::wstring& name) const {
        std::wstring path = name;
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        return serverRoot / path;
    }
    std::wstring ContentOf(const std::wstring& path) const { return ServerPath(ContentName(HashBytes(Release(3).at(path)))); }
    std::wstring PatchOf(const std::wstring& path, int from) const {
        return ServerPath(PatchName(HashBytes(Release(from).at(path)), HashBytes(Release(3).at(path))));
    }

    // The program, unattended; the logs of earlier runs that changed nothing
    // go first, so Log() finds this run's.
    DWORD Run(const std::wstring& arguments) {
        for (const auto& entry : ReadTree(appDir.Path()))
            if (entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == L".log")
                FileSystem().DeleteFile(appDir / entry.first);
        return RunProgram(appDir.Path(), arguments);
    }

    // The newest run log: the product's, or the program's for a run that
    // ended before it had a stamp (a release installed already).
    std::string Log() const {
        const RunLogFile product = NewestLogIn(q), program = NewestLogIn(appDir.Path());
        return program.name >= product.name ? program.text : product.text;
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::string manifestText;
    std::unique_ptr<FtpServer> server;
};

struct Row {
    const char* name;
    std::function<void(Incremental&)> arrange;
    DWORD exitCode;
    std::vector<const char*> logSays;
    int endsAt;  // the release the product ends at
};

}  // namespace

TEST_F(Incremental, EachInstalledStateEndsExactlyAtTheNewReleaseOrAsItWas) {
    const Row rows[] = {
        {"the previous release", [](Incremental& t) { t.Install(2); }, 0,
         {"ricevuti con patch 3, interi 2, patch non usabili 0", "verificati i 7 file"}, 3},
        {"two releases back: patches from that release", [](Incremental& t) { t.Install(1); }, 0,
         {"ricevuti con patch 4, interi 2"}, 3},
        {"installed before this program kept a record: every file read whole",
         [](Incremental& t) { t.Install(2, false); }, 0, {"(5 letti per intero), ricevuti con patch 3"}, 3},
        {"the release installed already, without a record: recorded, nothing installed",
         [](Incremental& t) { t.Install(3, false); }, 0, {"gi\xC3\xA0 aggiornato"}, 3},
        {"a file altered by hand: the whole file, not the patch",
         [](Incremental& t) {
             t.Install(2);
             std::string program = Program(2);
             program[5000] = static_cast<char>(~program[5000]);
             WriteFileBytes(t.q + L"Morva2000\\prog.exe", program);
         },
         0, {"ricevuti con patch 2, interi 3"}, 3},
        {"a file missing",
         [](Incremental& t) {
             t.Install(2);
             FileSystem().DeleteFile(t.q + L"Morva2000\\lib\\util.dll");
         },
         0, {"ricevuti con patch 2, interi 3"}, 3},
        {"a patch missing on the server",
         [](Incremental& t) {
             t.Install(2);
             FileSystem().DeleteFile(t.PatchOf(L"Morva2000\\prog.exe", 2));
         },
         0, {"ricevuti con patch 2, interi 3, patch non usabili 1"}, 3},
        {"a patch damaged on the server",
         [](Incremental& t) {
             t.Install(2);
             const std::wstring patch = t.PatchOf(L"Morva2000\\prog.exe", 2);
             std::string bytes = ReadFileBytes(patch);
             bytes[bytes.size() - 3] = static_cast<char>(~bytes[bytes.size() - 3]);
             WriteFileBytes(patch, bytes);
         },
         0, {"patch rifiutata, file ricevuto intero: Morva2000\\prog.exe", "patch non usabili 1"}, 3},
        {"a whole file damaged on the server: refused, nothing installed",
         [](Incremental& t) {
             t.Install(2);
             WriteFileBytes(t.ContentOf(L"Morva2000\\nuovo\\extra.dll"), Compressed("brand new, but not"));
         },
         1, {"non \xC3\xA8 quello pubblicato da Karvel", "esito: non aggiornato"}, 2},
        {"the manifest the index names missing on the server: nothing installed, not even the package",
         [](Incremental& t) {
             t.Install(2);
             FileSystem().DeleteFile(t.ServerPath(ContentName(ManifestDigest(t.manifestText))));
         },
         5, {"non ha il manifesto della versione"}, 2},
        {"a file the server lacks: the full package",
         [](Incremental& t) {
             t.Install(2);
             FileSystem().DeleteFile(t.ContentOf(L"Morva2000\\nuovo\\extra.dll"));
         },
         0, {"si riceve il pacchetto completo", "pacchetto verificato con l'indice"}, 3},
        {"a whole file larger on the server than it may be: not fetched, the full package",
         [](Incremental& t) {
             t.Install(2);
             WriteFileBytes(t.ContentOf(L"Morva2000\\nuovo\\extra.dll"), Varied(64 * 1024, 3));
         },
         0, {"si riceve il pacchetto completo"}, 3},
        {"the full package over a product it does not make: checked, rolled back",
         [](Incremental& t) {
             t.Install(1);
             FileSystem().DeleteFile(t.ContentOf(L"Morva2000\\nuovo\\extra.dll"));
         },
         1, {"diverso dopo l'installazione: Morva2000\\lib\\tasse.dll", "esito: non aggiornato"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.arrange(*this);
        const Tree before = FilesOf(ReadTree(q));
        const DWORD exitCode = Run(L"/silent");
        const std::string log = Log();
        EXPECT_EQ(exitCode, row.exitCode) << log;
        for (const char* says : row.logSays) EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
        const Tree after = FilesOf(ReadTree(q));
        // Compared by path and content's digest: the program's bytes would flood a failure.
        const auto digests = [](const Tree& tree) {
            std::map<std::wstring, std::string> out;
            for (const auto& [path, content] : tree) out[path] = HexOf(HashBytes(content)).substr(0, 12);
            return out;
        };
        if (row.endsAt == 3) {
            EXPECT_EQ(digests(after), digests(FilesOf(AsRead(Installed(3)))));
            const std::optional<InstalledManifest> record = ReadInstalledManifest(q);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->digest, ManifestDigest(manifestText));
            // The record's times are the product's: the next run reads nothing whole.
            EXPECT_EQ(CompareWithManifest(q, record->manifest, record).HashedCount(), 0u);
            // And the nightly run the day after installs nothing.
            EXPECT_EQ(Run(L"/silent"), 0u);
            EXPECT_NE(Log().find("gi\xC3\xA0 aggiornato"), std::string::npos) << Log();
            EXPECT_EQ(digests(FilesOf(ReadTree(q))), digests(after));
        } else {
            EXPECT_EQ(digests(after), digests(before));
        }
    }
}

// A file planted in the program's cache of parts under the name of a part
// the run needs (whose SHA-256 anybody reads in the index's manifest), 1.5
// GB that take no room on the disk: it is larger than that part can be, so
// it goes unread and the part is fetched again. The run installs release 3,
// and its peak working set stays far below the planted size.
TEST_F(Incremental, APlantedCacheFileIsNotReadWhole) {
    Install(2);
    const std::wstring cache = appDir / L"~Ricezione\\contenuti";
    MakeTree(cache, {});
    const std::wstring name = ContentName(HashBytes(Release(3).at(L"Morva2000\\nuovo\\extra.dll")));
    const std::wstring planted = cache + L"\\" + name.substr(name.rfind(L'/') + 1);
    MakeSparseFile(planted, 1536ull << 20);

    StartOptions options;
    options.currentDirectory = appDir.Path();
    UniqueHandleNull process = StartProcess(L"\"" + (appDir / L"sorvane.exe") + L"\" /silent", options);
    ASSERT_TRUE(process);
    // Polled while it runs: Wine forgets an ended process's counters.
    SIZE_T peak = 0;
    for (ULONGLONG started = GetTickCount64();
         WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT && GetTickCount64() - started < 180000;) {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
            peak = std::max(peak, counters.PeakWorkingSetSize);
    }
    DWORD code = 99;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << Log();
    EXPECT_NE(Log().find("ricevuti con patch 3, interi 2"), std::string::npos) << Log();
    EXPECT_TRUE(FilesOf(ReadTree(q)) == FilesOf(AsRead(Installed(3))));
    EXPECT_FALSE(IsFile(planted));
    std::printf("peak working set with a planted 1.5 GB part: %.1f MB\n", peak / 1048576.0);
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, SIZE_T{256} << 20);
}

namespace {

// The newest archive of the product folder, by its stamp.
std::wstring NewestArchive(const std::wstring& folder) {
    std::wstring newest;
    const std::wregex archive(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)");
    for (const auto& entry : ReadTree(folder))
        if (std::regex_match(entry.first, archive) && entry.first > newest) newest = entry.first;
    return newest;
}

}  // namespace

// The installed release checked and repaired, the repair undone as an
// update is, and a repair refused where the record is not the release the
// index names, or missing.
TEST_F(Incremental, VerificaFindsAndRiparaPutsBackOnlyTheAlteredAndMissingFilesUndoably) {
    Install(3);
    std::string altered = Program(3);
    altered[4000] = static_cast<char>(~altered[4000]);  // same size: only its content tells
    WriteFileBytes(q + L"Morva2000\\prog.exe", altered);
    FileSystem().DeleteFile(q + L"Morva2000\\lib\\util.dll");
    WriteFileBytes(q + L"Morva2000\\mio2.txt", "the customer's, among the programs");
    const Tree damaged = FilesOf(ReadTree(q));

    EXPECT_EQ(Run(L"/verifica /silent"), 6u) << Log();
    EXPECT_NE(Log().find("alterato: Morva2000\\prog.exe"), std::string::npos) << Log();
    EXPECT_NE(Log().find("mancante: Morva2000\\lib\\util.dll"), std::string::npos) << Log();

    EXPECT_EQ(Run(L"/ripara /silent"), 0u) << Log();
    const std::string repairLog = Log();
    EXPECT_NE(repairLog.find("da riparare, alterato: Morva2000\\prog.exe"), std::string::npos) << repairLog;
    EXPECT_NE(repairLog.find("file ricevuti: 2"), std::string::npos) << repairLog;
    Tree repaired = FilesOf(AsRead(Installed(3)));
    repaired[L"Morva2000\\mio2.txt"] = "the customer's, among the programs";
    EXPECT_TRUE(FilesOf(ReadTree(q)) == repaired);
    EXPECT_EQ(Run(L"/verifica /silent"), 0u) << Log();
    EXPECT_EQ(Run(L"/ripara /silent"), 0u) << Log();
    EXPECT_NE(Log().find("nulla da riparare"), std::string::npos) << Log();

    // Undone with its archive: the files as before the repair, and the
    // record of before, which finds them altered again.
    const std::wstring archive = NewestArchive(q);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(Run(L"/restore:" + archive + L" /silent"), 0u) << Log();
    EXPECT_TRUE(FilesOf(ReadTree(q)) == damaged);
    EXPECT_EQ(Run(L"/verifica /silent"), 6u) << Log();

    // The record of another release than the index's: updated, not repaired.
    SetUp();
    Install(2);
    FileSystem().DeleteFile(q + L"Morva2000\\lib\\util.dll");
    const Tree before = FilesOf(ReadTree(q));
    EXPECT_EQ(Run(L"/ripara /silent"), 1u) << Log();
    EXPECT_NE(Log().find("non sono la versione pubblicata ora da Karvel"), std::string::npos) << Log();
    EXPECT_TRUE(FilesOf(ReadTree(q)) == before);

    // No record: nothing to repair against.
    SetUp();
    Install(3, false);
    EXPECT_EQ(Run(L"/ripara /silent"), 3u) << Log();
}

namespace {

// A file's bytes changed, its size and last-write time kept: what another
// user of the machine could do to a file waiting in a shared folder.
void SwapKeepingSizeAndTime(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    FILETIME written{};
    GetFileTime(file.get(), nullptr, nullptr, &written);
    std::string bytes(static_cast<size_t>(File(path).Size()), '\0');
    DWORD done = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
    SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    SetFileTime(file.get(), nullptr, nullptr, &written);
}

// The run folders at the top of the product folder.
std::set<std::wstring> RunFolders(const std::wstring& product) {
    std::set<std::wstring> folders;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((product + L"Morva_*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.insert(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return folders;
}

// Another process at work while a run waits at a held file of the product:
// once the run has begun its journal (its new files are all in the scratch
// folder then), `waiting` gets other bytes, and the held file is let go.
class SwapWhileTheRunWaits {
public:
    SwapWhileTheRunWaits(const std::wstring& product, const std::wstring& waiting, HeldFile& held)
        : before_(RunFolders(product)), thread_([this, product, waiting, &held] {
              const DWORD start = GetTickCount();
              while (!stop_ && GetTickCount() - start < 120000) {
                  if (RunFolders(product) != before_ && IsFile(waiting)) {
                      Sleep(500);
                      SwapKeepingSizeAndTime(waiting);
                      swapped_ = true;
                      break;
                  }
                  Sleep(50);
              }
              held.Release();
          }) {}
    ~SwapWhileTheRunWaits() {
        stop_ = true;
        thread_.join();
    }
    bool Swapped() const { return swapped_; }

private:
    std::set<std::wstring> before_;
    std::atomic<bool> stop_{false}, swapped_{false};
    std::thread thread_;
};

}  // namespace

// Between the check of what came and its copy into the product, the new
// files wait in the scratch folder. One changed there is caught on its copy,
// whether it came assembled from the release's files, in the full package,
// or from the archive an undo puts back: the run goes back, names the file,
// and records nothing as installed.
TEST_F(Incremental, AFileChangedInTheScratchFolderWhileTheRunWaitsIsNeverInstalled) {
    const std::wstring waiting = appDir / L"~Temp\\UpdatingUnzipped\\Morva2000\\prog.exe";
    const struct {
        const char* what;
        bool fullPackage;
    } rows[] = {{"the release's changed files", false}, {"the full package", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        Install(2);
        // The held file is fetched whole, so its installed copy need not be read.
        FileSystem().DeleteFile(PatchOf(L"Morva2000\\lib\\util.dll", 2));
        if (row.fullPackage) FileSystem().DeleteFile(ContentOf(L"Morva2000\\nuovo\\extra.dll"));
        const Tree before = FilesOf(ReadTree(q));
        const std::optional<InstalledManifest> recordBefore = ReadInstalledManifest(q);
        DWORD exitCode = 0;
        {
            HeldFile held(q + L"Morva2000\\lib\\util.dll");
            SwapWhileTheRunWaits other(q, waiting, held);
            exitCode = Run(L"/silent");
            EXPECT_TRUE(other.Swapped());
        }
        const std::string log = Log();
        EXPECT_EQ(exitCode, 1u) << log;
        EXPECT_NE(log.find("Morva2000\\prog.exe non \xC3\xA8 quello firmato dal fornitore"), std::string::npos) << log;
        EXPECT_NE(log.find("esito: non aggiornato"), std::string::npos) << log;
        EXPECT_TRUE(FilesOf(ReadTree(q)) == before);
        // Nothing noted as installed: the next night installs the release.
        EXPECT_EQ(ReadInstalledManifest(q)->digest, recordBefore->digest);
        EXPECT_TRUE(NewestArchive(q).empty() || !IsFile(InstalledListPathFor(q + NewestArchive(q))));
        EXPECT_EQ(Run(L"/silent"), 0u) << Log();
        EXPECT_TRUE(FilesOf(ReadTree(q)) == FilesOf(AsRead(Installed(3))));
    }

    // The update above left beside its archive what the archive holds; an
    // undo of it checks each file it puts back against that.
    const std::wstring archive = NewestArchive(q);
    ASSERT_FALSE(archive.empty());
    EXPECT_NE(ReadFileBytes(InstalledListPathFor(q + archive)).find("archived "), std::string::npos);
    const Tree updated = FilesOf(ReadTree(q));
    {
        HeldFile held(q + L"Morva2000\\Stampe\\fattura.rpt");
        SwapWhileTheRunWaits other(q, waiting, held);
        EXPECT_EQ(Run(L"/restore:" + archive + L" /silent"), 1u) << Log();
        EXPECT_TRUE(other.Swapped());
    }
    EXPECT_NE(Log().find("Morva2000\\prog.exe non \xC3\xA8 quello salvato nell'archivio"), std::string::npos) << Log();
    EXPECT_TRUE(FilesOf(ReadTree(q)) == updated);
    // Left alone, the same undo puts release 2 back.
    EXPECT_EQ(Run(L"/restore:" + archive + L" /silent"), 0u) << Log();
    EXPECT_TRUE(FilesOf(ReadTree(q)) == FilesOf(AsRead(Installed(2))));
}
