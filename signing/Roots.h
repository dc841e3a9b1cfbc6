// The root of trust: which keys may sign the index (Index.h), and which keys
// may change that. n root keys, kept offline by separate people, of which k
// (the threshold, 2 of 3 by default) must sign every root; the program
// carries its first root compiled in and follows later ones from the server.
// One stolen root key can do nothing alone; a stolen index key is made
// useless by a root of the next version that names another one.
//
// ---- The file ----------------------------------------------------------------
// "sorvane-root-<N>.txt" for root version N (RootFileName), UTF-8 without a
// byte order mark, every line ended by CRLF, at most kMaxRootBytes, the lines
// in this order and nothing else:
//
//   sorvane root 1              the format and its version (the only one read)
//   product Morva               the product the keys are for
//   version 2                   N: 1 for the first root, each next one N+1
//   threshold 2                 k: 1..n
//   root-key <128 hex>          n lines (1..kMaxRootKeys): the public root
//   root-key <128 hex>            keys, X then Y, lowercase hex
//   root-key <128 hex>
//   index-key <128 hex>         1..kMaxIndexKeys lines: the keys that may
//                                 sign the index
//   signed                      the end of what the signatures cover
//   signature <fingerprint> <128 hex>   one line per signing key (SignedText.h)
//
// No key appears twice, in one list or across both (a root key never signs
// the index). The signatures follow in the order they were added, each key
// at most once. The root has no expiry: a program built years ago must still
// reach today's root, and a frozen server is noticed by the index's expiry.
//
// ---- Trust -------------------------------------------------------------------
// Root N+1 is trusted when root N is, and the file carries valid signatures
// of k(N) distinct keys of root N and of k(N+1) distinct keys of its own; a
// key in both counts for both. Every signature line must name a key of root
// N or N+1 and verify: a writer never makes any other. The first root is
// trusted because it is compiled in (its own k signatures are checked by the
// build's tests and by sorvane-sign).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Crypto.h"
#include "SignedText.h"

namespace sorvane {

constexpr char kRootFormatLine[] = "sorvane root 1";
constexpr std::size_t kMaxRootBytes = 16 * 1024;
constexpr std::size_t kMaxRootKeys = 16;
constexpr std::size_t kMaxIndexKeys = 4;
// How many versions past its own the program follows in one run.
constexpr std::uint64_t kMaxRootSteps = 64;
constexpr std::uint64_t kMaxRootVersion = 999999999999999999ULL;

// "sorvane-root-<version>.txt", the name a root has on the server.
std::wstring RootFileName(std::uint64_t version);

struct Root {
    std::string product;
    std::uint64_t version = 0;
    std::uint64_t threshold = 0;
    std::vector<PublicKey> rootKeys;
    std::vector<PublicKey> indexKeys;
    std::vector<SignatureLine> signatures;

    bool HasRootKey(const PublicKey& key) const;
    bool HasIndexKey(const PublicKey& key) const;
};

// The signed part, through "signed" and its CRLF. Throws std::invalid_argument
// for a root the reader would refuse (no keys, a key twice, a threshold out
// of 1..n, a product name that is not one word of letters and digits).
std::string FormatRootBody(const Root& root);
// The whole file: the body and its signature lines.
std::string FormatRoot(const Root& root);
// Empty for anything FormatRoot does not make, larger than kMaxRootBytes
// included.
std::optional<Root> ParseRoot(const std::string& bytes);

// Adds `key`'s signature over the root's body. Throws std::invalid_argument
// when the root already carries a signature by that key.
void AddRootSignature(Root& root, const PrivateKey& key);

enum class RootVerdict {
    Trusted,
    Malformed,       // not a root file as the writer makes it
    OtherProduct,    // a root of another product
    NotNext,         // not the version after the trusted one
    UnknownSigner,   // a signature line naming a key of neither root
    BadSignature,    // a signature line that does not verify
    TooFewOfTrusted, // fewer than k of the trusted root's keys signed it
    TooFewOfItself,  // fewer than its own k of its own keys signed it
};

struct RootCheck {
    RootVerdict verdict = RootVerdict::Malformed;
    std::optional<Root> root;  // Trusted only
    std::wstring detail;       // for the log: counts, the version
};

// Checks a first root against itself: k of its own keys.
RootCheck CheckFirstRoot(const std::string& bytes);
// Checks `bytes` as the root after `trusted`.
RootCheck CheckNextRoot(const Root& trusted, const std::string& bytes);

// The text of a root version, or empty when there is none (the server has no
// such file). Throws for a failure to fetch, which ends the walk too.
using RootFetch = std::function<std::optional<std::string>(std::uint64_t version)>;

struct RootWalk {
    Root root;                   // the highest root trusted
    bool belowHighestSeen = false;  // it is older than one this product reached before
    std::uint64_t highestSeen = 0;
    // A root above `highestSeen` retired an index key its predecessor named:
    // whatever that key signed, the version this product took from it
    // included, no longer counts (a thief who signed an index of a huge
    // version must not freeze the office once the vendor has rotated).
    bool indexKeyRetiredSinceSeen = false;
    // Why the walk stopped where it did (no next root, or the refused one).
    std::wstring stoppedBecause;
};

// From the compiled-in root, follows versions N+1, N+2, ... (at most
// kMaxRootSteps of them), stopping at the first version the server lacks or
// the first it refuses. `belowHighestSeen` when the root reached is older
// than `highestSeen` (the product folder's record): a server that withholds
// a newer root, to bring back an index key it revoked, is refused.
RootWalk WalkRootChain(const Root& compiledRoot, const RootFetch& fetch, std::uint64_t highestSeen);

}  // namespace sorvane
