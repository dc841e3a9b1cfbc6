#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Error.h"
#include "Index.h"
#include "IndexRecords.h"
#include "Roots.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Keys made once for the whole file: a key pair costs a CNG call under Wine.
struct Keys {
    PrivateKey a = GenerateKeyPair(), b = GenerateKeyPair(), c = GenerateKeyPair();
    PrivateKey d = GenerateKeyPair();       // a root key that replaces one
    PrivateKey other = GenerateKeyPair();   // a root key of another root
    PrivateKey index1 = GenerateKeyPair(), index2 = GenerateKeyPair();
};

const Keys& K() {
    static const Keys keys;
    return keys;
}

Root MakeRoot(std::uint64_t version, std::vector<PrivateKey> rootKeys, std::vector<PrivateKey> indexKeys,
              std::uint64_t threshold = 2, const std::string& product = kProductName) {
    Root root;
    root.product = product;
    root.version = version;
    root.threshold = threshold;
    for (const PrivateKey& key : rootKeys) root.rootKeys.push_back(key.Public());
    for (const PrivateKey& key : indexKeys) root.indexKeys.push_back(key.Public());
    return root;
}

std::string Signed(Root root, std::vector<PrivateKey> signers) {
    for (const PrivateKey& key : signers) AddRootSignature(root, key);
    return FormatRoot(root);
}

Root FirstRoot() {
    const RootCheck check = CheckFirstRoot(Signed(MakeRoot(1, {K().a, K().b, K().c}, {K().index1}), {K().a, K().b}));
    if (!check.root) throw std::runtime_error("first root refused");
    return *check.root;
}

constexpr PublicationTime kIssued = 1782813600;  // 2026-06-30T10:00:00Z
constexpr PublicationTime kDay = 24 * 60 * 60;

Index MakeIndex(std::uint64_t version, const std::string& product = kProductName) {
    Index index;
    index.product = product;
    index.version = version;
    index.issued = kIssued;
    index.expires = kIssued + 14 * kDay;
    ChannelEntry stabile{"stabile", L"AGGIORNA-2026-06-30.zip", 123456789, HashBytes("stabile"), kIssued - 120, 2500, false};
    ChannelEntry tester{"tester", L"Aggiorna prova.zip", 42, HashBytes("tester"), kIssued - 60, kFullRollout, true};
    index.channels = {tester, stabile};  // the writer puts them in order
    return index;
}

}  // namespace

TEST(SigningRoot, FileIsWrittenAsItsHeaderSaysAndReadBackOnlyAsWritten) {
    Root root = MakeRoot(1, {K().a, K().b, K().c}, {K().index1});
    const std::string text = Signed(root, {K().a, K().b});
    EXPECT_EQ(text.rfind("sorvane root 1\r\nproduct Morva\r\nversion 1\r\nthreshold 2\r\nroot-key ", 0), 0u);
    EXPECT_NE(text.find("\r\nindex-key " + KeyText(K().index1.Public()) + "\r\nsigned\r\nsignature " +
                        KeyFingerprint(K().a.Public()) + " "),
              std::string::npos);
    EXPECT_EQ(RootFileName(7), L"sorvane-root-7.txt");
    ASSERT_TRUE(ParseRoot(text));
    EXPECT_EQ(FormatRoot(*ParseRoot(text)), text);

    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    const std::string secondKey = "root-key " + KeyText(K().b.Public()) + "\r\n";
    const std::string unfit[] = {
        text.substr(0, text.size() - 2),                       // the last line end cut
        replaced("\r\nversion 1\r\n", "\r\nversion 01\r\n"),
        replaced("threshold 2", "threshold 4"),                // more than n
        replaced("threshold 2", "threshold 0"),
        replaced(secondKey, "root-key " + KeyText(K().a.Public()) + "\r\n"),  // a key twice
        replaced("\r\nsigned\r\n", "\r\nindex-key " + KeyText(K().a.Public()) + "\r\nsigned\r\n"),  // a root key signs the index
        replaced("sorvane root 1", "sorvane root 2"),
        replaced("\r\n", "\n"),
        text + "\r\n",
        text + text.substr(text.rfind("signature ")),          // the same key's signature twice
        std::string("\xEF\xBB\xBF") + text,
        text + std::string(kMaxRootBytes, 'x'),
    };
    for (const std::string& bytes : unfit) EXPECT_FALSE(ParseRoot(bytes)) << bytes;
    EXPECT_THROW(AddRootSignature(root = *ParseRoot(text), K().a), std::invalid_argument);
}

// Root 2 after root 1 (A, B, C, 2 of 3, index key I1).
TEST(SigningRoot, NextRootNeedsKOfTheTrustedRootAndKOfItself) {
    const Root first = FirstRoot();
    const Root sameKeysNewIndex = MakeRoot(2, {K().a, K().b, K().c}, {K().index2});
    const Root rootKeyReplaced = MakeRoot(2, {K().a, K().b, K().d}, {K().index1});
    std::string twice = Signed(sameKeysNewIndex, {K().a});
    twice += twice.substr(twice.rfind("signature "));
    std::string tampered = Signed(sameKeysNewIndex, {K().a, K().b});
    tampered.replace(tampered.find("threshold 2"), 11, "threshold 3");

    const struct {
        const char* name;
        std::string bytes;
        RootVerdict verdict;
    } cases[] = {
        {"2 of 3, rotating the index key", Signed(sameKeysNewIndex, {K().a, K().b}), RootVerdict::Trusted},
        {"3 of 3", Signed(sameKeysNewIndex, {K().c, K().a, K().b}), RootVerdict::Trusted},
        {"one key only", Signed(sameKeysNewIndex, {K().a}), RootVerdict::TooFewOfTrusted},
        {"the same key twice", twice, RootVerdict::Malformed},
        {"a key of another root", Signed(sameKeysNewIndex, {K().a, K().other}), RootVerdict::UnknownSigner},
        {"a root key replaced, signed by the two it keeps", Signed(rootKeyReplaced, {K().a, K().b}),
         RootVerdict::Trusted},
        {"a root key replaced, signed by the old one and the new one", Signed(rootKeyReplaced, {K().c, K().d}),
         RootVerdict::TooFewOfTrusted},
        {"a root key replaced, signed by the old root alone", Signed(rootKeyReplaced, {K().b, K().c}),
         RootVerdict::TooFewOfItself},
        {"a root key replaced, signed by all four", Signed(rootKeyReplaced, {K().a, K().c, K().d}),
         RootVerdict::Trusted},
        {"signed by the index key", Signed(sameKeysNewIndex, {K().a, K().index1}), RootVerdict::UnknownSigner},
        {"a version skipped", Signed(MakeRoot(3, {K().a, K().b, K().c}, {K().index2}), {K().a, K().b}),
         RootVerdict::NotNext},
        {"root 1 again", Signed(MakeRoot(1, {K().a, K().b, K().c}, {K().index2}), {K().a, K().b}),
         RootVerdict::NotNext},
        {"another product", Signed(MakeRoot(2, {K().a, K().b, K().c}, {K().index2}, 2, "Vespa"), {K().a, K().b}),
         RootVerdict::OtherProduct},
        {"a byte changed after signing", tampered, RootVerdict::BadSignature},
    };
    for (const auto& c : cases) {
        const RootCheck check = CheckNextRoot(first, c.bytes);
        EXPECT_EQ(check.verdict, c.verdict) << c.name << ": " << Narrow(check.detail);
        EXPECT_EQ(check.root.has_value(), c.verdict == RootVerdict::Trusted) << c.name;
    }
    // The rotated index key is the only one root 2 trusts.
    const RootCheck rotated = CheckNextRoot(first, Signed(sameKeysNewIndex, {K().a, K().b}));
    ASSERT_TRUE(rotated.root);
    EXPECT_TRUE(rotated.root->HasIndexKey(K().index2.Public()));
    EXPECT_FALSE(rotated.root->HasIndexKey(K().index1.Public()));
    // A first root carries k of its own signatures.
    EXPECT_EQ(CheckFirstRoot(Signed(MakeRoot(1, {K().a, K().b, K().c}, {K().index1}), {K().a})).verdict,
              RootVerdict::TooFewOfItself);
}

TEST(SigningRoot, ChainIsFollowedToTheFirstGapOrRefusalAndNeverBelowTheHighestSeen) {
    const Root first = FirstRoot();
    std::map<std::uint64_t, std::string> good;
    for (std::uint64_t version = 2; version <= 5; ++version)
        good[version] = Signed(MakeRoot(version, {K().a, K().b, K().c}, {K().index2}), {K().a, K().c});
    auto walk = [&](std::map<std::uint64_t, std::string> server, std::uint64_t highestSeen) {
        return WalkRootChain(
            first,
            [&server](std::uint64_t version) -> std::optional<std::string> {
                const auto found = server.find(version);
                if (found == server.end()) return std::nullopt;
                return found->second;
            },
            highestSeen);
    };

    RootWalk all = walk(good, 0);
    EXPECT_EQ(all.root.version, 5u);
    EXPECT_FALSE(all.belowHighestSeen);
    EXPECT_EQ(all.stoppedBecause, L"nessuna radice 6");
    // Root 2 retired the first index key: only an office that had not yet
    // reached root 2 drops the index version that key made it record.
    EXPECT_TRUE(all.indexKeyRetiredSinceSeen);
    EXPECT_TRUE(walk(good, 1).indexKeyRetiredSinceSeen);
    EXPECT_FALSE(walk(good, 2).indexKeyRetiredSinceSeen);

    std::map<std::uint64_t, std::string> gap = good;
    gap.erase(4);  // root 5 cannot be reached without root 4
    EXPECT_EQ(walk(gap, 0).root.version, 3u);

    std::map<std::uint64_t, std::string> refused = good;
    refused[3] = Signed(MakeRoot(3, {K().a, K().b, K().c}, {K().index2}), {K().a});
    const RootWalk stopped = walk(refused, 0);
    EXPECT_EQ(stopped.root.version, 2u);
    EXPECT_NE(stopped.stoppedBecause.find(L"radice 3 rifiutata"), std::wstring::npos);

    // The server withholds roots 4 and 5 from an office that had reached 5.
    const RootWalk rolledBack = walk(gap, 5);
    EXPECT_TRUE(rolledBack.belowHighestSeen);
    EXPECT_EQ(rolledBack.root.version, 3u);
    EXPECT_FALSE(walk(good, 5).belowHighestSeen);

    // Bounded: a server offering endless roots is followed kMaxRootSteps far.
    std::map<std::uint64_t, std::string> endless;
    for (std::uint64_t version = 2; version <= kMaxRootSteps + 3; ++version)
        endless[version] = Signed(MakeRoot(version, {K().a, K().b, K().c}, {K().index1}, 1), {K().a, K().b});
    EXPECT_EQ(walk(endless, 0).root.version, 1 + kMaxRootSteps);
}

TEST(SigningIndex, FileIsWrittenAsItsHeaderSaysAndReadBackOnlyAsWritten) {
    Index index = MakeIndex(10);
    const std::string text = SignIndex(index, K().index1);
    const std::string expectedStart =
        "sorvane index 1\r\nproduct Morva\r\nversion 10\r\nissued 2026-06-30T10:00:00Z\r\n"
        "expires 2026-07-14T10:00:00Z\r\nchannel stabile\r\npackage AGGIORNA-2026-06-30.zip\r\n"
        "length 123456789\r\nsha256 " + HexOf(HashBytes("stabile")) + "\r\npublished 2026-06-30T09:58:00Z\r\n"
        "rollout 2500\r\nsuspended no\r\nchannel tester\r\npackage Aggiorna prova.zip\r\nlength 42\r\n";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(text.find("\r\nsuspended yes\r\nsigned\r\nsignature " + KeyFingerprint(K().index1.Public()) + " "),
              std::string::npos);
    ASSERT_TRUE(ParseIndex(text));
    EXPECT_EQ(ParseIndex(text)->channels.size(), 2u);
    EXPECT_EQ(ParseIndex(text)->Find("tester")->package, L"Aggiorna prova.zip");

    EXPECT_TRUE(IsChannelName("stabile"));
    EXPECT_TRUE(IsChannelName("prova-2"));
    for (const char* name : {"", "Stabile", "2prova", "prova 2", "prova_2", "abcdefghijabcdefghijabcdefghijabc"})
        EXPECT_FALSE(IsChannelName(name)) << name;
    for (const wchar_t* name : {L"", L"a/b.zip", L"a:b.zip", L" a.zip", L"a.zip.", L"a\tb.zip"})
        EXPECT_FALSE(IsPackageName(name)) << Narrow(name);

    Index twice = MakeIndex(10);
    twice.channels.push_back(twice.channels.front());
    EXPECT_THROW(SignIndex(twice, K().index1), std::invalid_argument);
}

TEST(SigningIndex, AReleaseWithItsManifestNamesItsDigestAndLengthLast) {
    Index index = MakeIndex(11);
    for (ChannelEntry& entry : index.channels)
        if (entry.channel == "stabile") entry.manifest = ManifestReference{HashBytes("manifest"), 81234};
    const std::string text = SignIndex(index, K().index1);
    EXPECT_NE(text.find("\r\nsuspended no\r\nmanifest " + HexOf(HashBytes("manifest")) + " 81234\r\nchannel tester"),
              std::string::npos);
    const std::optional<Index> read = ParseIndex(text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->Find("stabile")->manifest == index.Find("stabile")->manifest);
    EXPECT_FALSE(read->Find("tester")->manifest);

    const std::string line = "manifest " + HexOf(HashBytes("manifest")) + " 81234\r\n";
    const std::size_t at = text.find(line);
    const auto with = [&](const std::string& other) {
        return text.substr(0, at) + other + text.substr(at + line.size());
    };
    for (const std::string& unfit :
         {"manifest " + HexOf(HashBytes("manifest")) + "\r\n", "manifest " + HexOf(HashBytes("manifest")) + " 0\r\n",
          "manifest " + HexOf(HashBytes("manifest")) + " 081234\r\n", "manifest " + HexOf(HashBytes("manifest")) + " 999999999\r\n",
          std::string("manifest ABC 81234\r\n"), line + line})
        EXPECT_FALSE(ParseIndex(with(unfit))) << unfit;
}

TEST(SigningIndex, AnIndexIsTakenOnlySignedCurrentForMorvaAndNotOlderThanSeen) {
    const Root root = FirstRoot();
    Index index = MakeIndex(10);
    const std::string good = SignIndex(index, K().index1);
    Index other = MakeIndex(10);
    other.channels.front().rollout = 0;  // the same version, another text
    const std::string otherBytes = SignIndex(other, K().index1);
    Index vespa = MakeIndex(10, "Vespa");
    Index byRootKey = MakeIndex(10);
    std::string tampered = good;
    tampered[tampered.find("length 123456789") + 7] = '2';
    Index publishedAhead = MakeIndex(10);
    publishedAhead.channels.back().published = kIssued + 3 * kDay;  // stabile's
    std::string leadingZero = good;
    leadingZero.replace(leadingZero.find("version 10"), 10, "version 010");

    const PublicationTime fresh = kIssued + kDay;
    const PublicationTime expires = kIssued + 14 * kDay;
    const SeenIndex seenSame{10, kIssued, HashBytes(good)};
    const SeenIndex seenNewer{11, kIssued + kDay, HashBytes("newer")};
    const SeenIndex seenOlder{9, kIssued - kDay, HashBytes("older")};
    const struct {
        const char* name;
        std::string bytes;
        std::string channel;
        PublicationTime now;
        std::optional<SeenIndex> seen;
        IndexStatus status;
    } cases[] = {
        {"good, never seen one", good, "stabile", fresh, std::nullopt, IndexStatus::Ok},
        {"good, after an older one", good, "tester", fresh, seenOlder, IndexStatus::Ok},
        {"the same index again", good, "stabile", fresh, seenSame, IndexStatus::Ok},
        {"within the day of slack", good, "stabile", expires + kIndexExpirySlack, std::nullopt, IndexStatus::Ok},
        {"expired", good, "stabile", expires + kIndexExpirySlack + 1, std::nullopt, IndexStatus::Expired},
        {"signed a day ahead of the clock", good, "stabile", kIssued - kIndexExpirySlack, std::nullopt,
         IndexStatus::Ok},
        {"signed more than a day ahead", good, "stabile", kIssued - kIndexExpirySlack - 1, std::nullopt,
         IndexStatus::Ahead},
        {"its package published days ahead", SignIndex(publishedAhead, K().index1), "stabile", fresh, std::nullopt,
         IndexStatus::Ahead},
        {"older than seen", good, "stabile", fresh, seenNewer, IndexStatus::Older},
        {"the same version, other bytes", otherBytes, "stabile", fresh, seenSame, IndexStatus::Replayed},
        {"another product", SignIndex(vespa, K().index1), "stabile", fresh, std::nullopt, IndexStatus::OtherProduct},
        {"unknown channel", good, "beta", fresh, std::nullopt, IndexStatus::UnknownChannel},
        {"oversize", good + std::string(kMaxIndexBytes, ' '), "stabile", fresh, std::nullopt, IndexStatus::TooLarge},
        {"a byte changed", tampered, "stabile", fresh, std::nullopt, IndexStatus::NotSigned},
        {"a number the writer does not write", leadingZero, "stabile", fresh, std::nullopt, IndexStatus::Malformed},
        {"cut short", good.substr(0, good.size() - 1), "stabile", fresh, std::nullopt, IndexStatus::Malformed},
        {"signed by a root key", SignIndex(byRootKey, K().a), "stabile", fresh, std::nullopt, IndexStatus::NotSigned},
        {"signed by a rotated-out index key", SignIndex(byRootKey, K().index2), "stabile", fresh, std::nullopt,
         IndexStatus::NotSigned},
    };
    for (const auto& c : cases) {
        const IndexCheck check = CheckIndex(c.bytes, root, c.channel, c.now, c.seen);
        EXPECT_EQ(check.status, c.status) << c.name << ": " << Narrow(check.detail);
        EXPECT_EQ(IndexRefusalMessage(check).empty(), c.status == IndexStatus::Ok) << c.name;
    }

    const IndexCheck ok = CheckIndex(good, root, "stabile", fresh, std::nullopt);
    EXPECT_EQ(ok.entry.package, L"AGGIORNA-2026-06-30.zip");
    EXPECT_EQ(ok.entry.length, 123456789);
    EXPECT_EQ(ok.entry.rollout, 2500);
    EXPECT_EQ(ok.digest, HashBytes(good));
    EXPECT_TRUE(CheckIndex(good, root, "tester", fresh, std::nullopt).entry.suspended);

    // The operator is told the dates.
    const std::wstring expired =
        IndexRefusalMessage(CheckIndex(good, root, "stabile", expires + 3 * kDay, std::nullopt));
    EXPECT_NE(expired.find(L"scaduto il 14/07/2026 10:00:00 UTC"), std::wstring::npos) << Narrow(expired);
    EXPECT_NE(expired.find(L"data di questo computer 17/07/2026 10:00:00 UTC"), std::wstring::npos);
    const std::wstring older = IndexRefusalMessage(CheckIndex(good, root, "stabile", fresh, seenNewer));
    EXPECT_NE(older.find(L"(versione 10, firmato il 30/06/2026 10:00:00 UTC)"), std::wstring::npos)
        << Narrow(older);
    EXPECT_NE(older.find(L"(versione 11, firmato il 01/07/2026 10:00:00 UTC)"), std::wstring::npos);
}

// The package that the index names passes, and is held until the check is
// let go: nobody changes what was checked before the archiver has read it,
// and the archiver's way of opening it still works. Any other is refused,
// the log told why, and left closed, so it can be deleted.
TEST(SigningIndex, OnlyTheIndexedPackagePassesAndIsHeldUntilReleased) {
    TempDir dir(L"pkg");
    const std::wstring package = dir / L"Aggiorna.zip";
    // Larger than one hashing chunk, so the file is hashed in pieces.
    const std::string original = PackageBytes(kHashChunkBytes * 2 + 12345, 1);
    WriteFileBytes(package, original);
    ChannelEntry entry;
    entry.package = L"Aggiorna.zip";
    entry.length = static_cast<std::int64_t>(original.size());
    entry.sha256 = HashBytes(original);

    PackageAgainstIndex check = CheckPackageAgainstIndex(package, entry);
    ASSERT_TRUE(check.ok) << Narrow(check.detail);
    EXPECT_TRUE(HeldAgainstWriting(package));
    UniqueFile reader(CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(reader);
    reader = UniqueFile();
    check.package.reset();
    EXPECT_FALSE(HeldAgainstWriting(package));

    std::string changed = original;
    changed[changed.size() / 2] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
        const wchar_t* detail;
    } cases[] = {
        {"one byte changed", changed, L"SHA-256 del pacchetto "},
        {"one byte more", original + "x", L"lunghezza "},
        {"one byte less", original.substr(1), L"lunghezza "},
        {"another package of the same length", PackageBytes(original.size(), 2), L"SHA-256 del pacchetto "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(package, c.bytes);
        const PackageAgainstIndex refused = CheckPackageAgainstIndex(package, entry);
        EXPECT_FALSE(refused.ok);
        EXPECT_FALSE(refused.package);
        EXPECT_FALSE(HeldAgainstWriting(package));
        EXPECT_EQ(refused.detail.rfind(c.detail, 0), 0u) << Narrow(refused.detail);
    }
}

TEST(SigningIndex, RolloutIsStablePerOfficeAndReleaseAndNearItsFraction) {
    const Sha256 release1 = HashBytes("release 1"), release2 = HashBytes("release 2");
    int in1 = 0, in2 = 0, both = 0;
    for (int office = 0; office < 2000; ++office) {
        wchar_t identity[40];
        swprintf(identity, 40, L"%032x", static_cast<unsigned>(office * 7919 + 1));
        const bool first = IsInRollout(identity, release1, 2500);
        EXPECT_EQ(IsInRollout(identity, release1, 2500), first);
        // A larger fraction keeps every office it already had.
        EXPECT_TRUE(!first || IsInRollout(identity, release1, 5000));
        EXPECT_FALSE(IsInRollout(identity, release1, 0));
        EXPECT_TRUE(IsInRollout(identity, release1, kFullRollout));
        const bool second = IsInRollout(identity, release2, 2500);
        in1 += first;
        in2 += second;
        both += first && second;
    }
    EXPECT_GT(in1, 400);
    EXPECT_LT(in1, 600);
    EXPECT_GT(in2, 400);
    EXPECT_LT(in2, 600);
    // Each release draws its own cohort: about a quarter of a quarter are in both.
    EXPECT_LT(both, 250);
}

TEST(SigningIndex, RecordsOfTheHighestVersionsAreHiddenStrictAndNeverLowered) {
    TempDir product(L"prod");
    const std::wstring path = product / L"sorvane-versioni.txt";
    EXPECT_EQ(SeenVersionsPath(product.Path()), path);
    EXPECT_EQ(ReadSeenVersions(product.Path()).root, 0u);
    EXPECT_FALSE(ReadSeenVersions(product.Path()).index);

    RaiseSeenRoot(product.Path(), 3);
    const Sha256 digest = HashBytes("index 42");
    RaiseSeenIndex(product.Path(), SeenIndex{42, kIssued, digest});
    EXPECT_EQ(ReadFileBytes(path), "sorvane versions 1\r\nroot 3\r\nindex 42 2026-06-30T10:00:00Z " + HexOf(digest) +
                                       "\r\n");
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // Lower versions, and another index under the same version, change nothing.
    const std::string before = ReadFileBytes(path);
    RaiseSeenRoot(product.Path(), 2);
    RaiseSeenIndex(product.Path(), SeenIndex{41, kIssued, digest});
    RaiseSeenIndex(product.Path(), SeenIndex{42, kIssued + 1, HashBytes("other")});
    EXPECT_EQ(ReadFileBytes(path), before);
    RaiseSeenIndex(product.Path(), SeenIndex{43, kIssued + kDay, digest});
    EXPECT_EQ(ReadSeenVersions(product.Path()).index->version, 43u);
    EXPECT_EQ(ReadSeenVersions(product.Path()).root, 3u);
    EXPECT_FALSE(IsFile(path + L".tmp"));

    // An index taken under a root, root and index in one write; a lower
    // index only once that root retired the key of the index recorded.
    RecordAcceptedIndex(product.Path(), 4, SeenIndex{7, kIssued + 2 * kDay, digest}, false);
    EXPECT_EQ(ReadSeenVersions(product.Path()).index->version, 43u);
    EXPECT_EQ(ReadSeenVersions(product.Path()).root, 4u);
    RecordAcceptedIndex(product.Path(), 5, SeenIndex{7, kIssued + 2 * kDay, digest}, true);
    EXPECT_EQ(ReadSeenVersions(product.Path()).index->version, 7u);
    EXPECT_EQ(ReadSeenVersions(product.Path()).root, 5u);

    // A damaged record is an error, never a fresh start; a raise replaces it.
    const std::vector<std::string> damagedRecords = {"", "sorvane versions 1\r\nroot 3", "sorvane versions 1\r\nroot 03\r\n",
                                      "sorvane versions 1\r\nroot 3\r\nindex 0 2026-06-30T10:00:00Z " +
                                          HexOf(digest) + "\r\n",
                                      "sorvane versions 2\r\nroot 3\r\n", "sorvane versions 1\nroot 3\n"};
    for (const std::string& damaged : damagedRecords) {
        WriteFileBytes(path, damaged);
        try {
            ReadSeenVersions(product.Path());
            ADD_FAILURE() << "read: " << damaged;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << damaged;
        }
    }
    RaiseSeenRoot(product.Path(), 1);
    EXPECT_EQ(ReadFileBytes(path), "sorvane versions 1\r\nroot 1\r\n");
}

TEST(SigningIndex, ChannelSettingIsStabileWithoutTheFileAndOtherwiseOneNameOnly) {
    TempDir product(L"prod");
    const std::wstring path = product / L"sorvane-canale.txt";
    EXPECT_EQ(ChannelSettingPath(product.Path()), path);
    EXPECT_EQ(ReadChannelSetting(product.Path()), "stabile");
    WriteChannelSetting(product.Path(), "tester");
    EXPECT_EQ(ReadFileBytes(path), "tester\r\n");
    EXPECT_EQ(ReadChannelSetting(product.Path()), "tester");
    EXPECT_THROW(WriteChannelSetting(product.Path(), "Tester"), std::invalid_argument);

    // Written by hand, as a person writes it: with or without its line end,
    // blanks and blank lines around, a byte order mark, capitals.
    for (const char* text : {"prova\n", "prova", "prova\r\n\r\n", "prova \r\n", "  prova\t\n", "\r\nprova\r\n",
                             "\xEF\xBB\xBFprova\r\n", "\xEF\xBB\xBF Prova \r\n", "Prova\r\n", "PROVA"}) {
        WriteFileBytes(path, text);
        EXPECT_EQ(ReadChannelSetting(product.Path()), "prova") << text;
    }
    for (const char* text : {"", "\r\n", " \r\n", "\xEF\xBB\xBF", "prova beta\r\n", "prova\r\nbeta\r\n", "pr\xC3\xB2va\r\n",
                             "\xEF\xBB\xBF\xEF\xBB\xBFprova\r\n", "prova_2\r\n", "2prova\r\n"}) {
        WriteFileBytes(path, text);
        try {
            ReadChannelSetting(product.Path());
            ADD_FAILURE() << "read: " << text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << text;
        }
    }
    // A name between a great many blanks is no longer one a person wrote.
    WriteFileBytes(path, "prova" + std::string(300, ' '));
    EXPECT_THROW(ReadChannelSetting(product.Path()), RuntimeError);
}

// The index names its channels in small letters; the product's channel,
// whatever letters a person gave it, finds its entry.
TEST(SigningIndex, AChannelIsFoundWhateverItsLetterCase) {
    Index index;
    ChannelEntry stabile, tester;
    stabile.channel = "stabile";
    tester.channel = "tester";
    index.channels = {stabile, tester};
    for (const char* name : {"tester", "Tester", "TESTER"}) {
        ASSERT_NE(index.Find(name), nullptr) << name;
        EXPECT_EQ(index.Find(name)->channel, "tester");
    }
    EXPECT_EQ(index.Find("teste"), nullptr);
    EXPECT_EQ(index.Find("testers"), nullptr);
}
