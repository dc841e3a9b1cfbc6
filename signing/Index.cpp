#include "Index.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "Error.h"
#include "FileSystem.h"
#include "Sha256.h"
#include "Text.h"

namespace sorvane {

namespace {

constexpr std::size_t kHeaderLines = 5;
constexpr std::size_t kChannelLines = 7;  // and the manifest's, when it has one
// A manifest is at most 64 MB (Manifest.h); a length past it is nobody's.
constexpr std::uint64_t kMaxIndexedManifestBytes = 64u << 20;

struct Words {
    static constexpr const char* product = "product ";
    static constexpr const char* version = "version ";
    static constexpr const char* issued = "issued ";
    static constexpr const char* expires = "expires ";
    static constexpr const char* channel = "channel ";
    static constexpr const char* package = "package ";
    static constexpr const char* length = "length ";
    static constexpr const char* sha256 = "sha256 ";
    static constexpr const char* published = "published ";
    static constexpr const char* rollout = "rollout ";
    static constexpr const char* suspended = "suspended ";
    static constexpr const char* manifest = "manifest ";
};

std::optional<PublicationTime> Time(const std::string& line, const char* word) {
    const std::optional<std::string> text = ValueAfter(line, word);
    if (!text) return std::nullopt;
    const std::optional<PublicationTime> time = ParseIsoTime(Widen(*text));
    if (!time || *time > kLastPublicationTime) return std::nullopt;
    return time;
}

std::string TimeText(PublicationTime time) {
    if (time < 0 || time > kLastPublicationTime) throw std::invalid_argument("time out of range");
    return Narrow(FormatIsoTime(time));
}

}  // namespace

const ChannelEntry* Index::Find(const std::string& channel) const {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const ChannelEntry& entry : channels)
        if (std::equal(entry.channel.begin(), entry.channel.end(), channel.begin(), channel.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return &entry;
    return nullptr;
}

bool IsChannelName(const std::string& name) {
    if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool IsPackageName(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxPackageNameChars) return false;
    if (name.front() == L' ' || name.back() == L' ' || name.front() == L'.' || name.back() == L'.') return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F || std::wstring(L"\\/:*?\"<>|").find(c) != std::wstring::npos) return false;
    return true;
}

std::string FormatIndexBody(Index index) {
    if (index.product.empty() || index.product.size() > 32 ||
        !std::all_of(index.product.begin(), index.product.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        throw std::invalid_argument("product name not one word");
    if (index.version < 1 || index.version > kMaxIndexVersion) throw std::invalid_argument("index version out of range");
    if (index.channels.empty() || index.channels.size() > kMaxChannels)
        throw std::invalid_argument("number of channels out of range");
    std::sort(index.channels.begin(), index.channels.end(),
              [](const ChannelEntry& a, const ChannelEntry& b) { return a.channel < b.channel; });
    std::string out = std::string(kIndexFormatLine) + "\r\n";
    out += Words::product + index.product + "\r\n";
    out += Words::version + std::to_string(index.version) + "\r\n";
    out += Words::issued + TimeText(index.issued) + "\r\n";
    out += Words::expires + TimeText(index.expires) + "\r\n";
    for (std::size_t i = 0; i < index.channels.size(); ++i) {
        const ChannelEntry& entry = index.channels[i];
        if (!IsChannelName(entry.channel) || (i > 0 && index.channels[i - 1].channel == entry.channel))
            throw std::invalid_argument("channel name unfit or given twice");
        if (!IsPackageName(entry.package)) throw std::invalid_argument("package name unfit");
        if (entry.length < 1) throw std::invalid_argument("package length out of range");
        if (entry.rollout < 0 || entry.rollout > kFullRollout) throw std::invalid_argument("rollout out of 0..10000");
        out += Words::channel + entry.channel + "\r\n";
        out += Words::package + Narrow(entry.package) + "\r\n";
        out += Words::length + std::to_string(entry.length) + "\r\n";
        out += Words::sha256 + HexOf(entry.sha256) + "\r\n";
        out += Words::published + TimeText(entry.published) + "\r\n";
        out += Words::rollout + std::to_string(entry.rollout) + "\r\n";
        out += Words::suspended + std::string(entry.suspended ? "yes" : "no") + "\r\n";
        if (entry.manifest) {
            if (entry.manifest->length < 1 || entry.manifest->length > kMaxIndexedManifestBytes)
                throw std::invalid_argument("manifest length out of range");
            out += Words::manifest + HexOf(entry.manifest->sha256) + " " + std::to_string(entry.manifest->length) +
                   "\r\n";
        }
    }
    out += std::string(kSignedLine) + "\r\n";
    return out;
}

std::string SignIndex(Index& index, const PrivateKey& key) {
    std::sort(index.channels.begin(), index.channels.end(),
              [](const ChannelEntry& a, const ChannelEntry& b) { return a.channel < b.channel; });
    const std::string body = FormatIndexBody(index);
    index.signature = SignBody(body, key);
    return body + FormatSignatureLine(*index.signature) + "\r\n";
}

std::optional<Index> ParseIndex(const std::string& bytes) {
    if (bytes.size() > kMaxIndexBytes) return std::nullopt;
    const std::optional<SignedText> text = SplitSignedText(bytes, 1);
    if (!text || text->signatures.size() != 1) return std::nullopt;
    const std::vector<std::string>& lines = text->bodyLines;
    if (lines.size() < kHeaderLines + kChannelLines + 1 || lines[0] != kIndexFormatLine) return std::nullopt;
    Index index;
    const std::optional<std::string> product = ValueAfter(lines[1], Words::product);
    const std::optional<std::string> version = ValueAfter(lines[2], Words::version);
    const std::optional<PublicationTime> issued = Time(lines[3], Words::issued);
    const std::optional<PublicationTime> expires = Time(lines[4], Words::expires);
    if (!product || !version || !issued || !expires) return std::nullopt;
    const std::optional<std::uint64_t> number = ParseCount(*version, kMaxIndexVersion);
    if (!number) return std::nullopt;
    index.product = *product;
    index.version = *number;
    index.issued = *issued;
    index.expires = *expires;
    const std::size_t end = lines.size() - 1;  // the "signed" line
    for (std::size_t at = kHeaderLines; at < end;) {
        if (at + kChannelLines > end) return std::nullopt;
        ChannelEntry entry;
        const std::optional<std::string> channel = ValueAfter(lines[at], Words::channel);
        const std::optional<std::string> package = ValueAfter(lines[at + 1], Words::package);
        const std::optional<std::string> length = ValueAfter(lines[at + 2], Words::length);
        const std::optional<std::string> sha = ValueAfter(lines[at + 3], Words::sha256);
        const std::optional<PublicationTime> published = Time(lines[at + 4], Words::published);
        const std::optional<std::string> rollout = ValueAfter(lines[at + 5], Words::rollout);
        const std::optional<std::string> suspended = ValueAfter(lines[at + 6], Words::suspended);
        if (!channel || !package || !length || !sha || !published || !rollout || !suspended) return std::nullopt;
        const std::optional<std::uint64_t> bytesLong = ParseCount(*length, static_cast<std::uint64_t>(INT64_MAX));
        const std::optional<std::uint64_t> basisPoints = ParseCount(*rollout, kFullRollout);
        if (!bytesLong || !basisPoints || !ParseLowerHex(*sha, entry.sha256.data(), entry.sha256.size()) ||
            (*suspended != "yes" && *suspended != "no"))
            return std::nullopt;
        entry.channel = *channel;
        entry.package = Widen(*package);
        entry.length = static_cast<std::int64_t>(*bytesLong);
        entry.published = *published;
        entry.rollout = static_cast<int>(*basisPoints);
        entry.suspended = *suspended == "yes";
        at += kChannelLines;
        if (at < end) {
            if (const std::optional<std::string> manifest = ValueAfter(lines[at], Words::manifest)) {
                const std::size_t space = manifest->find(' ');
                if (space == std::string::npos) return std::nullopt;
                ManifestReference reference;
                const std::optional<std::uint64_t> manifestLength =
                    ParseCount(manifest->substr(space + 1), kMaxIndexedManifestBytes);
                if (!manifestLength ||
                    !ParseLowerHex(manifest->substr(0, space), reference.sha256.data(), reference.sha256.size()))
                    return std::nullopt;
                reference.length = *manifestLength;
                entry.manifest = reference;
                ++at;
            }
        }
        index.channels.push_back(entry);
    }
    index.signature = text->signatures.front();
    // Whatever the writer would not make (channels out of order or twice,
    // an unfit name, a number with a leading zero) is refused by writing the
    // index again.
    try {
        if (FormatIndexBody(index) != text->body) return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return index;
}

IndexCheck CheckIndex(const std::string& bytes, const Root& root, const std::string& channel,
                      PublicationTime now, const std::optional<SeenIndex>& highestSeen) {
    IndexCheck check;
    check.checkedAt = now;
    check.highest = highestSeen;
    check.channel = channel;
    check.digest = HashBytes(bytes);
    if (bytes.size() > kMaxIndexBytes) {
        check.status = IndexStatus::TooLarge;
        check.detail = L"l'indice supera i " + std::to_wstring(kMaxIndexBytes) + L" byte";
        return check;
    }
    std::optional<Index> index = ParseIndex(bytes);
    if (!index) {
        check.status = IndexStatus::Malformed;
        check.detail = L"l'indice (" + std::to_wstring(bytes.size()) + L" byte) non ha la forma di un indice";
        return check;
    }
    // Nothing in the index is believed before its signature is.
    const std::string body = FormatIndexBody(*index);
    bool signedByIndexKey = false;
    for (const PublicKey& key : root.indexKeys) {
        try {
            if (VerifyBody(body, key, *index->signature)) signedByIndexKey = true;
        } catch (const RuntimeError&) {
            // A key that is no point of the curve signs nothing.
        }
    }
    if (!signedByIndexKey) {
        check.status = IndexStatus::NotSigned;
        check.detail = L"l'indice non \u00E8 firmato da una chiave dell'indice della radice " +
                       std::to_wstring(root.version);
        return check;
    }
    check.index = *index;
    if (index->product != kProductName) {
        check.status = IndexStatus::OtherProduct;
        check.detail = L"indice del prodotto " + Widen(index->product);
        return check;
    }
    if (highestSeen && index->version < highestSeen->version) {
        check.status = IndexStatus::Older;
        check.detail = L"versione " + std::to_wstring(index->version) + L", gi\u00E0 vista la " +
                       std::to_wstring(highestSeen->version);
        return check;
    }
    if (highestSeen && index->version == highestSeen->version && check.digest != highestSeen->digest) {
        check.status = IndexStatus::Replayed;
        check.detail = L"versione " + std::to_wstring(index->version) + L" con un contenuto diverso (SHA-256 " +
                       Widen(HexOf(check.digest)) + L", gi\u00E0 visto " + Widen(HexOf(highestSeen->digest)) + L")";
        return check;
    }
    // Written so that no clock's value can overflow it.
    if (now - kIndexExpirySlack > index->expires) {
        check.status = IndexStatus::Expired;
        check.detail = L"scaduto il " + FormatOperatorTime(index->expires) + L", orologio del computer " +
                       FormatOperatorTime(now);
        return check;
    }
    const ChannelEntry* entry = index->Find(channel);
    if (!entry) {
        check.status = IndexStatus::UnknownChannel;
        check.detail = L"nessuna voce per il canale " + Widen(channel);
        return check;
    }
    check.entry = *entry;
    if (IsPublishedTooFarAhead(index->issued, now) || IsPublishedTooFarAhead(entry->published, now)) {
        check.status = IndexStatus::Ahead;
        check.detail = L"firmato il " + FormatOperatorTime(index->issued) + L", pacchetto pubblicato il " +
                       FormatOperatorTime(entry->published) + L", orologio del computer " + FormatOperatorTime(now);
        return check;
    }
    check.status = IndexStatus::Ok;
    return check;
}

std::wstring IndexRefusalMessage(const IndexCheck& check) {
    const std::wstring notInstalled = L": l'aggiornamento non viene installato";
    switch (check.status) {
        case IndexStatus::Ok:
            return L"";
        case IndexStatus::TooLarge:
        case IndexStatus::Malformed:
            return L"Indice degli aggiornamenti sul server danneggiato o incompleto" + notInstalled;
        case IndexStatus::NotSigned:
            return L"Indice degli aggiornamenti sul server non valido: non \u00E8 quello pubblicato da Karvel" +
                   notInstalled;
        case IndexStatus::OtherProduct:
            return L"L'indice degli aggiornamenti sul server \u00E8 di un altro prodotto (" +
                   Widen(check.index.product) + L")" + notInstalled;
        case IndexStatus::Older:
            return L"L'indice degli aggiornamenti sul server (versione " + std::to_wstring(check.index.version) +
                   L", firmato il " + FormatOperatorTime(check.index.issued) +
                   L") \u00E8 pi\u00F9 vecchio di quello gi\u00E0 visto da questa cartella (versione " +
                   std::to_wstring(check.highest->version) + L", firmato il " +
                   FormatOperatorTime(check.highest->issued) + L")" + notInstalled;
        case IndexStatus::Replayed:
            return L"L'indice degli aggiornamenti sul server (versione " + std::to_wstring(check.index.version) +
                   L", firmato il " + FormatOperatorTime(check.index.issued) +
                   L") non \u00E8 quello gi\u00E0 visto da questa cartella con lo stesso numero" + notInstalled;
        case IndexStatus::Expired:
            return L"L'indice degli aggiornamenti sul server \u00E8 scaduto il " +
                   FormatOperatorTime(check.index.expires) + L" (firmato il " +
                   FormatOperatorTime(check.index.issued) + L", data di questo computer " +
                   FormatOperatorTime(check.checkedAt) + L")" + notInstalled;
        case IndexStatus::Ahead:
            return L"L'indice degli aggiornamenti sul server (firmato il " + FormatOperatorTime(check.index.issued) +
                   L", aggiornamento pubblicato il " + FormatOperatorTime(check.entry.published) +
                   L") \u00E8 datato pi\u00F9 avanti della data di questo computer (" +
                   FormatOperatorTime(check.checkedAt) + L"): controllare la data del computer" + notInstalled;
        case IndexStatus::UnknownChannel:
            return L"L'indice degli aggiornamenti sul server non ha aggiornamenti per il canale " +
                   Widen(check.channel) + notInstalled;
    }
    return L"";
}

PackageAgainstIndex CheckPackageAgainstIndex(const std::wstring& packagePath, const ChannelEntry& entry) {
    PackageAgainstIndex check;
    UniqueFile package(CreateFileW(ExtendedLengthPath(packagePath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!package) ThrowLastError(packagePath);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(package.get(), &length)) ThrowLastError(packagePath);
    if (length.QuadPart != entry.length) {
        check.detail = L"lunghezza " + std::to_wstring(length.QuadPart) + L" byte, nell'indice " +
                       std::to_wstring(entry.length);
        return check;
    }
    const Sha256 digest = HashOpenFile(package.get());
    if (digest != entry.sha256) {
        check.detail = L"SHA-256 del pacchetto " + Widen(HexOf(digest)) + L", nell'indice " + Widen(HexOf(entry.sha256));
        return check;
    }
    check.ok = true;
    check.package = std::move(package);
    return check;
}

std::wstring PackageNotIndexedMessage(const std::wstring& package) {
    return L"Il file di aggiornamento " + package +
           L" ricevuto dal server non \u00E8 quello indicato nell'indice degli aggiornamenti di Karvel: "
           L"l'aggiornamento non viene installato";
}

bool IsInRollout(const std::wstring& productIdentity, const Sha256& packageHash, int rollout) {
    if (rollout >= kFullRollout) return true;
    if (rollout <= 0) return false;
    const std::string input =
        Narrow(productIdentity) + std::string(reinterpret_cast<const char*>(packageHash.data()), packageHash.size());
    const Sha256 digest = HashBytes(input);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
    return value % static_cast<std::uint64_t>(kFullRollout) < static_cast<std::uint64_t>(rollout);
}

}  // namespace sorvane
