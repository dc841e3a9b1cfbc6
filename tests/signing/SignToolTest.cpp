#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "Error.h"
#include "Index.h"
#include "KeyFiles.h"
#include "Manifest.h"
#include "Roots.h"
#include "Process.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs sorvane-sign.exe as the vendor would and returns its exit code.
DWORD RunSignTool(const std::wstring& arguments) {
    return RunProcessAndWait(L"\"" + TestBinFolder() + L"\\sorvane-sign.exe\" " + arguments, SW_HIDE);
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Runs sorvane-sign.exe from a shell, as the vendor does at a console, and
// returns what it printed (its exit code in `exitCode`); given `errors`,
// what it printed on standard error goes there instead.
std::string RunSignToolAtConsole(const std::wstring& arguments, int& exitCode, std::string* errors = nullptr) {
    TempDir dir(L"console");
    const std::wstring output = dir / L"output.txt", errorOutput = dir / L"errors.txt";
    exitCode = RunLinuxCommand("wine '" + UnixPath(TestBinFolder() + L"\\sorvane-sign.exe") + "' " +
                               Narrow(arguments) + " > '" + UnixPath(output) + "' 2>" +
                               (errors ? "'" + UnixPath(errorOutput) + "'" : std::string("&1")));
    if (errors) *errors = IsFile(errorOutput) ? ReadFileBytes(errorOutput) : std::string();
    return IsFile(output) ? ReadFileBytes(output) : std::string();
}

}  // namespace

// A key pair, never written over an existing key: the root names the public
// half, so a private key lost is a root to be made anew.
TEST(SigningTool, IndexKeygenMakesOnePairAndNeverOverwritesAKey) {
    TempDir dir(L"tool");
    const std::wstring privateKey = dir / L"index-private.key", publicKey = dir / L"index-public.key";
    ASSERT_EQ(RunSignTool(L"index-keygen " + Quoted(privateKey) + L" " + Quoted(publicKey)), 0u);
    EXPECT_EQ(ReadPrivateKeyFile(privateKey).Public(), ReadPublicKeyFile(publicKey));

    const std::string keyBefore = ReadFileBytes(privateKey);
    EXPECT_EQ(RunSignTool(L"index-keygen " + Quoted(privateKey) + L" " + Quoted(dir / L"other.key")), 1u);
    EXPECT_EQ(ReadFileBytes(privateKey), keyBefore);
    EXPECT_FALSE(IsFile(dir / L"other.key"));
}

TEST(SigningTool, WrongArgumentsAndUnusableKeysFailWithoutAnIndex) {
    TempDir dir(L"tool");
    const std::wstring package = dir / L"Aggiorna.zip", index = dir / L"index.txt";
    WriteFileBytes(package, PackageBytes(1000, 10));
    WriteFileBytes(dir / L"damaged.key", "sorvane-package-private-key-v1 ecdsa-p256\n1234\n");
    WriteFileBytes(dir / L"public.key", FormatPublicKey(GenerateKeyPair().Public()));
    const std::wstring indexKey = Quoted(FixturePath(L"demo-index-private.key"));
    const std::wstring root = Quoted(FixturePath(L"demo-root-1.txt"));
    // What follows the key: the root, the index file, the days and a package.
    const std::wstring rest = L" " + root + L" " + Quoted(index) + L" 14 --package stabile ";
    struct Case {
        std::wstring arguments;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"", 2},
        {L"index-keygen " + Quoted(dir / L"only-one.key"), 2},
        {L"index-sign " + indexKey + L" " + root + L" " + Quoted(index), 2},
        // The per-package signature is gone: its verbs are unknown.
        {L"keygen " + Quoted(dir / L"a.key") + L" " + Quoted(dir / L"b.key"), 2},
        {L"sign " + indexKey + L" " + Quoted(package), 2},
        {L"index-sign " + Quoted(dir / L"missing.key") + rest + Quoted(package), 1},
        {L"index-sign " + Quoted(dir / L"damaged.key") + rest + Quoted(package), 1},
        {L"index-sign " + Quoted(dir / L"public.key") + rest + Quoted(package), 1},
        {L"index-sign " + indexKey + rest + Quoted(dir / L"missing.zip"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunSignTool(c.arguments), c.exitCode) << Narrow(c.arguments);
        EXPECT_FALSE(IsFile(index)) << Narrow(c.arguments);
    }
    for (const wchar_t* name : {L"only-one.key", L"a.key", L"b.key"}) EXPECT_FALSE(IsFile(dir / name));
}

// A package whose top lacks "Morva2000" (zipped one folder too high) goes
// into the index, and the vendor is warned on the console: every customer's
// program would refuse it. So does a new release without its manifest,
// warned on standard error: no office could check the files it installs.
// Packages of the right shape, a file the product holds at their top among
// them, with their manifest, go in without a word more.
TEST(SigningTool, WarnsOfAPackageWithoutMorva2000AtItsTopOrWithoutAManifest) {
    const struct {
        const char* name;
        std::map<std::wstring, std::string> tree;
        bool manifest;
        const char* warning;          // on standard output; null: none
        const char* errorWarning;     // on standard error; null: none
    } cases[] = {
        {"Morva2000 at the top", {{L"Morva2000\\Contab.exe", "new"}, {L"Leggimi.txt", "read me"}}, true, nullptr,
         nullptr},
        {"zipped one folder too high", {{L"stage\\Morva2000\\Contab.exe", "new"}}, true,
         "has no \"Morva2000\" at its top (it holds: stage)", nullptr},
        {"no manifest", {{L"Morva2000\\Contab.exe", "new"}}, false, nullptr,
         "warning: channel stabile's release AGGIORNA.zip is indexed without a manifest: offices cannot check each "
         "installed file against the release without one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(L"tool"), tree(L"albero");
        MakeTree(tree.Path(), c.tree);
        const std::wstring package = dir / L"AGGIORNA.zip";
        ASSERT_EQ(RunProcessAndWait(L"\"" + TestBinFolder() + L"\\WinRAR.exe\" a -r " + Quoted(package) + L" " +
                                        Quoted(tree.Path().substr(0, 2)),
                                    SW_HIDE, tree.Path()),
                  0u);
        WriteFileBytes(dir / L"manifest.txt", FormatManifest(Manifest{"Morva", {{L"Morva2000\\Contab.exe", 3, HashBytes("new")}}}));
        int exitCode = -1;
        std::string errors;
        const std::string output = RunSignToolAtConsole(
            L"index-sign '" + FixturePath(L"demo-index-private.key") + L"' '" + FixturePath(L"demo-root-1.txt") +
                L"' '" + (dir / L"index.txt") + L"' 14 --package stabile '" + package + L"'" +
                (c.manifest ? L" --manifest stabile '" + (dir / L"manifest.txt") + L"'" : L""),
            exitCode, &errors);
        EXPECT_EQ(exitCode, 0) << output << errors;
        EXPECT_NE(output.find("stabile: AGGIORNA.zip"), std::string::npos) << output;
        EXPECT_TRUE(IsFile(dir / L"index.txt"));
        if (c.warning)
            EXPECT_NE(output.find(std::string("warning: AGGIORNA.zip ") + c.warning), std::string::npos) << output;
        else
            EXPECT_EQ(output.find("warning"), std::string::npos) << output;
        if (c.errorWarning)
            EXPECT_NE(errors.find(c.errorWarning), std::string::npos) << errors;
        else
            EXPECT_EQ(errors.find("warning"), std::string::npos) << errors;
    }
}

// The vendor's way from nothing to a signed index, and a key rotation, as the
// program's library then judges the files.
TEST(SigningTool, RootAndIndexVerbsMakeFilesTheProgramTrusts) {
    TempDir dir(L"tool");
    auto at = [&](const wchar_t* name) { return Quoted(dir / name); };
    ASSERT_EQ(RunSignTool(L"root-keys " + Quoted(dir.Path()) + L" 3"), 0u);
    EXPECT_EQ(RunSignTool(L"root-keys " + Quoted(dir.Path()) + L" 3"), 1u);  // never over a key
    ASSERT_EQ(RunSignTool(L"index-keygen " + at(L"index-private.key") + L" " + at(L"index-public.key")), 0u);
    ASSERT_EQ(RunSignTool(L"index-keygen " + at(L"index2-private.key") + L" " + at(L"index2-public.key")), 0u);
    const std::wstring rootKeys =
        at(L"root-key-1-public.key") + L" " + at(L"root-key-2-public.key") + L" " + at(L"root-key-3-public.key");
    ASSERT_EQ(RunSignTool(L"root-new " + at(L"root-1.txt") + L" 1 2 " + rootKeys + L" --index " +
                          at(L"index-public.key")),
              0u);
    EXPECT_EQ(RunSignTool(L"root-new " + at(L"root-9.txt") + L" 1 4 " + rootKeys + L" --index " +
                          at(L"index-public.key")),
              1u);  // k above n

    // Two keyholders, one after the other.
    ASSERT_EQ(RunSignTool(L"root-sign " + at(L"root-key-1-private.key") + L" " + at(L"root-1.txt")), 0u);
    EXPECT_EQ(CheckFirstRoot(ReadFileBytes(dir / L"root-1.txt")).verdict, RootVerdict::TooFewOfItself);
    EXPECT_EQ(RunSignTool(L"root-sign " + at(L"root-key-1-private.key") + L" " + at(L"root-1.txt")), 1u);
    EXPECT_EQ(RunSignTool(L"root-sign " + at(L"index-private.key") + L" " + at(L"root-1.txt")), 1u);
    int exitCode = -1;
    const std::string signedOutput = RunSignToolAtConsole(
        L"root-sign '" + (dir / L"root-key-3-private.key") + L"' '" + (dir / L"root-1.txt") + L"'", exitCode);
    EXPECT_EQ(exitCode, 0) << signedOutput;
    EXPECT_NE(signedOutput.find("2 of its own keys (needs 2); complete"), std::string::npos) << signedOutput;
    const RootCheck first = CheckFirstRoot(ReadFileBytes(dir / L"root-1.txt"));
    ASSERT_EQ(first.verdict, RootVerdict::Trusted) << Narrow(first.detail);

    const std::wstring package = dir / L"AGGIORNA-2026.zip";
    WriteFileBytes(package, PackageBytes(50000, 12));
    const PublicationTime before = CurrentPublicationTime();
    ASSERT_EQ(RunSignTool(L"index-sign " + at(L"index-private.key") + L" " + at(L"root-1.txt") + L" " +
                          at(L"index.txt") + L" 14 --package stabile " + Quoted(package) + L" --rollout stabile 2500"),
              0u);
    IndexCheck check = CheckIndex(ReadFileBytes(dir / L"index.txt"), *first.root, "stabile", before, std::nullopt);
    ASSERT_TRUE(check.Ok()) << Narrow(check.detail);
    EXPECT_EQ(check.index.version, 1u);
    EXPECT_EQ(check.entry.package, L"AGGIORNA-2026.zip");
    EXPECT_EQ(check.entry.length, 50000);
    EXPECT_EQ(check.entry.sha256, HashBytes(PackageBytes(50000, 12)));
    EXPECT_EQ(check.entry.rollout, 2500);
    EXPECT_GE(check.index.expires, before + 14 * 24 * 60 * 60);
    const SeenIndex seen{1, check.index.issued, check.digest};

    // Refused: a root key signing the index, an unknown option; the index stays.
    const std::string firstIndex = ReadFileBytes(dir / L"index.txt");
    EXPECT_EQ(RunSignTool(L"index-sign " + at(L"root-key-1-private.key") + L" " + at(L"root-1.txt") + L" " +
                          at(L"index.txt") + L" 14 --package stabile " + Quoted(package)),
              1u);
    EXPECT_EQ(RunSignTool(L"index-sign " + at(L"index-private.key") + L" " + at(L"root-1.txt") + L" " +
                          at(L"index.txt") + L" 14 --stop stabile"),
              1u);
    EXPECT_EQ(ReadFileBytes(dir / L"index.txt"), firstIndex);

    // The scheduled renewal: the same entries, one version up.
    ASSERT_EQ(RunSignTool(L"index-renew " + at(L"index-private.key") + L" " + at(L"root-1.txt") + L" " +
                          at(L"index.txt") + L" 30"),
              0u);
    check = CheckIndex(ReadFileBytes(dir / L"index.txt"), *first.root, "stabile", before, seen);
    ASSERT_TRUE(check.Ok()) << Narrow(check.detail);
    EXPECT_EQ(check.index.version, 2u);
    EXPECT_EQ(check.entry.sha256, HashBytes(PackageBytes(50000, 12)));

    // A stop of the release on a new index key, after a rotation signed by
    // two keyholders of root 1.
    ASSERT_EQ(RunSignTool(L"root-new " + at(L"root-2.txt") + L" 2 2 " + rootKeys + L" --index " +
                          at(L"index2-public.key")),
              0u);
    EXPECT_EQ(RunSignTool(L"root-sign " + at(L"root-key-1-private.key") + L" " + at(L"root-2.txt")), 1u);
    for (const wchar_t* key : {L"root-key-2-private.key", L"root-key-3-private.key"})
        ASSERT_EQ(RunSignTool(L"root-sign " + at(key) + L" " + at(L"root-2.txt") + L" " + at(L"root-1.txt")), 0u);
    const RootCheck second = CheckNextRoot(*first.root, ReadFileBytes(dir / L"root-2.txt"));
    ASSERT_EQ(second.verdict, RootVerdict::Trusted) << Narrow(second.detail);
    ASSERT_EQ(RunSignTool(L"index-sign " + at(L"index2-private.key") + L" " + at(L"root-2.txt") + L" " +
                          at(L"index.txt") + L" 14 --previous " + at(L"index.txt") + L" --suspend stabile"),
              0u);
    check = CheckIndex(ReadFileBytes(dir / L"index.txt"), *second.root, "stabile", before, seen);
    ASSERT_TRUE(check.Ok()) << Narrow(check.detail);
    EXPECT_EQ(check.index.version, 3u);
    EXPECT_TRUE(check.entry.suspended);
    EXPECT_EQ(CheckIndex(ReadFileBytes(dir / L"index.txt"), *first.root, "stabile", before, seen).status,
              IndexStatus::NotSigned);
}

// The manifest of a release tree, as the program's reader takes it, with the
// figures the vendor reads; a tree of the wrong shape, or a manifest file
// inside the tree it describes, gives none.
TEST(SigningTool, ManifestVerbWritesAManifestTheReaderAccepts) {
    TempDir dir(L"tool"), tree(L"albero");
    MakeTree(tree.Path(), {{L"Morva2000\\Contab.exe", "programma"},
                           {Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"), "stampa"},
                           {L"leggimi.txt", ""}});
    const std::wstring manifestPath = dir / L"manifest.txt";
    int exitCode = -1;
    const std::string output =
        RunSignToolAtConsole(L"manifest '" + tree.Path() + L"' '" + manifestPath + L"'", exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    const std::string bytes = ReadFileBytes(manifestPath);
    const std::optional<Manifest> manifest = ParseManifest(bytes);
    ASSERT_TRUE(manifest) << bytes;
    ASSERT_EQ(manifest->files.size(), 3u);
    EXPECT_EQ(manifest->files[2].relative, Utf8(u8"Morva2000\\Stampe\\fattura è.rpt"));
    EXPECT_EQ(manifest->files[2].sha256, HashBytes("stampa"));
    EXPECT_NE(output.find("3 files, 15 bytes, SHA-256 " + HexOf(ManifestDigest(bytes))), std::string::npos) << output;

    TempDir wrong(L"albero");
    MakeTree(wrong.Path(), {{L"stage\\Morva2000\\Contab.exe", "programma"}});
    const std::wstring refused = dir / L"refused.txt";
    EXPECT_EQ(RunSignTool(L"manifest " + Quoted(wrong.Path()) + L" " + Quoted(refused)), 1u);
    EXPECT_EQ(RunSignTool(L"manifest " + Quoted(tree.Path()) + L" " + Quoted(tree / L"manifest.txt")), 1u);
    EXPECT_EQ(RunSignTool(L"manifest " + Quoted(tree.Path())), 2u);
    EXPECT_FALSE(IsFile(refused));
    EXPECT_FALSE(IsFile(tree / L"manifest.txt"));
}

// The index names the manifest given for a channel; a new package without
// one names none (another release's manifest would not describe it), a
// channel carried over keeps its own, and a file that is no manifest is
// refused with the index left as it was.
TEST(SigningTool, IndexSignNamesTheManifestOfTheChannelsRelease) {
    TempDir dir(L"tool"), tree(L"albero");
    MakeTree(tree.Path(), {{L"Morva2000\\Contab.exe", "programma"}, {L"leggimi.txt", "leggimi"}});
    const std::wstring manifest = dir / L"manifest.txt";
    ASSERT_EQ(RunSignTool(L"manifest " + Quoted(tree.Path()) + L" " + Quoted(manifest)), 0u);
    const std::string bytes = ReadFileBytes(manifest);
    const ManifestReference named{ManifestDigest(bytes), bytes.size()};
    WriteFileBytes(dir / L"Aggiorna-1.zip", PackageBytes(1000, 1));
    WriteFileBytes(dir / L"Aggiorna-2.zip", PackageBytes(1000, 2));
    WriteFileBytes(dir / L"non-manifesto.txt", "sorvane manifest 1\r\n");
    const std::wstring start = L"index-sign " + Quoted(FixturePath(L"demo-index-private.key")) + L" " +
                               Quoted(FixturePath(L"demo-root-1.txt")) + L" " + Quoted(dir / L"index.txt") + L" 14 ";
    const std::wstring previous = L"--previous " + Quoted(dir / L"index.txt") + L" ";
    struct Step {
        std::wstring options;
        DWORD exitCode;
        std::optional<ManifestReference> stabile, tester;  // what the index names after it
    };
    const Step steps[] = {
        {L"--manifest stabile " + Quoted(manifest) + L" --package stabile " + Quoted(dir / L"Aggiorna-1.zip") +
             L" --package tester " + Quoted(dir / L"Aggiorna-1.zip"),
         0, named, std::nullopt},
        {previous + L"--package tester " + Quoted(dir / L"Aggiorna-2.zip") + L" --manifest tester " +
             Quoted(manifest),
         0, named, named},
        {previous + L"--package tester " + Quoted(dir / L"Aggiorna-2.zip"), 0, named, std::nullopt},
        {previous + L"--rollout stabile 5000 --manifest stabile " + Quoted(dir / L"non-manifesto.txt"), 1, named,
         std::nullopt},
        {previous + L"--manifest altro " + Quoted(manifest), 1, named, std::nullopt},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(RunSignTool(start + step.options), step.exitCode) << Narrow(step.options);
        const std::optional<Index> index = ParseIndex(ReadFileBytes(dir / L"index.txt"));
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Find("stabile")->manifest, step.stabile) << Narrow(step.options);
        EXPECT_EQ(index->Find("tester")->manifest, step.tester) << Narrow(step.options);
    }
}
