// The vendor's nightly renewal, end to end and weeks long: the release
// machine runs docs/vendor.md's commands as typed there (sorvane-sign.exe
// under Wine, in its release folder) against the loopback FTP server, and an
// office (the real program with the demo root, sorvane-demokey.exe,
// unattended) runs after each. A release goes up with its manifest and its
// tree, and the tree is deleted, as the runbook allows once its publish
// succeeded; then 20 nights, each a renewal (a rollout, a suspension and a
// key rotation among them) published as the index alone. Both programs take
// the test clock (signing/PublicationTime.h), so each night is a day later.
#include <gtest/gtest.h>

#include <regex>

#include <windows.h>

#include "FileSystem.h"
#include "Index.h"
#include "IndexRecords.h"
#include "PackageDownload.h"
#include "PublicationTime.h"
#include "Sha256.h"
#include "e2e/SampleProduct.h"
#include "signing/SigningFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr PublicationTime kDay = 24 * 60 * 60;
const wchar_t kPackageName[] = L"AGGIORNA-2026-07-01.zip";

// The release's whole tree of program files; the office holds kProduct.
const Tree kReleaseTree = {
    {L"Morva2000\\prog.exe", "new prog, longer than before"},
    {L"Morva2000\\lib\\util.dll", "new util"},
    {L"Morva2000\\leggimi.txt", "untouched"},
    {L"Morva2000\\Stampe\\fattura.rpt", "old report"},
    {L"Morva2000\\nuovo\\extra.dll", "brand new"},
};

// The files of a product folder, without the program's records, run files
// and folders.
Tree FilesOf(const Tree& tree) {
    static const std::wregex runFile(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d.*)");
    Tree files;
    for (const auto& [path, content] : tree) {
        const std::wstring top = path.substr(0, path.find(L'\\'));
        if (content != "<dir>" && !std::regex_match(top, runFile) && top.rfind(L"sorvane", 0) != 0)
            files[path] = content;
    }
    return files;
}

Tree FilesAfterTheRelease() {
    Tree tree = FilesOf(AsRead(kProduct));
    for (const auto& entry : kReleaseTree) tree[entry.first] = entry.second;
    return tree;
}

// The release machine's folder (/srv/rilascio in docs/vendor.md): the tool,
// the index key, root 1 and the public halves of the root keys, the
// password of the publishing account.
class ReleaseMachine {
public:
    explicit ReleaseMachine(const FtpServer& server) {
        FileSystem fs;
        fs.CopyFile(TestBinFolder() + L"\\sorvane-sign.exe", folder / L"sorvane-sign.exe");
        fs.CopyFile(FixturePath(L"demo-index-private.key"), folder / L"index-1-private.key");
        fs.CopyFile(FixturePath(L"demo-root-1.txt"), folder / L"sorvane-root-1.txt");
        fs.CreateFolder(folder / L"keys");
        for (const wchar_t* key : {L"1-private", L"1-public", L"2-private", L"2-public"})
            fs.CopyFile(FixturePath(L"demo-root-key-" + std::wstring(key) + L".key"),
                        folder / (L"keys\\root-key-" + std::wstring(key) + L".key"));
        WriteFileBytes(folder / L"ftp-publish.pass", "Pramo7ek2031\n");
        publish = "wine sorvane-sign.exe publish " + Narrow(server.Host()) +
                  " sorvane-index.txt --user aggiornamorva --password-file ftp-publish.pass";
        const FtpTlsSettings tls = CompiledFtpTls();
        if (!tls.required) publish += " --plain";
        for (const auto& pin : tls.serverKeyPins) publish += " --pin " + HexOf(pin);
    }

    // A command line of the runbook, typed in the release folder on that
    // night: its exit code; what it printed in `said`.
    int Run(const std::string& line, int night) {
        const std::string output = UnixPath(folder / L"console.txt");
        const int code = RunLinuxCommand("cd '" + UnixPath(folder.Path()) + "' && export " +
                                             Narrow(kTestClockVariable) + "=" + std::to_string(night * kDay) +
                                             " && (" + line + ") > '" + output + "' 2>&1",
                                         120000);
        said = ReadFileBytes(folder / L"console.txt");
        return code;
    }

    TempDir folder{L"rilascio"};
    std::string publish;  // "wine sorvane-sign.exe publish <host> sorvane-index.txt <account, pins>"
    std::string said;
};

// An office whose product folder holds kProduct, the program beside it.
struct Office {
    Office() {
        MakeTree(product.Path(), kProduct);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-demokey.exe", app / L"sorvane.exe");
        PlaceArchiver(app.Path());
    }

    // The nightly run, unattended, its clock `night` days ahead. The logs of
    // earlier runs that ended before they had a stamp go first, so Log()
    // finds this run's.
    DWORD Run(int night) {
        for (const auto& entry : ReadTree(app.Path()))
            if (entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == L".log")
                FileSystem().DeleteFile(app / entry.first);
        SetEnvironmentVariableW(kTestClockVariable, std::to_wstring(night * kDay).c_str());
        const DWORD code = RunProgram(app.Path(), L"/silent \"/folder:" + product.Path() + L"\"");
        SetEnvironmentVariableW(kTestClockVariable, nullptr);
        return code;
    }
    // The last run's log: the program's for a run that ended before it had
    // a stamp (a release installed already, an index refused), else the
    // product's newest.
    std::string Log() const {
        const RunLogFile inApp = NewestLogIn(app.Path());
        return inApp.name.empty() ? NewestLogIn(product.Path()).text : inApp.text;
    }
    Tree Files() const { return FilesOf(ReadTree(product.Path())); }

    TempDir app{L"ufficio"}, product{L"prodotto"};
};

// What the vendor does on a night, after which the office runs.
struct Night {
    const char* what;
    std::vector<std::string> commands;  // runbook lines; the publish follows them
    const char* officeSays;             // null: only exit 0, the product kept
};

}  // namespace

TEST(IndexRenewal, TwentyNightsAndARotationWithoutTheReleaseTreeKeepOfficesUpToDate) {
    TempDir serverRoot(L"ftp");
    FtpBehaviour behaviour;
    behaviour.port = CompiledFtpPort();
    behaviour.writable = true;
    FtpServer server(serverRoot.Path(), behaviour);
    ReleaseMachine vendor(server);
    Office office;

    // Night 0: the release with its manifest, as "A release" gives it; the
    // tree goes once its publish succeeded.
    MakeTree(vendor.folder / L"full-tree", kReleaseTree);
    ASSERT_EQ(ZipFolder(vendor.folder / L"full-tree", vendor.folder / kPackageName), 0u);
    for (const std::string& line :
         {std::string("wine sorvane-sign.exe manifest full-tree manifest-2026-07-01.txt"),
          std::string("wine sorvane-sign.exe index-sign index-1-private.key sorvane-root-1.txt sorvane-index.txt 14 "
                      "--package stabile AGGIORNA-2026-07-01.zip --manifest stabile manifest-2026-07-01.txt"),
          vendor.publish + " --tree stabile full-tree"})
        ASSERT_EQ(vendor.Run(line, 0), 0) << line << "\n" << vendor.said;
    DeleteTreeIfAny(vendor.folder / L"full-tree");
    ASSERT_EQ(office.Run(0), 0u) << office.Log();
    ASSERT_EQ(office.Files(), FilesAfterTheRelease()) << office.Log();

    const std::string renew = "wine sorvane-sign.exe index-renew index-1-private.key sorvane-root-1.txt sorvane-index.txt 14";
    const std::string renew2 = "wine sorvane-sign.exe index-renew index-2-private.key sorvane-root-2.txt sorvane-index.txt 14";
    const std::string sign = "wine sorvane-sign.exe index-sign index-1-private.key sorvane-root-1.txt sorvane-index.txt 14 "
                             "--previous sorvane-index.txt ";
    const char* upToDate = "gi\xC3\xA0 aggiornato";
    std::vector<Night> nights;
    for (int n = 1; n <= 20; ++n) nights.push_back({"the renewal", {n <= 11 ? renew : renew2}, upToDate});
    nights[3] = {"a rollout to half the offices", {sign + "--rollout stabile 5000"}, nullptr};
    nights[4] = {"the rollout to all", {sign + "--rollout stabile 10000"}, upToDate};
    nights[6] = {"an emergency stop", {sign + "--suspend stabile"}, "sospeso"};
    nights[7] = {"the release again", {sign + "--resume stabile"}, upToDate};
    // "A key rotation", its commands as typed there (keys 1 and 2 sign for both roots).
    nights[11] = {"a key rotation",
                  {"mkdir keys-new && wine sorvane-sign.exe root-keys keys-new 1",
                   "mv keys-new/root-key-1-private.key keys/root-key-4-private.key",
                   "mv keys-new/root-key-1-public.key keys/root-key-4-public.key && rmdir keys-new",
                   "wine sorvane-sign.exe index-keygen index-2-private.key index-2-public.key",
                   "wine sorvane-sign.exe root-new sorvane-root-2.txt 2 2 keys/root-key-1-public.key "
                   "keys/root-key-2-public.key keys/root-key-4-public.key --index index-2-public.key",
                   "wine sorvane-sign.exe root-sign keys/root-key-1-private.key sorvane-root-2.txt sorvane-root-1.txt",
                   "wine sorvane-sign.exe root-sign keys/root-key-2-private.key sorvane-root-2.txt sorvane-root-1.txt",
                   "wine sorvane-sign.exe index-sign index-2-private.key sorvane-root-2.txt sorvane-index.txt 14 "
                   "--previous sorvane-index.txt",
                   vendor.publish + " sorvane-root-2.txt=sorvane-root-2.txt"},
                  upToDate};
    for (int n = 1; n <= 20; ++n) {
        const Night& night = nights[n - 1];
        SCOPED_TRACE("night " + std::to_string(n) + ": " + night.what);
        std::vector<std::string> commands = night.commands;
        if (commands.back().rfind(vendor.publish, 0) != 0) commands.push_back(vendor.publish);
        for (const std::string& line : commands) ASSERT_EQ(vendor.Run(line, n), 0) << line << "\n" << vendor.said;
        EXPECT_NE(vendor.said.find("channel stabile: release"), std::string::npos) << vendor.said;
        EXPECT_NE(vendor.said.find("already on the server (its manifest checked, its 5 contents there)"),
                  std::string::npos)
            << vendor.said;

        EXPECT_EQ(office.Run(n), 0u) << office.Log();
        if (night.officeSays) {
            EXPECT_NE(office.Log().find(night.officeSays), std::string::npos) << office.Log();
        }
        EXPECT_EQ(office.Files(), FilesAfterTheRelease());
        const SeenVersions seen = ReadSeenVersions(office.product.Path());
        ASSERT_TRUE(seen.index);
        EXPECT_EQ(seen.index->version, static_cast<std::uint64_t>(n + 1)) << office.Log();
        EXPECT_EQ(seen.root, n >= 12 ? 2u : 1u);
    }

    // A new office: the index renewed last installs the release from its
    // manifest on night 20; 15 nights later, had the renewals stopped, it
    // would be refused, as each night's would have been without the next.
    Office newcomer;
    EXPECT_EQ(newcomer.Run(20 + 15), 5u) << newcomer.Log();
    EXPECT_NE(newcomer.Log().find("scaduto"), std::string::npos) << newcomer.Log();
    EXPECT_EQ(newcomer.Files(), FilesOf(AsRead(kProduct)));
    EXPECT_EQ(newcomer.Run(20), 0u) << newcomer.Log();
    EXPECT_NE(newcomer.Log().find("esito: aggiornato"), std::string::npos) << newcomer.Log();
    EXPECT_EQ(newcomer.Files(), FilesAfterTheRelease()) << newcomer.Log();
    EXPECT_EQ(ReadSeenVersions(newcomer.product.Path()).root, 2u);
}
