#include <gtest/gtest.h>

#include <map>

#include "Error.h"
#include "PackageSignature.h"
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
// returns what it printed (its exit code in `exitCode`).
std::string RunSignToolAtConsole(const std::wstring& arguments, int& exitCode) {
    TempDir dir(L"console");
    const std::wstring output = dir / L"output.txt";
    exitCode = RunLinuxCommand("wine '" + UnixPath(TestBinFolder() + L"\\sorvane-sign.exe") + "' " +
                               Narrow(arguments) + " > '" + UnixPath(output) + "' 2>&1");
    return IsFile(output) ? ReadFileBytes(output) : std::string();
}

}  // namespace

TEST(SigningTool, KeygenThenSignMakesASignatureTheProgramAccepts) {
    TempDir dir(L"tool");
    const std::wstring privateKey = dir / L"vendor-private.key", publicKey = dir / L"vendor-public.key";
    const std::wstring package = dir / L"Aggiorna 2024.zip";
    ASSERT_EQ(RunSignTool(L"keygen " + Quoted(privateKey) + L" " + Quoted(publicKey)), 0u);
    EXPECT_EQ(ReadPrivateKeyFile(privateKey).Public(), ReadPublicKeyFile(publicKey));

    // Never over an existing key.
    const std::string keyBefore = ReadFileBytes(privateKey);
    EXPECT_EQ(RunSignTool(L"keygen " + Quoted(privateKey) + L" " + Quoted(dir / L"other.key")), 1u);
    EXPECT_EQ(ReadFileBytes(privateKey), keyBefore);
    EXPECT_FALSE(IsFile(dir / L"other.key"));

    WriteFileBytes(package, PackageBytes(70000, 9));
    const PublicationTime before = CurrentPublicationTime();
    ASSERT_EQ(RunSignTool(L"sign " + Quoted(privateKey) + L" " + Quoted(package)), 0u);
    const PublicationTime after = CurrentPublicationTime();

    SignatureCheck check = CheckPackageSignature(package, dir / L"Aggiorna 2024.zip.sig",
                                                 L"Aggiorna 2024.zip", ReadPublicKeyFile(publicKey));
    ASSERT_EQ(check.status, SignatureStatus::Ok);
    EXPECT_GE(check.published, before);
    EXPECT_LE(check.published, after);
}

TEST(SigningTool, WrongArgumentsAndUnusableKeysFailWithoutASignature) {
    TempDir dir(L"tool");
    const std::wstring package = dir / L"Aggiorna.zip";
    WriteFileBytes(package, PackageBytes(1000, 10));
    WriteFileBytes(dir / L"damaged.key", "sorvane-package-private-key-v1 ecdsa-p256\n1234\n");
    const std::wstring demoPrivate = Quoted(FixturePath(L"demo-private.key"));
    struct Case {
        std::wstring arguments;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"", 2},
        {L"keygen " + Quoted(dir / L"only-one.key"), 2},
        {L"sign " + demoPrivate, 2},
        {L"sign " + demoPrivate + L" " + Quoted(package) + L" extra", 2},
        {L"verify " + demoPrivate + L" " + Quoted(package), 2},
        {L"sign " + Quoted(dir / L"missing.key") + L" " + Quoted(package), 1},
        {L"sign " + Quoted(dir / L"damaged.key") + L" " + Quoted(package), 1},
        {L"sign " + Quoted(FixturePath(L"demo-public.key")) + L" " + Quoted(package), 1},
        {L"sign " + demoPrivate + L" " + Quoted(dir / L"missing.zip"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunSignTool(c.arguments), c.exitCode) << Narrow(c.arguments);
        EXPECT_FALSE(IsFile(package + L".sig")) << Narrow(c.arguments);
    }
    EXPECT_FALSE(IsFile(dir / L"only-one.key"));
}

// A package whose top lacks "Morva2000" (zipped one folder too high) is
// signed, and the vendor warned on the console: every customer's program
// would refuse it. Packages of the right shape, a file the product holds at
// their top among them, are signed without a word more.
TEST(SigningTool, WarnsOfAPackageWithoutMorva2000AtItsTop) {
    const struct {
        const char* name;
        std::map<std::wstring, std::string> tree;
        const char* warning;  // null: none
    } cases[] = {
        {"Morva2000 at the top", {{L"Morva2000\\Contab.exe", "new"}, {L"Leggimi.txt", "read me"}}, nullptr},
        {"zipped one folder too high", {{L"stage\\Morva2000\\Contab.exe", "new"}},
         "has no \"Morva2000\" at its top (it holds: stage)"},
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
        int exitCode = -1;
        const std::string output =
            RunSignToolAtConsole(L"sign '" + FixturePath(L"demo-private.key") + L"' '" + package + L"'", exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        EXPECT_NE(output.find("signed AGGIORNA.zip"), std::string::npos) << output;
        EXPECT_TRUE(IsFile(package + L".sig"));
        if (c.warning)
            EXPECT_NE(output.find(std::string("warning: AGGIORNA.zip ") + c.warning), std::string::npos) << output;
        else
            EXPECT_EQ(output.find("warning"), std::string::npos) << output;
    }
}
