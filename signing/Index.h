// The index: one small signed file on the server that says, per channel,
// which package is current, with its length, SHA-256 and publication time,
// how far its rollout has gone and whether it is suspended. It carries a
// version that only grows and an expiry, so a server that withholds a
// release, or keeps serving an old index, is noticed; and the product's
// name, so the index of another of the vendor's products is refused. It is
// signed by an index key that the trusted root names (Roots.h).
//
// ---- The file ----------------------------------------------------------------
// "sorvane-index.txt" (kIndexFileName), UTF-8 without a byte order mark,
// every line ended by CRLF, at most kMaxIndexBytes, the lines in this order
// and nothing else:
//
//   sorvane index 1                       the format and its version (the only one read)
//   product Morva                         the product it is for
//   version 42                            1.., each new index one more
//   issued 2026-06-30T10:00:00Z           when it was signed (UTC)
//   expires 2026-07-14T10:00:00Z          after this (and a day of slack) it is refused
//   channel stabile                       per channel, ascending by name, each once
//   package AGGIORNA-2026-06-30.zip       the package's file name on the server
//   length 123456789                      its length in bytes, 1..2^63-1
//   sha256 <64 lowercase hex>             the SHA-256 of its whole content
//   published 2026-06-30T09:58:12Z        its publication time (UTC)
//   rollout 2500                          basis points: 0..10000 (10000 everybody)
//   suspended no                          "yes": nobody installs it
//   manifest <64 lowercase hex> 81234     only in a release published with its
//                                         manifest: the manifest's SHA-256 and
//                                         length (Manifest.h)
//   channel tester                        the next channel's lines
//   ...
//   signed                                the end of what the signature covers
//   signature <fingerprint> <128 hex>     exactly one, by an index key (SignedText.h)
//
// Times are "YYYY-MM-DDThh:mm:ssZ" (FormatIsoTime). A channel name is 1..32
// of a-z, 0-9 and "-", starting with a letter; a package name 1..255
// characters, none of them a control character or \ / : * ? " < > |, not
// beginning or ending with a space or a dot. There are 1..kMaxChannels
// channels. The reader accepts only what the writer makes: a text is read,
// then written again, and must give the same bytes.
//
// ---- What the program accepts --------------------------------------------------
// Signed by an index key of the trusted root; for the product "Morva"; not
// older than the highest version this product folder has seen, and at that
// very version only with the same bytes (another text under the same number
// is a replay or a fork); now at most its expiry plus a day (clocks differ);
// naming the channel the product folder follows; neither signed nor its
// package published more than a day after now (a time far ahead, once
// recorded as installed, would refuse every later package as older).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Crypto.h"
#include "Handles.h"
#include "PublicationTime.h"
#include "Roots.h"
#include "SignedText.h"

namespace sorvane {

constexpr char kProductName[] = "Morva";
constexpr wchar_t kIndexFileName[] = L"sorvane-index.txt";
constexpr char kIndexFormatLine[] = "sorvane index 1";
constexpr std::size_t kMaxIndexBytes = 64 * 1024;
constexpr std::size_t kMaxChannels = 32;
constexpr std::size_t kMaxPackageNameChars = 255;
constexpr std::uint64_t kMaxIndexVersion = 999999999999999999ULL;
constexpr int kFullRollout = 10000;
// How far past its expiry an index is still taken: the vendor's clock and
// an office's disagree by minutes, time zones by hours.
constexpr PublicationTime kIndexExpirySlack = 24 * 60 * 60;
constexpr char kDefaultChannel[] = "stabile";

// The release's manifest (Manifest.h), as the index names it: what the
// program downloads only the changed files by.
struct ManifestReference {
    Sha256 sha256{};
    std::uint64_t length = 0;
    bool operator==(const ManifestReference& other) const {
        return sha256 == other.sha256 && length == other.length;
    }
};

struct ChannelEntry {
    std::string channel;
    std::wstring package;  // the file's name on the server
    std::int64_t length = 0;
    Sha256 sha256{};
    PublicationTime published = 0;
    int rollout = kFullRollout;  // basis points
    bool suspended = false;
    std::optional<ManifestReference> manifest;
};

struct Index {
    std::string product;
    std::uint64_t version = 0;
    PublicationTime issued = 0;
    PublicationTime expires = 0;
    std::vector<ChannelEntry> channels;  // ascending by name
    std::optional<SignatureLine> signature;

    // The entry of the channel named so, letter case ignored (a channel
    // typed by a person); null when there is none.
    const ChannelEntry* Find(const std::string& channel) const;
};

bool IsChannelName(const std::string& name);
bool IsPackageName(const std::wstring& name);

// The signed part, through "signed" and its CRLF; channels are sorted by
// name first. Throws std::invalid_argument for an index the reader would
// refuse (a name, time or count out of its range, a channel twice).
std::string FormatIndexBody(Index index);
// Signs the index with `key` and returns the whole file.
std::string SignIndex(Index& index, const PrivateKey& key);
// Empty for anything SignIndex does not make, larger than kMaxIndexBytes
// included. The signature is not checked here.
std::optional<Index> ParseIndex(const std::string& bytes);

// The index this product folder has seen with the highest version.
struct SeenIndex {
    std::uint64_t version = 0;
    PublicationTime issued = 0;
    Sha256 digest{};  // SHA-256 of the whole file
};

enum class IndexStatus {
    Ok,
    TooLarge,        // more than kMaxIndexBytes
    Malformed,       // not an index as the writer makes it
    NotSigned,       // not signed by an index key of the trusted root
    OtherProduct,    // an index of another product
    Older,           // a lower version than the highest seen
    Replayed,        // the highest version seen, with other bytes
    Expired,         // past its expiry and the day of slack
    Ahead,           // signed, or its package published, more than a day after now
    UnknownChannel,  // no entry for the product's channel
};

struct IndexCheck {
    IndexStatus status = IndexStatus::Malformed;
    Index index;                     // from NotSigned on: what the file says
    ChannelEntry entry;              // Ok and Ahead only
    Sha256 digest{};                 // of the whole file
    PublicationTime checkedAt = 0;   // the clock the expiry was judged by
    std::optional<SeenIndex> highest;  // what it was compared with
    std::string channel;
    std::wstring detail;             // for the log
    bool Ok() const { return status == IndexStatus::Ok; }
};

// Checks an index's bytes against the trusted root, the product folder's
// channel and highest index seen, and the clock `now`.
IndexCheck CheckIndex(const std::string& bytes, const Root& root, const std::string& channel,
                      PublicationTime now, const std::optional<SeenIndex>& highestSeen);

// The operator's text for a refusal (empty for Ok), naming the dates.
std::wstring IndexRefusalMessage(const IndexCheck& check);

// A downloaded package against the index's entry: its length and SHA-256.
struct PackageAgainstIndex {
    bool ok = false;
    std::wstring detail;  // for the log: the lengths or digests that differ
    // Ok only: the package, open for reading with read sharing only, so no
    // one can change, replace or delete it until the extraction has ended.
    UniqueFile package;
};
// Throws RuntimeError when the package cannot be opened and read.
PackageAgainstIndex CheckPackageAgainstIndex(const std::wstring& packagePath, const ChannelEntry& entry);
// The operator's text for a package that is not the index's.
std::wstring PackageNotIndexedMessage(const std::wstring& package);

// True when the office of `productIdentity` (ProductRecords.h) takes the
// package of SHA-256 `packageHash` at `rollout` basis points: the first 8
// bytes of SHA-256(identity's UTF-8 || packageHash), big-endian, modulo
// 10000, below the fraction. Each release draws a fresh cohort; an office's
// turn for one release never changes.
bool IsInRollout(const std::wstring& productIdentity, const Sha256& packageHash, int rollout);

}  // namespace sorvane
