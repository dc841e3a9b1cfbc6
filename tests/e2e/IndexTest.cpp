// A server that cannot be trusted, end to end: the real program built with
// the demo root (sorvane-demokey.exe) updates a product from the loopback FTP
// server over TLS, unattended, while the server withholds, replays, forges
// or swaps what the vendor published. Every refusal leaves the product as it
// was, says why in the log and ends with its own exit code; every release
// the vendor stopped or has not yet rolled out to this office is "nothing to
// install today". Last, offices updating in a loop while the vendor
// publishes the next release: each run installs one release whole.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include <windows.h>

#include "Error.h"
#include "FileSystem.h"
#include "FtpClient.h"
#include "Index.h"
#include "IndexRecords.h"
#include "KeyFiles.h"
#include "LastInstalled.h"
#include "PackageDownload.h"
#include "ProductRecords.h"
#include "PublicationTime.h"
#include "Publish.h"
#include "Roots.h"
#include "Sha256.h"
#include "TextFile.h"
#include "e2e/SampleProduct.h"
#include "signing/SigningFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::wregex kRunFile(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d.*)");
const std::wregex kArchive(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)");
const wchar_t kRelease[] = L"AGGIORNA-2026-12-01.zip";
constexpr PublicationTime kDay = 24 * 60 * 60;

// The product without the program's own records and runs' files beside it.
Tree ProductOf(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();) {
        const std::wstring top = it->first.substr(0, it->first.find(L'\\'));
        const bool own = std::regex_match(top, kRunFile) || top == kSeenVersionsFileName ||
                         top == kLastInstalledFileName || top == kProductIdentityFileName ||
                         top == kChannelFileName;
        it = own ? tree.erase(it) : std::next(it);
    }
    return tree;
}

std::size_t ArchiveCount(const std::wstring& folder) {
    std::size_t count = 0;
    for (const auto& entry : ReadTree(folder)) count += std::regex_match(entry.first, kArchive) ? 1 : 0;
    return count;
}


PrivateKey DemoKey(const std::wstring& name) { return ReadPrivateKeyFile(FixturePath(name)); }

// The vendor's keys after a rotation: root 2 keeps no key of root 1's and
// names a new index key.
struct RotatedKeys {
    PrivateKey root[3] = {GenerateKeyPair(), GenerateKeyPair(), GenerateKeyPair()};
    PrivateKey index = GenerateKeyPair();
};

// Root 2, signed by `oldSigners` keys of the demo root and two of its own.
std::string RotatedRoot(const RotatedKeys& keys, int oldSigners) {
    Root root;
    root.product = kProductName;
    root.version = 2;
    root.threshold = 2;
    for (const PrivateKey& key : keys.root) root.rootKeys.push_back(key.Public());
    root.indexKeys.push_back(keys.index.Public());
    for (int i = 1; i <= oldSigners; ++i)
        AddRootSignature(root, DemoKey(L"demo-root-key-" + std::to_wstring(i) + L"-private.key"));
    AddRootSignature(root, keys.root[0]);
    AddRootSignature(root, keys.root[1]);
    return FormatRoot(root);
}

class HostileServer : public ::testing::Test {
public:  // the table of attacks below works on the fixture
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        MakeTree(packageTree.Path(), kPackage);
        ASSERT_EQ(ZipFolder(packageTree.Path(), serverRoot / kRelease), 0u);
        package = ReadFileBytes(serverRoot / kRelease);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
        published = CurrentPublicationTime() - kDay;
    }

    // The vendor's index of the release on "stabile", as published: version
    // 1, issued a minute ago, two weeks to run. Rows change what they need.
    Index CurrentIndex() const {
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
        entry.published = published;
        index.channels.push_back(entry);
        return index;
    }
    std::string Signed(Index index, const PrivateKey& key) const { return SignIndex(index, key); }
    std::string Signed(Index index) const { return Signed(std::move(index), DemoKey(L"demo-index-private.key")); }
    void ServeIndex(const std::string& bytes) { WriteFileBytes(serverRoot / kIndexFileName, bytes); }

    DWORD RunSilently(const std::wstring& arguments = L"/silent") { return RunProgram(appDir.Path(), arguments); }
    std::string Log() const {
        const std::string product = NewestLogIn(q).text, program = NewestLogIn(appDir.Path()).text;
        return product.empty() ? program : program.empty() ? product : product + "\n---\n" + program;
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::string package;
    PublicationTime published = 0;
    std::unique_ptr<FtpServer> server;
};

// Each row arranges the server (and what the product folder saw before) and
// says what the run must end with. "Nothing" rows leave the product as it
// was, with no archive, and the index seen as it was.
struct Row {
    const char* name;
    std::function<void(HostileServer&)> arrange;
    DWORD exitCode;
    const char* logSays;
    bool installs;
};

// A product as one of the releases leaves it, in a word.
std::string ReleaseOf(const Tree& product);

}  // namespace

namespace {

// The index with the tester channel's release beside stabile's, suspended.
void ServeTesterBesideASuspendedStabile(HostileServer& t) {
    Index index = t.CurrentIndex();
    ChannelEntry tester = index.channels[0];
    tester.channel = "tester";
    index.channels[0].suspended = true;
    index.channels.push_back(tester);
    t.ServeIndex(t.Signed(index));
}

}  // namespace

TEST_F(HostileServer, EachAttackEndsSoundlyAndLeavesTheProductWhole) {
    const Row rows[] = {
        {"the vendor's release, for reference",
         [](HostileServer& t) { t.ServeIndex(t.Signed(t.CurrentIndex())); }, 0, "esito: aggiornato", true},
        {"an arbitrary package under the indexed name",
         [](HostileServer& t) {
             t.ServeIndex(t.Signed(t.CurrentIndex()));
             std::string other = t.package;
             other[other.size() / 2] = static_cast<char>(~other[other.size() / 2]);
             WriteFileBytes(t.serverRoot / kRelease, other);
         },
         1, "non \xC3\xA8 quello indicato nell'indice", false},
        {"a package longer than the index says",
         [](HostileServer& t) {
             t.ServeIndex(t.Signed(t.CurrentIndex()));
             WriteFileBytes(t.serverRoot / kRelease, t.package + std::string(4096, 'x'));
         },
         1, "motivo: Dimensione annunciata", false},
        {"a package older than the one installed last",
         [](HostileServer& t) {
             t.ServeIndex(t.Signed(t.CurrentIndex()));
             WriteLastInstalled(t.q, t.published + kDay);
         },
         1, "", false},
        {"no index on the server (a withheld release)", [](HostileServer&) {}, 5, "sorvane-index.txt", false},
        {"an index older than the one this folder saw",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.version = 7;
             RaiseSeenIndex(t.q, {8, index.issued, Sha256{}});
             t.ServeIndex(t.Signed(index));
         },
         5, "", false},
        {"the index this folder saw, replayed with other content",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.version = 8;
             RaiseSeenIndex(t.q, {8, index.issued, HashBytes("the one it saw")});
             t.ServeIndex(t.Signed(index));
         },
         5, "", false},
        {"an expired index (two days past, beyond the day of slack)",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.issued -= 16 * kDay;
             index.expires = index.issued + 14 * kDay;
             t.ServeIndex(t.Signed(index));
         },
         5, "", false},
        {"an index expired twelve hours ago: within the slack for clocks",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.issued -= 15 * kDay;
             index.expires = CurrentPublicationTime() - kDay / 2;
             t.ServeIndex(t.Signed(index));
         },
         0, "esito: aggiornato", true},
        {"an index signed three days ahead of this computer's clock",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.issued += 3 * kDay;
             index.expires += 3 * kDay;
             t.ServeIndex(t.Signed(index));
         },
         5, "", false},
        {"the index of another product",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.product = "Vela";
             t.ServeIndex(t.Signed(index));
         },
         5, "", false},
        {"an index larger than its bound",
         [](HostileServer& t) {
             std::string index = t.Signed(t.CurrentIndex());
             index.insert(0, kMaxIndexBytes, '#');
             t.ServeIndex(index);
         },
         5, "", false},
        {"an index signed by a key the root does not name",
         [](HostileServer& t) { t.ServeIndex(t.Signed(t.CurrentIndex(), GenerateKeyPair())); }, 5, "", false},
        {"a new root signed by one key of the old root, naming the thief's index key",
         [](HostileServer& t) {
             RotatedKeys keys;
             WriteFileBytes(t.serverRoot / RootFileName(2), RotatedRoot(keys, 1));
             t.ServeIndex(t.Signed(t.CurrentIndex(), keys.index));
         },
         5, "", false},
        {"a package typed in the box that is not the channel's",
         [](HostileServer& t) {
             t.ServeIndex(t.Signed(t.CurrentIndex()));
             FileSystem().CopyFile(t.serverRoot / kRelease, t.serverRoot / L"VECCHIO.zip");
         },
         5, "", false},
        {"a product on a channel the index does not carry",
         [](HostileServer& t) {
             t.ServeIndex(t.Signed(t.CurrentIndex()));
             WriteFileBytes(t.q + kChannelFileName, "tester\r\n");
         },
         5, "", false},
        {"the tester channel's release, while stabile's is suspended",
         [](HostileServer& t) {
             ServeTesterBesideASuspendedStabile(t);
             WriteFileBytes(t.q + kChannelFileName, "tester\r\n");
         },
         0, "esito: aggiornato", true},
        {"the tester channel named by hand: a byte order mark, capitals, a blank, CRLF",
         [](HostileServer& t) {
             ServeTesterBesideASuspendedStabile(t);
             WriteFileBytes(t.q + kChannelFileName, "\xEF\xBB\xBFTester \r\n");
         },
         0, "canale tester", true},
        {"a suspended release",
         [](HostileServer& t) {
             Index index = t.CurrentIndex();
             index.channels[0].suspended = true;
             t.ServeIndex(t.Signed(index));
         },
         0, "nulla da installare oggi: aggiornamento AGGIORNA-2026-12-01.zip sospeso", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh office and server for each row.
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        DeleteTreeIfAny(appDir / L"~Temp");
        for (const auto& entry : ReadTree(serverRoot.Path()))
            if (entry.first.find(L'\\') == std::wstring::npos) DeleteFileW((serverRoot / entry.first).c_str());
        WriteFileBytes(serverRoot / kRelease, package);
        row.arrange(*this);
        const SeenVersions seenBefore = ReadSeenVersions(q);
        const bool typed = std::string(row.name).find("typed") != std::string::npos;

        const DWORD code = RunSilently(typed ? L"/silent /package:VECCHIO" : L"/silent");

        const std::string log = Log();
        EXPECT_EQ(code, row.exitCode) << log;
        EXPECT_NE(log.find(row.logSays), std::string::npos) << log;
        if (row.installs) {
            EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
            EXPECT_EQ(ArchiveCount(q), 1u);
        } else {
            EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
            EXPECT_EQ(ArchiveCount(q), 0u);
            // A refused index raises nothing; the name typed is refused
            // against an index that was taken.
            if (code == 5 && std::string(row.name).find("typed") == std::string::npos) {
                const SeenVersions seen = ReadSeenVersions(q);
                EXPECT_EQ(seen.index.has_value(), seenBefore.index.has_value());
                if (seen.index && seenBefore.index) {
                    EXPECT_EQ(seen.index->version, seenBefore.index->version);
                }
            }
        }
    }
}

// The office whose identity falls just outside the rollout's fraction is
// told its turn has not come; one basis point more and it installs.
TEST_F(HostileServer, TheRolloutTakesTheOfficeAtItsOwnTurn) {
    const std::wstring identity = EnsureProductIdentity(q);
    int turn = 1;
    while (turn < kFullRollout && !IsInRollout(identity, HashBytes(package), turn)) ++turn;
    ASSERT_LT(turn, kFullRollout);

    Index index = CurrentIndex();
    index.channels[0].rollout = turn - 1;
    ServeIndex(Signed(index));
    EXPECT_EQ(RunSilently(), 0u) << Log();
    EXPECT_NE(Log().find("turno di questa cartella non ancora arrivato"), std::string::npos) << Log();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    EXPECT_EQ(ArchiveCount(q), 0u);

    index.version = 2;
    index.channels[0].rollout = turn;
    ServeIndex(Signed(index));
    Sleep(1100);
    EXPECT_EQ(RunSilently(), 0u) << Log();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
}

// The vendor's index key is stolen, and the thief's index (the vendor's own
// release, at a version near the largest) has already made offices record
// that version. The vendor publishes root 2, signed by two keys of root 1
// and two of its own, naming a new index key: the office takes the vendor's
// new index at its modest version, and from then on neither the thief's
// index (under the old key) nor a server that hides root 2 again gets
// anything installed.
TEST_F(HostileServer, ARotatedRootRetiresAStolenIndexKey) {
    Index fastForward = CurrentIndex();
    fastForward.version = kMaxIndexVersion;
    ServeIndex(Signed(fastForward));
    EXPECT_EQ(RunSilently(), 0u) << Log();
    EXPECT_EQ(ReadSeenVersions(q).index->version, kMaxIndexVersion);

    RotatedKeys keys;
    WriteFileBytes(serverRoot / RootFileName(2), RotatedRoot(keys, 2));
    Index vendors = CurrentIndex();
    vendors.version = 2;
    ServeIndex(Signed(vendors, keys.index));
    Sleep(1100);
    EXPECT_EQ(RunSilently(), 0u) << Log();
    EXPECT_NE(Log().find("gi\xC3\xA0 aggiornato"), std::string::npos) << Log();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_EQ(ReadSeenVersions(q).root, 2u);
    EXPECT_EQ(ReadSeenVersions(q).index->version, 2u);
    const Tree installed = ReadTree(q);

    // The thief's index: a higher version, another package, the old key.
    WriteFileBytes(serverRoot / L"AGGIORNA-falso.zip", package + "x");
    Index forged = CurrentIndex();
    forged.version = 3;
    forged.channels[0].package = L"AGGIORNA-falso.zip";
    forged.channels[0].length += 1;
    forged.channels[0].sha256 = HashBytes(package + "x");
    forged.channels[0].published += 60;
    ServeIndex(Signed(forged));
    for (const bool hideRoot2 : {false, true}) {
        SCOPED_TRACE(hideRoot2 ? "root 2 hidden" : "root 2 on the server");
        if (hideRoot2) DeleteFileW((serverRoot / RootFileName(2)).c_str());
        Sleep(1100);
        EXPECT_EQ(RunSilently(), 5u) << Log();
        EXPECT_EQ(ReadTree(q), installed);
        EXPECT_NE(Log().find("radice"), std::string::npos) << Log();
        EXPECT_EQ(ReadSeenVersions(q).root, 2u);
    }
}

// A server that announces the package's length and then keeps sending: the
// download stops at the indexed length with its error, and nothing past that
// length reaches the disk.
TEST_F(HostileServer, EndlessDataIsCutAtTheIndexedLength) {
    server.reset();
    FtpBehaviour behaviour;
    behaviour.port = CompiledFtpPort();
    behaviour.growAfterBytes = static_cast<long long>(package.size());
    server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    ServeIndex(Signed(CurrentIndex()));
    EXPECT_EQ(RunSilently(), 1u) << Log();
    EXPECT_NE(Log().find("il server invia pi\xC3\xB9 dati del previsto"), std::string::npos) << Log();
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    if (IsFolder(appDir / L"~Temp")) {
        for (const auto& entry : ReadTree(appDir / L"~Temp")) {
            EXPECT_LE(entry.second.size(), package.size()) << Narrow(entry.first);
        }
    }
}

namespace {

// The next release: a new program and a large library, so that its upload
// at the publish's pace takes several seconds.
Tree NextRelease() {
    Tree tree = kPackage;
    tree[L"Morva2000\\prog.exe"] = "the next prog";
    tree[L"Morva2000\\grande.dll"] = Varied(4 * 1024 * 1024, 7);
    return tree;
}

Tree ProductAfterNext() {
    Tree tree = ProductAfter();
    for (const auto& entry : AsRead(NextRelease())) tree[entry.first] = entry.second;
    return tree;
}

std::string ReleaseOf(const Tree& product) {
    const Tree mine = ProductOf(product);
    if (mine == ProductBefore()) return "before";
    if (mine == ProductAfter()) return "release 1";
    if (mine == ProductAfterNext()) return "release 2";
    return "neither release";
}

}  // namespace

// Two offices update in a loop while the vendor publishes the next release
// at a slow line's pace: every run ends 0 ("già aggiornato" or updated), and
// each product is always one release whole, the next one in the end.
TEST_F(HostileServer, APublishWhileOfficesUpdateShowsThemOneReleaseOrTheNext) {
    server.reset();
    FtpBehaviour behaviour;
    behaviour.port = CompiledFtpPort();
    behaviour.writable = true;
    behaviour.uploadBytesPerSecond = 512 * 1024;
    server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    ServeIndex(Signed(CurrentIndex()));

    TempDir nextTree{L"prossimo"}, local{L"locale"}, scratch{L"verifica"};
    MakeTree(nextTree.Path(), NextRelease());
    const std::wstring nextName = L"AGGIORNA-2026-12-13.zip";
    ASSERT_EQ(ZipFolder(nextTree.Path(), local / nextName), 0u);
    Index next = CurrentIndex();
    next.version = 2;
    next.channels[0].package = nextName;
    const std::string nextPackage = ReadFileBytes(local / nextName);
    next.channels[0].length = static_cast<std::int64_t>(nextPackage.size());
    next.channels[0].sha256 = HashBytes(nextPackage);
    next.channels[0].published = CurrentPublicationTime();
    WriteFileBytes(local / kIndexFileName, Signed(next));

    struct Office {
        TempDir app{L"ufficio"}, product{L"prodotto"};
        std::vector<std::string> failures;
        int runs = 0;
    };
    Office offices[2];
    for (Office& office : offices) {
        MakeTree(office.product.Path(), kProduct);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", office.app / L"sorvane.exe");
        PlaceArchiver(office.app.Path());
        ASSERT_EQ(RunProgram(office.app.Path(), L"/silent \"/folder:" + office.product.Path() + L"\""), 0u);
        ASSERT_EQ(ReleaseOf(ReadTree(office.product.Path())), "release 1");
    }

    std::atomic<bool> publishing{true};
    auto work = [&](Office& office) {
        for (bool last = false; !last;) {
            last = !publishing;
            const DWORD code = RunProgram(office.app.Path(), L"/silent \"/folder:" + office.product.Path() + L"\"");
            ++office.runs;
            const std::string now = ReleaseOf(ReadTree(office.product.Path()));
            if (code != 0)
                office.failures.push_back("exit " + std::to_string(code) + ": " +
                                          NewestLogIn(office.product.Path()).text + NewestLogIn(office.app.Path()).text);
            if (now != "release 1" && now != "release 2")
                office.failures.push_back(now + " after run " + std::to_string(office.runs));
        }
    };
    std::thread first(work, std::ref(offices[0]));
    std::thread second(work, std::ref(offices[1]));
    std::string publishFailure;
    std::vector<std::wstring> said;
    try {
        FtpComponent ftp;
        ftp.Host = server->Host();
        ftp.UserName = L"aggiornamorva";
        ftp.Password = L"Pramo7ek2031";
        ftp.Tls = CompiledFtpTls();
        ftp.ReceiveTimeout = 60000;  // the server answers a paced upload once it has it all
        ftp.Connect();
        ftp.ChangeDirectory(L"\\");
        PublishPlan plan;
        plan.files = {DescribeLocalFile(local / nextName, nextName)};
        plan.index = DescribeLocalFile(local / kIndexFileName, kIndexFileName);
        Publish(ftp, plan, scratch.Path(), [&](const std::wstring& line) { said.push_back(line); });
    } catch (const RuntimeError& e) {
        publishFailure = Narrow(e.Text());
    }
    publishing = false;
    first.join();
    second.join();

    EXPECT_EQ(publishFailure, "");
    for (Office& office : offices) {
        std::string failures;
        for (const std::string& f : office.failures) failures += f + "\n";
        EXPECT_TRUE(office.failures.empty()) << failures;
        EXPECT_GE(office.runs, 2);
        EXPECT_EQ(ReleaseOf(ReadTree(office.product.Path())), "release 2");
        EXPECT_EQ(ArchiveCount(office.product.Path()), 2u);
    }
}

// The records of what this folder installed deleted after release 2 (an
// older copy put back would do the same), then a server that serves the
// vendor's index of release 1 again: the lists beside the archives still
// show release 2, so the missing records are damaged, not a first run.
// Nothing is installed, exit 5, and the log says why; so too with lists of
// an older program, which show only the release's publication. The
// vendor's current index then installs release 2 again and the records
// come back.
TEST_F(HostileServer, DeletedRecordsDoNotLetAnOlderReleaseIn) {
    const std::string index1 = Signed(CurrentIndex());
    ServeIndex(index1);
    ASSERT_EQ(RunSilently(), 0u) << Log();
    ASSERT_EQ(ReleaseOf(ReadTree(q)), "release 1");

    TempDir nextTree{L"prossimo"};
    MakeTree(nextTree.Path(), NextRelease());
    const std::wstring nextName = L"AGGIORNA-2026-12-13.zip";
    ASSERT_EQ(ZipFolder(nextTree.Path(), serverRoot / nextName), 0u);
    Index next = CurrentIndex();
    next.version = 2;
    next.channels[0].package = nextName;
    const std::string nextPackage = ReadFileBytes(serverRoot / nextName);
    next.channels[0].length = static_cast<std::int64_t>(nextPackage.size());
    next.channels[0].sha256 = HashBytes(nextPackage);
    next.channels[0].published = CurrentPublicationTime() - 60;
    const std::string index2 = Signed(next);
    ServeIndex(index2);
    Sleep(1100);
    ASSERT_EQ(RunSilently(), 0u) << Log();
    ASSERT_EQ(ReleaseOf(ReadTree(q)), "release 2");
    ASSERT_EQ(ArchiveCount(q), 2u);

    // Lists of an older program: no versions seen, their first line 3.
    const auto olderLists = [&] {
        for (const auto& entry : ReadTree(q)) {
            if (entry.first.size() < 4 || entry.first.substr(entry.first.size() - 4) != L".txt" ||
                !std::regex_match(entry.first, kRunFile))
                continue;
            std::string text;
            for (const std::string& line : SplitLines(entry.second))
                if (line.rfind("root ", 0) != 0 && line.rfind("index ", 0) != 0)
                    text += (line == "sorvane list 4" ? std::string("sorvane list 3") : line) + "\r\n";
            WriteFileBytes(q + entry.first, text);
        }
    };
    const struct {
        const char* name;
        std::function<void()> lists;
        const char* logSays;
    } rows[] = {
        {"the lists show the index and the release", [] {}, "l'indice degli aggiornamenti versione 2"},
        {"the lists of an older program show the release", olderLists, "installato l'aggiornamento pubblicato il"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.lists();
        for (const wchar_t* record : {kSeenVersionsFileName, kLastInstalledFileName}) {
            if (IsFile(q + record)) {
                EXPECT_TRUE(DeleteFileW((q + record).c_str()));
            }
        }
        ServeIndex(index1);
        const Tree installed = ReadTree(q);
        Sleep(1100);
        EXPECT_EQ(RunSilently(), 5u) << Log();
        EXPECT_EQ(ReadTree(q), installed);
        EXPECT_NE(Log().find("mancano o sono danneggiate"), std::string::npos) << Log();
        EXPECT_NE(Log().find(row.logSays), std::string::npos) << Log();
    }

    ServeIndex(index2);
    Sleep(1100);
    EXPECT_EQ(RunSilently(), 0u) << Log();
    EXPECT_EQ(ReleaseOf(ReadTree(q)), "release 2");
    EXPECT_TRUE(IsFile(q + kSeenVersionsFileName));
    EXPECT_TRUE(IsFile(q + kLastInstalledFileName));
}
