#include <gtest/gtest.h>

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
