#include "Roots.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "Error.h"

namespace sorvane {

namespace {

constexpr char kProductWord[] = "product ";
constexpr char kVersionWord[] = "version ";
constexpr char kThresholdWord[] = "threshold ";
constexpr char kRootKeyWord[] = "root-key ";
constexpr char kIndexKeyWord[] = "index-key ";

bool StartsWith(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }

std::string After(const std::string& line, const char* word) {
    return line.substr(std::char_traits<char>::length(word));
}

bool IsProductName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool Contains(const std::vector<PublicKey>& keys, const PublicKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void CheckWritable(const Root& root) {
    if (!IsProductName(root.product)) throw std::invalid_argument("product name not one word");
    if (root.version < 1 || root.version > kMaxRootVersion) throw std::invalid_argument("root version out of range");
    if (root.rootKeys.empty() || root.rootKeys.size() > kMaxRootKeys)
        throw std::invalid_argument("number of root keys out of range");
    if (root.indexKeys.empty() || root.indexKeys.size() > kMaxIndexKeys)
        throw std::invalid_argument("number of index keys out of range");
    if (root.threshold < 1 || root.threshold > root.rootKeys.size())
        throw std::invalid_argument("threshold out of 1..n");
    std::set<std::string> seen;
    for (const auto* keys : {&root.rootKeys, &root.indexKeys})
        for (const PublicKey& key : *keys)
            if (!seen.insert(KeyText(key)).second) throw std::invalid_argument("a key named twice");
}

// Counts the distinct keys of `keys` among the verified signers.
std::size_t CountSigners(const std::vector<PublicKey>& keys, const std::set<std::string>& signers) {
    std::size_t count = 0;
    for (const PublicKey& key : keys) count += signers.count(KeyFingerprint(key));
    return count;
}

// Checks every signature of `root` (parsed from `bytes`) against the keys
// of `trusted` and its own; fills the verdict when one fails.
bool CheckSignatures(const Root* trusted, const Root& root, const std::string& body, RootCheck& check) {
    std::set<std::string> signers;
    for (const SignatureLine& line : root.signatures) {
        const PublicKey* key = nullptr;
        for (const auto* keys : {trusted ? &trusted->rootKeys : nullptr, &root.rootKeys}) {
            if (!keys) continue;
            for (const PublicKey& candidate : *keys)
                if (KeyFingerprint(candidate) == line.fingerprint) key = &candidate;
        }
        if (!key) {
            check.verdict = RootVerdict::UnknownSigner;
            check.detail = L"firma di una chiave sconosciuta " + Widen(line.fingerprint.substr(0, 16));
            return false;
        }
        bool valid = false;
        try {
            valid = VerifyBody(body, *key, line);
        } catch (const RuntimeError&) {
            // A key that is no point of the curve: no writer makes one.
        }
        if (!valid) {
            check.verdict = RootVerdict::BadSignature;
            check.detail = L"firma non valida della chiave " + Widen(line.fingerprint.substr(0, 16));
            return false;
        }
        signers.insert(line.fingerprint);
    }
    if (trusted) {
        const std::size_t count = CountSigners(trusted->rootKeys, signers);
        if (count < trusted->threshold) {
            check.verdict = RootVerdict::TooFewOfTrusted;
            check.detail = L"firmata da " + std::to_wstring(count) + L" chiavi della radice " +
                           std::to_wstring(trusted->version) + L", ne servono " +
                           std::to_wstring(trusted->threshold);
            return false;
        }
    }
    const std::size_t own = CountSigners(root.rootKeys, signers);
    if (own < root.threshold) {
        check.verdict = RootVerdict::TooFewOfItself;
        check.detail = L"firmata da " + std::to_wstring(own) + L" delle sue chiavi, ne servono " +
                       std::to_wstring(root.threshold);
        return false;
    }
    return true;
}

}  // namespace

std::wstring RootFileName(std::uint64_t version) {
    return L"sorvane-root-" + std::to_wstring(version) + L".txt";
}

bool Root::HasRootKey(const PublicKey& key) const { return Contains(rootKeys, key); }
bool Root::HasIndexKey(const PublicKey& key) const { return Contains(indexKeys, key); }

std::string FormatRootBody(const Root& root) {
    CheckWritable(root);
    std::string out = std::string(kRootFormatLine) + "\r\n";
    out += kProductWord + root.product + "\r\n";
    out += kVersionWord + std::to_string(root.version) + "\r\n";
    out += kThresholdWord + std::to_string(root.threshold) + "\r\n";
    for (const PublicKey& key : root.rootKeys) out += kRootKeyWord + KeyText(key) + "\r\n";
    for (const PublicKey& key : root.indexKeys) out += kIndexKeyWord + KeyText(key) + "\r\n";
    out += std::string(kSignedLine) + "\r\n";
    return out;
}

std::string FormatRoot(const Root& root) {
    std::string out = FormatRootBody(root);
    for (const SignatureLine& line : root.signatures) out += FormatSignatureLine(line) + "\r\n";
    return out;
}

std::optional<Root> ParseRoot(const std::string& bytes) {
    if (bytes.size() > kMaxRootBytes) return std::nullopt;
    const std::optional<SignedText> text = SplitSignedText(bytes, 2 * kMaxRootKeys);
    if (!text) return std::nullopt;
    const std::vector<std::string>& lines = text->bodyLines;
    if (lines.size() < 7 || lines[0] != kRootFormatLine || !StartsWith(lines[1], kProductWord) ||
        !StartsWith(lines[2], kVersionWord) || !StartsWith(lines[3], kThresholdWord))
        return std::nullopt;
    Root root;
    root.product = After(lines[1], kProductWord);
    const std::optional<std::uint64_t> version = ParseCount(After(lines[2], kVersionWord), kMaxRootVersion);
    const std::optional<std::uint64_t> threshold = ParseCount(After(lines[3], kThresholdWord), kMaxRootKeys);
    if (!version || !threshold) return std::nullopt;
    root.version = *version;
    root.threshold = *threshold;
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
        const bool rootKey = StartsWith(lines[i], kRootKeyWord);
        // Root keys first, then index keys.
        if (rootKey && !root.indexKeys.empty()) return std::nullopt;
        if (!rootKey && !StartsWith(lines[i], kIndexKeyWord)) return std::nullopt;
        const std::optional<PublicKey> key = ParseKeyText(After(lines[i], rootKey ? kRootKeyWord : kIndexKeyWord));
        if (!key) return std::nullopt;
        (rootKey ? root.rootKeys : root.indexKeys).push_back(*key);
    }
    root.signatures = text->signatures;
    // Whatever the writer would not make (a key twice, a threshold above n,
    // too many keys) is refused by writing the root again.
    try {
        if (FormatRoot(root) != bytes) return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return root;
}

void AddRootSignature(Root& root, const PrivateKey& key) {
    const std::string fingerprint = KeyFingerprint(key.Public());
    for (const SignatureLine& line : root.signatures)
        if (line.fingerprint == fingerprint) throw std::invalid_argument("the root already carries this key's signature");
    root.signatures.push_back(SignBody(FormatRootBody(root), key));
}

RootCheck CheckFirstRoot(const std::string& bytes) {
    RootCheck check;
    std::optional<Root> root = ParseRoot(bytes);
    if (!root) {
        check.detail = L"non \u00E8 un file di radice";
        return check;
    }
    if (!CheckSignatures(nullptr, *root, FormatRootBody(*root), check)) return check;
    check.verdict = RootVerdict::Trusted;
    check.root = std::move(root);
    return check;
}

RootCheck CheckNextRoot(const Root& trusted, const std::string& bytes) {
    RootCheck check;
    std::optional<Root> root = ParseRoot(bytes);
    if (!root) {
        check.detail = L"non \u00E8 un file di radice";
        return check;
    }
    if (root->product != trusted.product) {
        check.verdict = RootVerdict::OtherProduct;
        check.detail = L"radice del prodotto " + Widen(root->product);
        return check;
    }
    if (root->version != trusted.version + 1) {
        check.verdict = RootVerdict::NotNext;
        check.detail = L"versione " + std::to_wstring(root->version) + L" al posto della " +
                       std::to_wstring(trusted.version + 1);
        return check;
    }
    if (!CheckSignatures(&trusted, *root, FormatRootBody(*root), check)) return check;
    check.verdict = RootVerdict::Trusted;
    check.root = std::move(root);
    return check;
}

RootWalk WalkRootChain(const Root& compiledRoot, const RootFetch& fetch, std::uint64_t highestSeen) {
    RootWalk walk;
    walk.root = compiledRoot;
    walk.highestSeen = highestSeen;
    for (std::uint64_t step = 0; step < kMaxRootSteps; ++step) {
        const std::uint64_t next = walk.root.version + 1;
        const std::optional<std::string> bytes = fetch(next);
        if (!bytes) {
            walk.stoppedBecause = L"nessuna radice " + std::to_wstring(next);
            break;
        }
        RootCheck check = CheckNextRoot(walk.root, *bytes);
        if (check.verdict != RootVerdict::Trusted) {
            walk.stoppedBecause = L"radice " + std::to_wstring(next) + L" rifiutata: " + check.detail;
            break;
        }
        if (next > highestSeen)
            for (const PublicKey& key : walk.root.indexKeys)
                if (!check.root->HasIndexKey(key)) walk.indexKeyRetiredSinceSeen = true;
        walk.root = std::move(*check.root);
        if (step + 1 == kMaxRootSteps) walk.stoppedBecause = L"raggiunto il numero massimo di radici per volta";
    }
    walk.belowHighestSeen = walk.root.version < highestSeen;
    return walk;
}

}  // namespace sorvane
