// The vendor's publish against the loopback FTP server: what the server sees
// and in which order, what a failed publish leaves, offices downloading
// while a slow publish runs, and successive releases' contents and patches.
//
// The index here is a stand-in of the test's own, one line
// "<name> <length> <sha256>", since the publish itself does not read the
// index; the command (last) reads a signed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "Compressed.h"
#include "Error.h"
#include "FileSystem.h"
#include "FtpClient.h"
#include "Index.h"
#include "KeyFiles.h"
#include "Manifest.h"
#include "PackageDownload.h"
#include "Publish.h"
#include "PublicationTime.h"
#include "Vcdiff.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kIndex[] = L"indice.txt";

std::string IndexNaming(const std::string& name, const std::string& bytes) {
    return name + " " + std::to_string(bytes.size()) + " " + HexOf(HashBytes(bytes)) + "\n";
}

void Connect(FtpComponent& ftp, const std::wstring& host) {
    ftp.Host = host;
    ftp.UserName = L"aggiornamorva";
    ftp.Password = L"Pramo7ek2031";
    ftp.Tls = CompiledFtpTls();
    ftp.ReceiveTimeout = 5000;
    ftp.Connect();
    ftp.ChangeDirectory(L"\\");
}

// The server holds the release before the previous one (pacchetto-0.zip)
// and the previous one (pacchetto-1.zip, named by the index); the new
// release is pacchetto-2.zip, and its publish retires pacchetto-0.zip.
struct Releases {
    TempDir root{L"srv"}, local{L"new"}, scratch{L"chk"};
    std::string previous = Varied(300 * 1024, 1);
    std::string next = Varied(1024 * 1024, 2);
    std::map<std::wstring, std::string> before;

    Releases() {
        before = {{L"pacchetto-0.zip", Varied(1000, 3)},
                  {L"pacchetto-1.zip", previous},
                  {kIndex, IndexNaming("pacchetto-1.zip", previous)}};
        MakeTree(root.Path(), before);
        MakeTree(local.Path(), {{L"pacchetto-2.zip", next}, {kIndex, IndexNaming("pacchetto-2.zip", next)}});
    }

    PublishPlan Plan() const {
        PublishPlan plan;
        plan.files = {DescribeLocalFile(local / L"pacchetto-2.zip", L"pacchetto-2.zip")};
        plan.index = DescribeLocalFile(local / kIndex, kIndex);
        plan.retire = {L"pacchetto-0.zip"};
        return plan;
    }

    // Publishes on a server of that behaviour; the vendor's lines in `said`.
    PublishResult Run(const std::wstring& host, std::vector<std::wstring>& said) const {
        FtpComponent ftp;
        Connect(ftp, host);
        return Publish(ftp, Plan(), scratch.Path(), [&](const std::wstring& line) { said.push_back(line); });
    }

    std::map<std::wstring, std::string> After() const {
        std::map<std::wstring, std::string> after = before;
        after.erase(L"pacchetto-0.zip");
        after[L"pacchetto-2.zip"] = next;
        after[kIndex] = IndexNaming("pacchetto-2.zip", next);
        return after;
    }
};

std::string Joined(const std::vector<std::wstring>& lines) {
    std::wstring all;
    for (const std::wstring& line : lines) all += line + L"\n";
    return Narrow(all);
}

// The commands of the log that change the server or read a file, in order.
std::vector<std::string> ChangesLogged(const std::wstring& log) {
    std::vector<std::string> changes;
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
        for (const char* verb : {"STOR ", "RNFR ", "RNTO ", "DELE ", "RETR"})
            if (line.rfind(verb, 0) == 0) changes.push_back(line);
    }
    return changes;
}

}  // namespace

// Temporary names first, each checked (downloaded back) before its rename,
// the index renamed last, the oldest release removed after it. A server
// that refuses renaming onto the index gets the old one moved aside for
// the length of one rename.
TEST(Publish, TheServerSeesTemporaryNamesThenFinalNamesAndTheIndexLast) {
    struct Case {
        const char* label;
        bool refuseRenameOver;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> release = {"STOR pacchetto-2.zip.caricamento", "RETR",
                                              "RNFR pacchetto-2.zip.caricamento", "RNTO pacchetto-2.zip",
                                              "STOR indice.txt.caricamento", "RETR"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = release;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"rename replaces", false,
         with({"RNFR indice.txt.caricamento", "RNTO indice.txt", "DELE pacchetto-0.zip"})},
        {"rename onto a file refused", true,
         with({"RNFR indice.txt.caricamento", "RNTO indice.txt", "RNFR indice.txt", "RNTO indice.txt.precedente",
               "RNFR indice.txt.caricamento", "RNTO indice.txt", "DELE indice.txt.precedente",
               "DELE pacchetto-0.zip"})},
    };
    for (const Case& c : cases) {
        Releases r;
        TempDir logs;
        FtpBehaviour behaviour;
        behaviour.writable = true;
        behaviour.refuseRenameOver = c.refuseRenameOver;
        behaviour.commandLog = logs / L"commands.txt";
        FtpServer server(r.root.Path(), behaviour);
        std::vector<std::wstring> said;
        PublishResult result;
        ASSERT_NO_THROW(result = r.Run(server.Host(), said)) << c.label << "\n" << Joined(said);
        EXPECT_EQ(ChangesLogged(behaviour.commandLog), c.expected) << c.label;
        EXPECT_EQ(ReadTree(r.root.Path()), r.After()) << c.label;
        EXPECT_EQ(result.uploaded, std::vector<std::wstring>{L"pacchetto-2.zip"}) << c.label;
        EXPECT_EQ(result.retired, std::vector<std::wstring>{L"pacchetto-0.zip"}) << c.label;
        EXPECT_TRUE(IsFolder(r.scratch.Path()));
        EXPECT_TRUE(Folder(r.scratch.Path()).Files().empty()) << c.label << ": the checked copies stay";
    }
}

// A publish that stops, whatever stops it, leaves the old index and every
// file of the releases on the server as they were; a file already there
// with the same content is kept and the publish goes on.
TEST(Publish, AStoppedPublishLeavesThePreviousReleaseWhole) {
    struct Case {
        const char* label;
        long long cutUploadAfter;
        const char* alreadyThere;  // pacchetto-2.zip on the server before: null none, "same", "other"
        bool published;
    };
    const Case cases[] = {
        {"the package's upload cut short", 200 * 1024, nullptr, false},
        {"the new name in use with other content", -1, "other", false},
        {"the new name in use with the same content", -1, "same", true},
    };
    for (const Case& c : cases) {
        Releases r;
        if (c.alreadyThere) {
            const std::string other = Varied(1024 * 1024, 99);
            r.before[L"pacchetto-2.zip"] = std::string(c.alreadyThere) == "same" ? r.next : other;
            MakeTree(r.root.Path(), r.before);
        }
        FtpBehaviour behaviour;
        behaviour.writable = true;
        behaviour.cutUploadAfterBytes = c.cutUploadAfter;
        FtpServer server(r.root.Path(), behaviour);
        std::vector<std::wstring> said;
        if (c.published) {
            PublishResult result;
            ASSERT_NO_THROW(result = r.Run(server.Host(), said)) << c.label << "\n" << Joined(said);
            EXPECT_EQ(ReadTree(r.root.Path()), r.After()) << c.label;
            EXPECT_EQ(result.kept, std::vector<std::wstring>{L"pacchetto-2.zip"}) << c.label;
            EXPECT_TRUE(result.uploaded.empty()) << c.label;
        } else {
            EXPECT_THROW(r.Run(server.Host(), said), RuntimeError) << c.label;
            EXPECT_EQ(ReadTree(r.root.Path()), r.before) << c.label << "\n" << Joined(said);
        }
    }
}

// A local file that is not what the plan says is refused before the server
// is touched.
TEST(Publish, ALocalFileThatDiffersFromThePlanIsRefusedFirst) {
    Releases r;
    TempDir logs;
    FtpBehaviour behaviour;
    behaviour.writable = true;
    behaviour.commandLog = logs / L"commands.txt";
    FtpServer server(r.root.Path(), behaviour);
    PublishPlan plan = r.Plan();
    plan.files[0].sha256[0] ^= 1;
    FtpComponent ftp;
    Connect(ftp, server.Host());
    EXPECT_THROW(Publish(ftp, plan, r.scratch.Path(), [](const std::wstring&) {}), PublishStopped);
    EXPECT_TRUE(ChangesLogged(behaviour.commandLog).empty());
    EXPECT_EQ(ReadTree(r.root.Path()), r.before);
}

// Offices download the index and the package it names, over and over,
// while a slow publish runs: each sees the previous release or the new one,
// whole, and none fails.
TEST(Publish, OfficesDownloadingDuringASlowPublishNeverSeeAMix) {
    Releases r;
    FtpBehaviour behaviour;
    behaviour.writable = true;
    behaviour.uploadBytesPerSecond = 512 * 1024;  // the package: two seconds half-written
    FtpServer server(r.root.Path(), behaviour);

    std::atomic<bool> publishing{true};
    struct Office {
        int previous = 0, next = 0;
        std::vector<std::string> failures;
    };
    Office offices[2];
    TempDir officeFolders[2];
    auto work = [&](Office& office, const std::wstring& folder) {
        FtpComponent ftp;
        try {
            Connect(ftp, server.Host());
        } catch (const RuntimeError& e) {
            office.failures.push_back("login: " + Narrow(e.Text()));
            return;
        }
        // Once more after the publish, so the new release is seen too.
        for (bool last = false; !last;) {
            last = !publishing;
            try {
                FtpDownloadOptions fresh;
                fresh.resume = false;
                // As the program does: an index renamed over between its
                // size and its transfer is asked for again.
                for (int attempt = 1;; ++attempt) {
                    try {
                        ftp.DownloadFile(kIndex, folder, fresh);
                        break;
                    } catch (const FtpError& e) {
                        if (e.ErrorKind() != FtpError::Kind::TooLarge || attempt == 3) throw;
                    }
                }
                std::istringstream line(ReadFileBytes(folder + L"\\" + kIndex));
                std::string name, hash;
                long long length = -1;
                line >> name >> length >> hash;
                FtpDownloadOptions named = fresh;
                named.expectedSize = length;
                ftp.DownloadFile(Widen(name), folder, named);
                const std::string got = HexOf(HashFile(folder + L"\\" + Widen(name)));
                if (got != hash)
                    office.failures.push_back(name + ": SHA-256 " + got + ", the index says " + hash);
                else if (name == "pacchetto-1.zip")
                    ++office.previous;
                else if (name == "pacchetto-2.zip")
                    ++office.next;
                else
                    office.failures.push_back("the index names " + name);
            } catch (const RuntimeError& e) {
                office.failures.push_back(Narrow(e.Text()));
            }
        }
    };
    std::thread first(work, std::ref(offices[0]), officeFolders[0].Path());
    std::thread second(work, std::ref(offices[1]), officeFolders[1].Path());
    std::vector<std::wstring> said;
    std::string publishFailure;
    try {
        r.Run(server.Host(), said);
    } catch (const RuntimeError& e) {
        publishFailure = Narrow(e.Text());
    }
    publishing = false;
    first.join();
    second.join();

    EXPECT_EQ(publishFailure, "") << Joined(said);
    EXPECT_EQ(ReadTree(r.root.Path()), r.After());
    for (const Office& office : offices) {
        std::string failures;
        for (const std::string& f : office.failures) failures += f + "\n";
        EXPECT_TRUE(office.failures.empty()) << failures;
        EXPECT_GT(office.previous, 0) << "no download saw the previous release while the publish ran";
        EXPECT_GT(office.next, 0);
    }
    std::printf("offices: %d+%d downloads of the previous release, %d+%d of the new one\n", offices[0].previous,
                offices[1].previous, offices[0].next, offices[1].next);
}

// The vendor's command line: a publish, a stopped one, and one without its
// account, each with its exit code and its words at the console.
namespace {

// A signed index of one channel naming `name` with `bytes`, as index-sign
// writes it: the command reads the release from it.
std::string IndexOf(const std::wstring& name, const std::string& bytes, std::uint64_t version,
                    const std::optional<ManifestReference>& manifest = std::nullopt) {
    static const PrivateKey key = GenerateKeyPair();
    Index index;
    index.product = kProductName;
    index.version = version;
    index.issued = CurrentPublicationTime();
    index.expires = index.issued + 14 * 24 * 60 * 60;
    ChannelEntry entry;
    entry.channel = kDefaultChannel;
    entry.package = name;
    entry.length = static_cast<std::int64_t>(bytes.size());
    entry.sha256 = HashBytes(bytes);
    entry.published = index.issued;
    entry.manifest = manifest;
    index.channels.push_back(entry);
    return SignIndex(index, key);
}

}  // namespace

// The command takes the release from the signed index beside it: published,
// stopped by the server, no account, a package that is not the index's, and
// a file to retire that the index on the server still names.
TEST(Publish, TheCommandSaysWhatItDidAndEndsWithItsCode) {
    struct Case {
        const char* label;
        bool withAccount;
        long long cutUploadAfter;
        const char* retire;
        bool spoilPackage;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"published", true, -1, "pacchetto-0.zip", false, 0, "published: 1 uploaded, 0 already there, 1 retired"},
        {"stopped", true, 200 * 1024, "pacchetto-0.zip", false, 1, "The index on the server was not replaced"},
        {"no account", false, -1, "pacchetto-0.zip", false, 2, "publish needs --user"},
        {"not the index's package", true, -1, "pacchetto-0.zip", true, 1,
         "is not the pacchetto-2.zip the index names"},
        {"retiring what the server's index names", true, -1, "pacchetto-1.zip", false, 1,
         "the index on the server names it"},
    };
    for (const Case& c : cases) {
        Releases r;
        r.before[kIndex] = IndexOf(L"pacchetto-1.zip", r.previous, 1);
        WriteFileBytes(r.root / kIndex, r.before[kIndex]);
        const std::string next = IndexOf(L"pacchetto-2.zip", r.next, 2);
        WriteFileBytes(r.local / kIndex, next);
        std::map<std::wstring, std::string> after = r.After();
        after[kIndex] = next;
        if (c.spoilPackage) WriteFileBytes(r.local / L"pacchetto-2.zip", r.next + "x");
        FtpBehaviour behaviour;
        behaviour.writable = true;
        behaviour.cutUploadAfterBytes = c.cutUploadAfter;
        FtpServer server(r.root.Path(), behaviour);
        TempDir work(L"cmd");
        WriteFileBytes(work / L"password.txt", "Pramo7ek2031\n");
        // The package is found beside the index, as index-sign names it.
        std::string command = "wine '" + UnixPath(TestBinFolder() + L"\\sorvane-sign.exe") + "' publish " +
                              Narrow(server.Host()) + " '" + UnixPath(r.local / kIndex) + "' --retire " + c.retire;
        if (c.withAccount) command += " --user aggiornamorva --password-file '" + UnixPath(work / L"password.txt") + "'";
        const FtpTlsSettings tls = CompiledFtpTls();
        if (!tls.required) command += " --plain";
        for (const auto& pin : tls.serverKeyPins) command += " --pin " + HexOf(pin);
        const std::wstring output = work / L"output.txt";
        const int code = RunLinuxCommand(command + " > '" + UnixPath(output) + "' 2>&1");
        const std::string said = IsFile(output) ? ReadFileBytes(output) : std::string();
        EXPECT_EQ(code, c.exitCode) << c.label << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.label << "\n" << said;
        EXPECT_EQ(ReadTree(r.root.Path()), c.exitCode == 0 ? after : r.before) << c.label << "\n" << said;
    }
}

// ---- a release's contents and patches ---------------------------------------------

namespace {

// The command run as the vendor runs it: the index beside its package, the
// account, TLS as the test build has it, then `options`.
int RunPublish(const FtpServer& server, const std::wstring& index, const std::string& options, std::string& said) {
    TempDir work(L"cmd");
    WriteFileBytes(work / L"password.txt", "Pramo7ek2031\n");
    std::string command = "wine '" + UnixPath(TestBinFolder() + L"\\sorvane-sign.exe") + "' publish " +
                          Narrow(server.Host()) + " '" + UnixPath(index) + "' --user aggiornamorva --password-file '" +
                          UnixPath(work / L"password.txt") + "'";
    const FtpTlsSettings tls = CompiledFtpTls();
    if (!tls.required) command += " --plain";
    for (const auto& pin : tls.serverKeyPins) command += " --pin " + HexOf(pin);
    const std::wstring output = work / L"output.txt";
    const int code = RunLinuxCommand(command + " " + options + " > '" + UnixPath(output) + "' 2>&1", 120000);
    said = IsFile(output) ? ReadFileBytes(output) : std::string();
    return code;
}

std::wstring OnServer(const std::wstring& root, std::wstring name) {
    std::replace(name.begin(), name.end(), L'/', L'\\');
    return root + L"\\" + name;
}

// The file at a content name unpacks to exactly that content (InflateToFile
// refuses any other).
::testing::AssertionResult HoldsContent(const std::wstring& root, const Sha256& sha, std::uint64_t size) {
    const std::wstring path = OnServer(root, ContentName(sha));
    if (!IsFile(path)) return ::testing::AssertionFailure() << Narrow(ContentName(sha)) << " is not on the server";
    TempDir out(L"unz");
    try {
        InflateToFile(ReadFileBytes(path), out / L"content", size, sha);
    } catch (const RuntimeError& e) {
        return ::testing::AssertionFailure() << Narrow(e.Text());
    }
    return ::testing::AssertionSuccess();
}

// A release of the vendor's: its tree, its manifest and the index naming
// both, beside its package, ready for the command.
struct Release {
    TempDir tree{L"albero"}, local{L"rel"};
    std::string manifest;
    std::wstring package;
    std::string packageBytes;

    Release(const std::map<std::wstring, std::string>& files, unsigned number) {
        MakeTree(tree.Path(), files);
        manifest = FormatManifest(MakeManifest(tree.Path()));
        package = L"pacchetto-" + std::to_wstring(number) + L".zip";
        packageBytes = Varied(4000, 100 + number);
        WriteFileBytes(local / package, packageBytes);
        Renew(number);
    }
    // The index of this release at `version`, as index-sign and index-renew
    // write it beside the package.
    void Renew(std::uint64_t version) const {
        WriteFileBytes(local / kIndex, IndexOf(package, packageBytes, version,
                                               ManifestReference{ManifestDigest(manifest), manifest.size()}));
    }
    Sha256 Digest() const { return ManifestDigest(manifest); }
    std::string Options(const std::string& more = "") const {
        return "--tree stabile '" + UnixPath(tree.Path()) + "'" + (more.empty() ? "" : " " + more);
    }
};

// The executable of a release: the previous one with a few bytes changed
// in its middle, as a rebuild of a program changes it.
std::string Rebuilt(std::string exe, unsigned seed) {
    for (size_t i = 0; i < 64; ++i) exe[exe.size() / 2 + i * 7] = static_cast<char>(seed + i);
    return exe;
}

}  // namespace

// Three releases published one after the other: every file of each lies on
// the server once, compressed under its content's name, and so does each
// manifest; the executable changed a little gets a patch from each release
// kept (only from the previous with --keep 1) that makes the new one from
// the old; the history grows by one line each; a removed file's content
// stays; a publish repeated uploads nothing but the index.
TEST(Publish, SuccessiveReleasesPutEachContentOnceWithPatchesFromTheReleasesKept) {
    TempDir root(L"srv"), logs;
    const std::string exe1 = Varied(400 * 1024, 7), exe2 = Rebuilt(exe1, 1), exe3 = Rebuilt(exe2, 2);
    const std::string same = Varied(60 * 1024, 8);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "riga " + std::to_string(i) + " del leggimi di Morva\r\n";
    const Release releases[] = {
        {{{L"Morva2000\\Contab.exe", exe1}, {L"Morva2000\\fisso.dll", same}, {L"leggimi.txt", text},
          {L"Morva2000\\Stampe\\vecchia.rpt", "stampa tolta poi"}},
         1},
        {{{L"Morva2000\\Contab.exe", exe2}, {L"Morva2000\\fisso.dll", same}, {L"leggimi.txt", text + "nuova\r\n"},
          {L"Morva2000\\Stampe\\nuova.rpt", "stampa aggiunta"}},
         2},
        {{{L"Morva2000\\Contab.exe", exe3}, {L"Morva2000\\fisso.dll", same}, {L"leggimi.txt", text + "terza\r\n"},
          {L"Morva2000\\Stampe\\nuova.rpt", "stampa aggiunta"}},
         3},
    };
    const char* keep[] = {"", "", "--keep 1"};
    FtpBehaviour behaviour;
    behaviour.writable = true;
    behaviour.commandLog = logs / L"commands.txt";
    FtpServer server(root.Path(), behaviour);
    std::string history;
    for (int i = 0; i < 3; ++i) {
        const Release& release = releases[i];
        std::string said;
        ASSERT_EQ(RunPublish(server, release.local / kIndex, release.Options(keep[i]), said), 0) << i << "\n" << said;
        EXPECT_EQ(ReadFileBytes(root / kIndex), ReadFileBytes(release.local / kIndex)) << i;
        const Manifest manifest = *ParseManifest(release.manifest);
        for (const ManifestFile& file : manifest.files)
            EXPECT_TRUE(HoldsContent(root.Path(), file.sha256, file.size)) << i << " " << Narrow(file.relative);
        EXPECT_TRUE(HoldsContent(root.Path(), release.Digest(), release.manifest.size())) << i;
        history += HexOf(release.Digest()) + "\r\n";
        EXPECT_EQ(ReadFileBytes(OnServer(root.Path(), kReleaseHistoryName)), history) << i;
    }
    // The old release's files all stay, the removed one's too.
    const Manifest first = *ParseManifest(releases[0].manifest);
    for (const ManifestFile& file : first.files)
        EXPECT_TRUE(HoldsContent(root.Path(), file.sha256, file.size)) << Narrow(file.relative);

    struct Patch {
        const std::string *from, *to;
        bool there;
    };
    const Patch patches[] = {
        {&exe1, &exe2, true},   // the second release keeps the first
        {&exe2, &exe3, true},   // the third keeps the second...
        {&exe1, &exe3, false},  // ...and, with --keep 1, not the first
    };
    for (const Patch& patch : patches) {
        const std::wstring path = OnServer(root.Path(), PatchName(HashBytes(*patch.from), HashBytes(*patch.to)));
        ASSERT_EQ(IsFile(path), patch.there) << Narrow(path);
        if (!patch.there) continue;
        const std::string bytes = ReadFileBytes(path);
        EXPECT_LT(bytes.size(), 4096u) << "a few bytes changed make a small patch";
        EXPECT_EQ(ApplyVcdiff(*patch.from, bytes, patch.to->size()), *patch.to);
    }

    // Again, as after a publish that failed at its very end: only the index
    // goes up again.
    WriteFileBytes(behaviour.commandLog, "");
    std::string said;
    ASSERT_EQ(RunPublish(server, releases[2].local / kIndex, releases[2].Options("--keep 1"), said), 0) << said;
    std::vector<std::string> writes;
    std::istringstream lines(ReadFileBytes(behaviour.commandLog));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("STOR ", 0) == 0 || line.rfind("MKD ", 0) == 0 || line.rfind("DELE ", 0) == 0)
            writes.push_back(line);
    EXPECT_EQ(writes, std::vector<std::string>{"STOR indice.txt.caricamento"}) << said;
    EXPECT_NE(said.find("contents: 0 uploaded, 5 already there; patches: 0 uploaded, 2 already there"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFileBytes(OnServer(root.Path(), kReleaseHistoryName)), history);
}

// A publish whose release tree is not the manifest the index names, or
// that names no tree for it, or a tree for a channel without a manifest, is
// refused before the server is changed at all.
TEST(Publish, AReleaseTreeThatIsNotTheIndexsManifestIsRefusedWithNothingUploaded) {
    struct Case {
        const char* label;
        const char* options;  // after the tree's, when the tree is given
        bool giveTree;
        bool spoilTree;
        const char* said;
    };
    const Case cases[] = {
        {"a file changed after the manifest", "", true, true, "is not the release tree whose manifest the index names"},
        {"no tree", "", false, false, "give its release tree with --tree stabile"},
        {"a tree for a channel without a manifest", "--tree tester .", true, false,
         "--tree tester: the index names no manifest for that channel"},
    };
    for (const Case& c : cases) {
        TempDir root(L"srv");
        MakeTree(root.Path(), {{L"contenuti\\sorvane-rilasci.txt", ""}});
        const std::map<std::wstring, std::string> before = ReadTree(root.Path());
        Release release({{L"Morva2000\\Contab.exe", Varied(10000, 3)}, {L"leggimi.txt", "leggimi"}}, 1);
        if (c.spoilTree) WriteFileBytes(release.tree / L"leggimi.txt", "leggimi!");
        FtpBehaviour behaviour;
        behaviour.writable = true;
        FtpServer server(root.Path(), behaviour);
        std::string said;
        const std::string options = c.giveTree ? release.Options(c.options) : std::string(c.options);
        EXPECT_EQ(RunPublish(server, release.local / kIndex, options, said), 1) << c.label << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.label << "\n" << said;
        EXPECT_EQ(ReadTree(root.Path()), before) << c.label << "\n" << said;
    }
}

// The nightly renewal (a rollout, a suspension, a rotation alike) sends the
// index alone, its release tree long gone: the release it names is looked at
// on the server instead, as an office will need it. Whole, only the index
// goes up; its manifest missing or damaged there, or one of its contents
// missing or larger than an office fetches, and the publish stops with the
// server as it was, telling the vendor to publish the release with its tree.
TEST(Publish, TheIndexAloneGoesUpWhenItsReleaseIsWholeOnTheServer) {
    struct Case {
        const char* label;
        std::function<void(const std::wstring& root, const Release&)> spoil;  // null: the server as published
        const char* said;
    };
    const auto remove = [](const std::wstring& path) { ASSERT_TRUE(DeleteFileW(path.c_str())) << Narrow(path); };
    const std::string program = Varied(20000, 3);
    const Case cases[] = {
        {"the release whole", nullptr, "already on the server (its manifest checked, its 2 contents there), kept"},
        {"its manifest missing",
         [&](const std::wstring& root, const Release& r) { remove(OnServer(root, ContentName(r.Digest()))); },
         "is not on the server: give its release tree with --tree stabile"},
        {"its manifest damaged",
         [](const std::wstring& root, const Release& r) {
             std::string other = r.manifest;
             other[other.size() - 8] = 'X';
             TempDir z(L"z");
             WriteFileBytes(z / L"m", other);
             WriteFileBytes(OnServer(root, ContentName(r.Digest())), DeflateFile(z / L"m"));
         },
         "is damaged on the server: give its release tree with --tree stabile"},
        {"a content missing",
         [&](const std::wstring& root, const Release&) { remove(OnServer(root, ContentName(HashBytes(program)))); },
         "is not whole on the server: 1 of the 2 contents its manifest names are missing or too large, the first "
         "Morva2000\\Contab.exe"},
        {"a content larger than an office fetches",
         [&](const std::wstring& root, const Release&) {
             WriteFileBytes(OnServer(root, ContentName(HashBytes("leggimi"))), Varied(2000, 4));
         },
         "the first leggimi.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root(L"srv"), logs;
        FtpBehaviour behaviour;
        behaviour.writable = true;
        behaviour.commandLog = logs / L"commands.txt";
        FtpServer server(root.Path(), behaviour);
        Release release({{L"Morva2000\\Contab.exe", program}, {L"leggimi.txt", "leggimi"}}, 1);
        std::string said;
        ASSERT_EQ(RunPublish(server, release.local / kIndex, release.Options(), said), 0) << said;
        if (c.spoil) c.spoil(root.Path(), release);
        const std::map<std::wstring, std::string> before = ReadTree(root.Path());
        release.Renew(2);
        WriteFileBytes(behaviour.commandLog, "");

        const int code = RunPublish(server, release.local / kIndex, "", said);

        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        std::vector<std::string> writes;
        std::istringstream lines(ReadFileBytes(behaviour.commandLog));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("STOR ", 0) == 0 || line.rfind("MKD ", 0) == 0 || line.rfind("DELE ", 0) == 0)
                writes.push_back(line);
        if (!c.spoil) {
            EXPECT_EQ(code, 0) << said;
            EXPECT_EQ(writes, std::vector<std::string>{"STOR indice.txt.caricamento"}) << said;
            EXPECT_EQ(ReadFileBytes(root / kIndex), ReadFileBytes(release.local / kIndex));
        } else {
            EXPECT_EQ(code, 1) << said;
            EXPECT_TRUE(writes.empty()) << said;
            EXPECT_EQ(ReadTree(root.Path()), before);
        }
    }
}
