#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "Error.h"
#include "PackageSignature.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr PublicationTime kJune2024 = 1718000000;  // 2024-06-10T06:13:20Z

std::string Hex(const Sha256& digest) {
    std::string out;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// A package signed with the demo key in a fresh folder, checked with the
// demo public key.
class SigningCheck : public ::testing::Test {
protected:
    SigningCheck()
        : privateKey(ReadPrivateKeyFile(FixturePath(L"demo-private.key"))),
          package(dir / L"Aggiorna.zip"),
          publicKey(ReadPublicKeyFile(FixturePath(L"demo-public.key"))),
          sig(SignaturePathFor(package)) {
        // Larger than one hashing chunk, so the file is hashed in pieces.
        WriteFileBytes(package, PackageBytes(kHashChunkBytes * 2 + 12345, 1));
        SignPackage(privateKey, package, L"Aggiorna.zip", kJune2024);
    }
    SignatureCheck Check(const std::wstring& listedName = L"Aggiorna.zip") {
        return CheckPackageSignature(package, sig, listedName, publicKey);
    }

    TempDir dir{L"sign"};
    PrivateKey privateKey;
    std::wstring package;
    PublicKey publicKey;
    std::wstring sig;
};

}  // namespace

TEST_F(SigningCheck, TheDemoKeyFilesAreOnePair) { EXPECT_EQ(privateKey.Public(), publicKey); }

TEST_F(SigningCheck, SignedPackageVerifiesAndStaysHeldUntilReleased) {
    SignatureCheck check = Check();
    ASSERT_EQ(check.status, SignatureStatus::Ok);
    EXPECT_EQ(check.published, kJune2024);
    EXPECT_EQ(check.signedName, L"Aggiorna.zip");
    EXPECT_EQ(RefusalMessage(check), L"");

    // Nobody changes what was checked before the archiver has read it, and
    // the archiver's way of opening it still works.
    EXPECT_TRUE(HeldAgainstWriting(package));
    UniqueFile reader(CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(reader);
    reader = UniqueFile();

    check.package.reset();
    EXPECT_FALSE(HeldAgainstWriting(package));
}

TEST_F(SigningCheck, EachRefusalHasItsOwnResultAndMessageAndReleasesThePackage) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        SignatureStatus expected;
    };
    auto sigBytes = [&] { return ReadFileBytes(sig); };
    const Case cases[] = {
        {"one byte of the package changed",
         [&] {
             std::string bytes = ReadFileBytes(package);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFileBytes(package, bytes);
         },
         SignatureStatus::WrongSignature},
        {"no .sig", [&] { DeleteFileW(sig.c_str()); }, SignatureStatus::Missing},
        {"another package's .sig",
         [&] {
             const std::wstring other = dir / L"Altro.zip";
             WriteFileBytes(other, PackageBytes(1000, 2));
             SignPackage(privateKey, other, L"Altro.zip", kJune2024);
             WriteFileBytes(sig, ReadFileBytes(SignaturePathFor(other)));
         },
         SignatureStatus::OtherName},
        {"the .sig of another package of the same name",
         [&] {
             const std::wstring other = dir / L"older" ;
             CreateDirectoryW(other.c_str(), nullptr);
             WriteFileBytes(other + L"\\Aggiorna.zip", PackageBytes(1000, 3));
             SignPackage(privateKey, other + L"\\Aggiorna.zip", L"Aggiorna.zip", kJune2024 - 86400);
             WriteFileBytes(sig, ReadFileBytes(other + L"\\Aggiorna.zip.sig"));
         },
         SignatureStatus::WrongSignature},
        {"a .sig made with another key",
         [&] { SignPackage(GenerateKeyPair(), package, L"Aggiorna.zip", kJune2024); },
         SignatureStatus::WrongSignature},
        {"the signed time changed in the .sig",
         [&] {
             std::string bytes = sigBytes();
             bytes[kStatementHeaderBytes + 2 + 12 + 7] ^= 0x01;  // last byte of the time
             WriteFileBytes(sig, bytes);
         },
         SignatureStatus::WrongSignature},
        {"the signed length changed in the .sig",
         [&] {
             std::string bytes = sigBytes();
             bytes[kStatementHeaderBytes + 2 + 12 + 8 + 7] ^= 0x01;  // last byte of the length
             WriteFileBytes(sig, bytes);
         },
         SignatureStatus::WrongSignature},
        {"a truncated .sig",
         [&] { WriteFileBytes(sig, sigBytes().substr(0, sigBytes().size() - 1)); },
         SignatureStatus::Malformed},
        {"a .sig with a byte more", [&] { WriteFileBytes(sig, sigBytes() + "x"); },
         SignatureStatus::Malformed},
        {"an empty .sig", [&] { WriteFileBytes(sig, ""); }, SignatureStatus::Malformed},
        {"published two days ahead of this computer's clock",
         [&] {
             SignPackage(privateKey, package, L"Aggiorna.zip", CurrentPublicationTime() + 2 * 86400);
         },
         SignatureStatus::TooFarAhead},
        {"a .sig of another format",
         [&] {
             std::string bytes = sigBytes();
             bytes[kStatementTagBytes - 1] = '2';
             WriteFileBytes(sig, bytes);
         },
         SignatureStatus::Malformed},
        {"a .sig of a format version not read",
         [&] {
             std::string bytes = sigBytes();
             bytes[kStatementTagBytes + 1] = 1;
             WriteFileBytes(sig, bytes);
         },
         SignatureStatus::Malformed},
    };
    const std::string original = ReadFileBytes(package), originalSig = ReadFileBytes(sig);
    std::set<std::wstring> messages;
    for (const Case& c : cases) {
        WriteFileBytes(package, original);
        WriteFileBytes(sig, originalSig);
        c.spoil();
        SignatureCheck check = Check();
        EXPECT_EQ(check.status, c.expected) << c.what;
        EXPECT_FALSE(check.package) << c.what;
        EXPECT_FALSE(HeldAgainstWriting(package)) << c.what;
        const std::wstring message = RefusalMessage(check);
        EXPECT_NE(message.find(L"non viene installato"), std::wstring::npos) << c.what;
        messages.insert(message);
    }
    // Missing, malformed, wrong, another name, and too far ahead: five
    // different texts.
    EXPECT_EQ(messages.size(), 5u);
}

TEST_F(SigningCheck, AnotherNameIsNamedInTheMessage) {
    SignatureCheck check = Check(L"Aggiorna2.zip");
    EXPECT_EQ(check.status, SignatureStatus::OtherName);
    EXPECT_EQ(check.signedName, L"Aggiorna.zip");
    EXPECT_NE(RefusalMessage(check).find(L"(Aggiorna.zip)"), std::wstring::npos);
}

TEST_F(SigningCheck, ATimeBeyondTheYear9999IsRefusedAndNamed) {
    SignPackage(privateKey, package, L"Aggiorna.zip", kLastPublicationTime + 1);
    SignatureCheck check = Check();
    EXPECT_EQ(check.status, SignatureStatus::TooFarAhead);
    EXPECT_FALSE(check.package);
    const std::wstring message = RefusalMessage(check);
    EXPECT_NE(message.find(L"(01/01/10000 00:00:00 UTC)"), std::wstring::npos) << Narrow(message);
    EXPECT_NE(message.find(L"(" + FormatOperatorTime(check.checkedAt) + L")"), std::wstring::npos);
}

TEST_F(SigningCheck, SignedLengthIsToldOnlyFromAnAuthenticSig) {
    EXPECT_EQ(SignedPackageLength(sig, publicKey), std::optional<std::int64_t>(kHashChunkBytes * 2 + 12345));
    SignPackage(GenerateKeyPair(), package, L"Aggiorna.zip", kJune2024);
    EXPECT_EQ(SignedPackageLength(sig, publicKey), std::nullopt);
    DeleteFileW(sig.c_str());
    EXPECT_EQ(SignedPackageLength(sig, publicKey), std::nullopt);
}

TEST_F(SigningCheck, NamesAreComparedIgnoringLetterCase) {
    const std::wstring accented = Utf8(u8"Aggiornamento-perché.zip");
    WriteFileBytes(dir / accented, PackageBytes(5000, 4));
    SignPackage(privateKey, dir / accented, accented, kJune2024);
    struct Case {
        std::wstring signedFile, listed;
    };
    const Case cases[] = {
        {L"Aggiorna.zip", L"AGGIORNA.ZIP"},
        {L"Aggiorna.zip", L"aggiorna.zip"},
        {accented, Utf8(u8"AGGIORNAMENTO-PERCHÉ.ZIP")},
    };
    for (const Case& c : cases) {
        SignatureCheck check = CheckPackageSignature(dir / c.signedFile, SignaturePathFor(dir / c.signedFile),
                                                     c.listed, publicKey);
        EXPECT_EQ(check.status, SignatureStatus::Ok) << Narrow(c.listed);
    }
}

TEST(SigningKnownAnswer, SignatureMadeByOpensslVerifies) {
    // Made by fixtures/openssl/make-case.sh with openssl alone.
    const std::wstring package = FixturePath(L"Aggiorna-OpenSSL.zip");
    const std::wstring sig = SignaturePathFor(package);
    const PublicKey key = ReadPublicKeyFile(FixturePath(L"openssl-public.key"));

    SignatureCheck check = CheckPackageSignature(package, sig, L"aggiorna-openssl.ZIP", key);
    ASSERT_EQ(check.status, SignatureStatus::Ok);
    EXPECT_EQ(check.published, 1718000000);
    EXPECT_EQ(FormatIsoTime(check.published), L"2024-06-10T06:13:20Z");

    // The statement the program builds is byte for byte the one openssl signed.
    const Sha256 hash = HashOpenFile(check.package.get());
    const std::string sigBytes = ReadFileBytes(sig);
    const std::int64_t length = static_cast<std::int64_t>(ReadFileBytes(package).size());
    EXPECT_EQ(EncodeStatement({"Aggiorna-OpenSSL.zip", 1718000000, length, hash}),
              sigBytes.substr(0, sigBytes.size() - 64));

    // And the key must matter: the demo key does not verify openssl's signature.
    check.package.reset();
    EXPECT_EQ(CheckPackageSignature(package, sig, L"Aggiorna-OpenSSL.zip", ReadPublicKeyFile(FixturePath(L"demo-public.key"))).status,
              SignatureStatus::WrongSignature);
}

TEST(SigningHash, KnownDigestsAndAnyChunkSize) {
    EXPECT_EQ(Hex(HashBytes(std::string())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(HashBytes(std::string("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    TempDir dir(L"hash");
    const std::string content = PackageBytes(kHashChunkBytes * 2 + 3, 5);
    WriteFileBytes(dir / L"p.zip", content);
    UniqueFile file(CreateFileW((dir / L"p.zip").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    const Sha256 whole = HashBytes(content);
    for (DWORD chunk : {kHashChunkBytes, DWORD{4096}, DWORD{1000003}})
        EXPECT_EQ(HashOpenFile(file.get(), chunk), whole) << chunk;
}

TEST(SigningKeyFiles, WrittenFormatReadsBackAndDamagedFilesAreRefused) {
    const PrivateKey key = GenerateKeyPair();
    EXPECT_EQ(ParsePrivateKey(FormatPrivateKey(key))->xyd, key.xyd);
    EXPECT_EQ(*ParsePublicKey(FormatPublicKey(key.Public())), key.Public());

    const std::string header = kPublicKeyHeader;
    const std::string digits = FormatPublicKey(key.Public()).substr(header.size() + 1, 128);
    EXPECT_TRUE(ParsePublicKey(header + "\r\n" + digits + "\r\n"));
    EXPECT_TRUE(ParsePublicKey(header + "\n" + digits));
    const std::string bad[] = {
        "",
        digits,
        header + "\n" + digits.substr(1) + "\n",
        header + "\n" + digits + "0\n",
        header + "\n" + "g" + digits.substr(1) + "\n",
        header + "\n" + digits + "\n\n",
        std::string(kPrivateKeyHeader) + "\n" + digits + "\n",
    };
    for (const std::string& text : bad) EXPECT_FALSE(ParsePublicKey(text)) << text;
    EXPECT_FALSE(ParsePrivateKey(FormatPublicKey(key.Public())));

    TempDir dir(L"keys");
    WriteFileBytes(dir / L"private.key", "not a key");
    try {
        ReadPrivateKeyFile(dir / L"private.key");
        ADD_FAILURE() << "a damaged key file was read";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
}
