// The primitives under the root and the index: SHA-256, the key files, and
// ECDSA P-256 in the form the signed texts carry, cross-checked with openssl
// both ways so that a peer tool can make and check the same signatures.
#include <gtest/gtest.h>

#include <cstdio>

#include "Error.h"
#include "Index.h"
#include "KeyFiles.h"
#include "Roots.h"
#include "SignedText.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string Hex(const Sha256& digest) {
    std::string out;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// DER, as openssl reads it: an INTEGER of unsigned big-endian bytes.
std::string DerInteger(const std::uint8_t* bytes, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(bytes), size);
    while (value.size() > 1 && value[0] == 0) value.erase(0, 1);
    if (static_cast<std::uint8_t>(value[0]) & 0x80) value.insert(0, 1, '\0');
    return std::string{0x02, static_cast<char>(value.size())} + value;
}

// r||s as the SEQUENCE of two INTEGERs that `openssl dgst -verify` takes.
std::string DerSignature(const EcdsaSignature& signature) {
    const std::string both = DerInteger(signature.data(), 32) + DerInteger(signature.data() + 32, 32);
    return std::string{0x30, static_cast<char>(both.size())} + both;
}

// X||Y as a SubjectPublicKeyInfo of a P-256 key (id-ecPublicKey, prime256v1,
// the uncompressed point).
std::string DerPublicKey(const PublicKey& key) {
    static const unsigned char prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                                           0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03,
                                           0x42, 0x00, 0x04};
    return std::string(reinterpret_cast<const char*>(prefix), sizeof prefix) +
           std::string(reinterpret_cast<const char*>(key.xy.data()), key.xy.size());
}

}  // namespace

// Made by fixtures/openssl/make-case.sh with openssl alone: a first root
// whose root key signed it, and an index of Aggiorna-OpenSSL.zip signed by
// the index key it names. The program takes both, and the package.
TEST(SigningInterop, ARootAndIndexMadeByOpensslAreTrusted) {
    const RootCheck root = CheckFirstRoot(ReadFileBytes(FixturePath(L"openssl-root-1.txt")));
    ASSERT_EQ(root.verdict, RootVerdict::Trusted) << Narrow(root.detail);
    ASSERT_EQ(root.root->rootKeys.size(), 1u);
    // The key file format, written by the script, is the one read here.
    EXPECT_EQ(root.root->rootKeys[0], ReadPublicKeyFile(FixturePath(L"openssl-public.key")));

    constexpr PublicationTime kIssued = 1718000000;  // 2024-06-10T06:13:20Z
    const std::string indexBytes = ReadFileBytes(FixturePath(L"openssl-index.txt"));
    const IndexCheck index = CheckIndex(indexBytes, *root.root, "stabile", kIssued, std::nullopt);
    ASSERT_TRUE(index.Ok()) << Narrow(index.detail);
    EXPECT_EQ(FormatIsoTime(index.index.issued), L"2024-06-10T06:13:20Z");
    EXPECT_EQ(index.entry.package, L"Aggiorna-OpenSSL.zip");
    EXPECT_EQ(index.entry.published, kIssued - 600);
    EXPECT_TRUE(CheckPackageAgainstIndex(FixturePath(L"Aggiorna-OpenSSL.zip"), index.entry).ok);

    // And the key must matter: the demo root does not take openssl's index.
    EXPECT_EQ(CheckIndex(indexBytes, DemoRoot(), "stabile", kIssued, std::nullopt).status, IndexStatus::NotSigned);
}

// The other way: a root signed here, its body, signature and key handed to
// `openssl dgst -verify` in the forms openssl reads; a body changed by one
// byte is refused there too.
TEST(SigningInterop, OpensslVerifiesASignatureMadeHere) {
    const PrivateKey rootKey = GenerateKeyPair(), indexKey = GenerateKeyPair();
    Root root;
    root.product = kProductName;
    root.version = 1;
    root.threshold = 1;
    root.rootKeys.push_back(rootKey.Public());
    root.indexKeys.push_back(indexKey.Public());
    AddRootSignature(root, rootKey);
    const std::optional<SignedText> text = SplitSignedText(FormatRoot(root), 1);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->signatures.size(), 1u);

    TempDir dir(L"openssl");
    WriteFileBytes(dir / L"body.txt", text->body);
    std::string changed = text->body;
    changed[changed.size() / 2] ^= 0x01;
    WriteFileBytes(dir / L"changed.txt", changed);
    WriteFileBytes(dir / L"signature.der", DerSignature(text->signatures[0].signature));
    WriteFileBytes(dir / L"public.der", DerPublicKey(rootKey.Public()));
    const std::string folder = UnixPath(dir.Path());
    auto verify = [&](const char* body) {
        return RunLinuxCommand("cd '" + folder + "' && openssl pkey -pubin -inform DER -in public.der -out public.pem" +
                               " && openssl dgst -sha256 -verify public.pem -signature signature.der " + body +
                               " > " + body + ".out 2>&1");
    };
    EXPECT_EQ(verify("body.txt"), 0) << ReadFileBytes(dir / L"body.txt.out");
    EXPECT_EQ(ReadFileBytes(dir / L"body.txt.out"), "Verified OK\n");
    EXPECT_NE(verify("changed.txt"), 0);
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
