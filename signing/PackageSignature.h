// Signed packages: the vendor signs each update package with a private key
// that never leaves its own machine; the program, which carries the matching
// public key compiled in, checks the signature before anything is unpacked.
// Whoever can change files on the FTP server (or on the way to the customer)
// can then only withhold an update, not replace it.
//
// ---- What is signed: the statement -----------------------------------------
//   offset  size  field
//   0       15    format tag, the ASCII bytes "SORVANE-PACKAGE"
//   15      2     format version, big-endian: 2 (the only one read)
//   17      2     N, the length in bytes of the name, big-endian, 1..1024
//   19      N     the package's file name in UTF-8, as the server lists it
//   19+N    8     publication time: seconds since 1970-01-01 00:00:00 UTC,
//                 unsigned big-endian, at most 2^63-1
//   27+N    8     the package's length in bytes, unsigned big-endian, at
//                 most 2^63-1
//   35+N    32    SHA-256 of the package file's whole content
// The signature is ECDSA over the curve P-256 (secp256r1, prime256v1) of the
// SHA-256 of these 67+N bytes. The version lets later formats live beside
// this one: a reader takes only the versions it knows. The first format,
// without a version or a length, was never installed at a customer and is
// not read; sorvane-sign writes version 2 and prints the signed length.
// tests/signing/fixtures/openssl/make-case.sh builds a signed package with
// openssl alone, following this description.
//
// ---- The .sig file --------------------------------------------------------
// "<package file name>.sig" beside the package: the statement followed by the
// signature as r||s, each 32 bytes unsigned big-endian (not DER); 131+N
// bytes in all, nothing before or after. It is fetched before the package,
// whose download then never takes a byte past the signed length.
//
// ---- The key files ---------------------------------------------------------
// Text, two lines, each ended by LF (CRLF is read too), hexadecimal digits in
// either case (written in lower case):
//   public key:   "sorvane-package-public-key-v1 ecdsa-p256"
//                 128 hex digits: X then Y, the point's coordinates, each 32
//                 bytes big-endian
//   private key:  "sorvane-package-private-key-v1 ecdsa-p256"
//                 192 hex digits: X, Y, then the secret scalar d
// Nothing else in the file. The public key is what CMake compiles into the
// program (-DSORVANE_PACKAGE_KEY=<file>).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Crypto.h"
#include "Handles.h"

namespace sorvane {

// Seconds since 1970-01-01 00:00:00 UTC.
using PublicationTime = std::int64_t;

constexpr char kStatementTag[] = "SORVANE-PACKAGE";
constexpr std::size_t kStatementTagBytes = sizeof kStatementTag - 1;
constexpr std::uint16_t kStatementVersion = 2;
// The tag and the version: what comes before the name's length.
constexpr std::size_t kStatementHeaderBytes = kStatementTagBytes + 2;
constexpr std::size_t kMaxSignedNameBytes = 1024;
// The largest valid .sig: whoever fetches one need never take more.
constexpr std::size_t kMaxSignatureFileBytes =
    kStatementHeaderBytes + 2 + kMaxSignedNameBytes + 8 + 8 + 32 + 64;

constexpr char kPublicKeyHeader[] = "sorvane-package-public-key-v1 ecdsa-p256";
constexpr char kPrivateKeyHeader[] = "sorvane-package-private-key-v1 ecdsa-p256";

// The .sig that belongs to a package: its path with ".sig" appended.
std::wstring SignaturePathFor(const std::wstring& packagePath);

// ---- the statement and the .sig ----------------------------------------------

struct Statement {
    std::string nameUtf8;
    PublicationTime published = 0;
    std::int64_t packageLength = 0;
    Sha256 packageHash{};
};

// The statement's bytes. Throws std::invalid_argument for a name that is
// empty or longer than kMaxSignedNameBytes, or a negative time or length.
std::string EncodeStatement(const Statement& statement);

struct SignatureFile {
    Statement statement;
    std::string statementBytes;  // exactly what the signature covers
    EcdsaSignature signature{};
};

// Reads a .sig's content; empty when it does not follow the layout exactly
// (wrong tag or version, sizes that disagree, a name that is not UTF-8, a
// time or length too large).
std::optional<SignatureFile> DecodeSignatureFile(const std::string& bytes);

// ---- key files -----------------------------------------------------------------

std::string FormatPublicKey(const PublicKey& key);
std::string FormatPrivateKey(const PrivateKey& key);
std::optional<PublicKey> ParsePublicKey(const std::string& text);
std::optional<PrivateKey> ParsePrivateKey(const std::string& text);

// Reads a private key file (the program itself has its public key compiled
// in); RuntimeError when it cannot be read or is no private key file (number
// ERROR_INVALID_DATA, the path in the description).
PrivateKey ReadPrivateKeyFile(const std::wstring& path);
// Written whole or not at all (a temporary file renamed over the target).
void WriteKeyFile(const std::wstring& path, const std::string& text);

// ---- signing -----------------------------------------------------------------------

// Signs `packagePath` under `name` and `published` and writes its .sig beside
// it (SignaturePathFor), replacing any earlier one in one step. The package
// is held open without write sharing while it is hashed.
void SignPackage(const PrivateKey& key, const std::wstring& packagePath, const std::wstring& name,
                 PublicationTime published);

// Now, in seconds since 1970 UTC.
PublicationTime CurrentPublicationTime();

// ---- the accepted publication times ------------------------------------------------

// 9999-12-31T23:59:59Z: the last time the record of the package installed
// last (four-digit years) can hold.
constexpr PublicationTime kLastPublicationTime = 253402300799;
// How far ahead of this computer's clock a publication time may be: the
// vendor's clock and the customer's disagree by minutes, and time zones by
// hours, never by more.
constexpr PublicationTime kPublicationLeeway = 24 * 60 * 60;

// True when a package published at `published` must be refused on a
// computer whose clock says `now`: more than a day ahead of it, or after the
// year 9999. Such a time, once recorded as installed, would keep every
// later package out.
bool IsPublishedTooFarAhead(PublicationTime published, PublicationTime now);

// A publication time written as decimal digits (as in a run's journal):
// digits only, no sign, no spaces, at most kLastPublicationTime. Empty for
// anything else; never throws.
std::optional<PublicationTime> ParsePublicationSeconds(const std::string& text);

// ---- checking ----------------------------------------------------------------------

enum class SignatureStatus {
    Ok,              // signed by the key, for this name, over this content
    Missing,         // no .sig beside the package
    Malformed,       // a .sig that does not follow the layout (truncated, too long, ...)
    WrongSignature,  // not made by the key, or the package's content differs from the signed one
    OtherName,       // made by the key, but for a package of another name
    TooFarAhead,     // made by the key for this package, with a publication
                     // time IsPublishedTooFarAhead refuses
};

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::Missing;
    // Ok, OtherName and TooFarAhead (an authentic statement): what the
    // vendor signed.
    PublicationTime published = 0;
    std::wstring signedName;
    // Ok only: the SHA-256 the vendor signed, which the package's content has.
    Sha256 packageHash{};
    // This computer's clock when the check judged the publication time.
    PublicationTime checkedAt = 0;
    // A refusal's reason for the run log, which the operator's message leaves
    // out: the sizes or digests that disagree, the file that is missing.
    std::wstring detail;
    // Ok only: the package, open for reading with read sharing only, so no
    // one can change, replace or delete it. Keep it (or the whole check)
    // alive until the extraction has ended; the archiver can still read the
    // package. Refusals leave the package closed, so it can be deleted.
    UniqueFile package;

    bool Ok() const { return status == SignatureStatus::Ok; }
};

// Checks `packagePath` against its .sig at `sigPath` and the name the server
// lists it under (`listedName`, compared without regard to letter case).
// Throws RuntimeError when the package itself cannot be opened and read, or
// the .sig exists but cannot be read: those are failures of the machine,
// not verdicts on the package.
SignatureCheck CheckPackageSignature(const std::wstring& packagePath, const std::wstring& sigPath,
                                     const std::wstring& listedName, const PublicKey& key);

// The statement of a .sig's content (`sigBytes`), once its signature by
// `key` is verified; empty when it is malformed or not by the key. Nothing
// in it is checked against a package.
std::optional<Statement> VerifiedStatement(const std::string& sigBytes, const PublicKey& key);

// The package length that the .sig at `sigPath` states, once its signature
// by `key` is verified; empty when it is missing, malformed or not by the
// key. Whoever downloads the package takes no byte past it.
std::optional<std::int64_t> SignedPackageLength(const std::wstring& sigPath, const PublicKey& key);

// The message box text for a refusal (empty for Ok).
std::wstring RefusalMessage(const SignatureCheck& check);

// ---- publication times in text ----------------------------------------------------

// "2024-06-10T06:13:20Z"
std::wstring FormatIsoTime(PublicationTime time);
std::optional<PublicationTime> ParseIsoTime(const std::wstring& text);
// "10/06/2024 06:13:20 UTC", for the operator.
std::wstring FormatOperatorTime(PublicationTime time);

}  // namespace sorvane
