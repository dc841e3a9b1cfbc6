#include "ServerIndex.h"

#include "Error.h"
#include "FileSystem.h"
#include "IndexRecords.h"
#include "LastInstalled.h"
#include "ProductRecords.h"
#include "RunHistory.h"
#include "RunPlan.h"

namespace sorvane {

namespace {

const wchar_t kNothingToday[] = L": oggi non c'\u00E8 nulla da installare.";

// A fetch that failed on the link ends the run before anything is touched.
[[noreturn]] void FetchFailed(const std::wstring& name, const SmallServerFile& file) {
    throw RuntimeError(ERROR_READ_FAULT, L"Errore di Ricezione di " + name + L" da Server FTP di Karvel: " + file.why);
}

// A root the server holds, for the walk; none when it has no such version.
// One larger than its bound is not fetched and counts as a malformed root,
// which stops the walk there.
std::optional<std::string> FetchRoot(UpdatePhases& phases, std::uint64_t version) {
    const std::wstring name = RootFileName(version);
    SmallServerFile file = phases.FetchServerFile(name, kMaxRootBytes);
    switch (file.result) {
    case SmallServerFile::Result::Fetched: return std::move(file.bytes);
    case SmallServerFile::Result::Missing: return std::nullopt;
    case SmallServerFile::Result::TooLarge: return std::string(kMaxRootBytes + 1, '\n');
    case SmallServerFile::Result::Failed: break;
    }
    FetchFailed(name, file);
}

}  // namespace

ServerIndexReading ReadServerIndex(UpdatePhases& phases, const std::wstring& morvaFolder, PublicationTime now) {
    ServerIndexReading reading;
    const SeenVersions recorded = ReadSeenVersions(morvaFolder);
    // A damaged record of the release installed is told where the release
    // is checked (CheckRelease); here it only counts as none.
    const LastInstalledRecord installed = [&]() -> LastInstalledRecord {
        try {
            return ReadLastInstalledRecord(morvaFolder);
        } catch (const RuntimeError& error) {
            if (error.Number() != ERROR_INVALID_DATA) throw;
        }
        return {};
    }();
    const std::string channel = ReadChannelSetting(morvaFolder);
    // A record deleted, or put back older, lowers nothing: the lists beside
    // the archives tell what this folder saw and installed (RunHistory.h).
    const RunHistory history = ReadRunHistory(morvaFolder, now);
    const bool versionsForgotten = history.versions && IsLater(*history.versions, recorded);
    const SeenVersions seen = versionsForgotten ? *history.versions : recorded;
    const bool releaseForgotten =
        history.published && (!installed.installed || *installed.installed < *history.published);

    const RootWalk walk = WalkRootChain(
        *phases.TrustedRoot(), [&](std::uint64_t version) { return FetchRoot(phases, version); }, seen.root);
    reading.rootVersion = walk.root.version;
    if (walk.belowHighestSeen && versionsForgotten) {
        reading.message = RecordsDamagedMessage(L"la radice delle chiavi degli aggiornamenti versione " +
                                                std::to_wstring(seen.root));
        reading.detail = L"registrazione delle versioni viste mancante o pi\u00F9 vecchia degli elenchi, radice " +
                         std::to_wstring(seen.root) + L" (" + walk.stoppedBecause + L")";
        return reading;
    }
    if (walk.belowHighestSeen) {
        // A server that withholds a newer root brings back the index key it
        // revoked: nothing it says is taken.
        reading.message = L"Le chiavi degli aggiornamenti sul server (radice " + std::to_wstring(walk.root.version) +
                          L") sono pi\u00F9 vecchie di quelle gi\u00E0 viste da questa cartella (radice " +
                          std::to_wstring(walk.highestSeen) + L"): l'aggiornamento non viene installato";
        reading.detail = walk.stoppedBecause;
        return reading;
    }

    // The key that signed the index recorded is retired: its version is no
    // measure for the new key's indexes.
    const std::optional<SeenIndex> highestIndex = walk.indexKeyRetiredSinceSeen ? std::nullopt : seen.index;
    SmallServerFile file = phases.FetchServerFile(kIndexFileName, kMaxIndexBytes);
    switch (file.result) {
    case SmallServerFile::Result::Fetched:
        reading.check = CheckIndex(file.bytes, walk.root, channel, now, highestIndex);
        break;
    case SmallServerFile::Result::TooLarge:
        // Refused without a byte of it taken: CheckIndex's verdict on any
        // text past the bound.
        reading.check = CheckIndex(std::string(kMaxIndexBytes + 1, '\n'), walk.root, channel, now, highestIndex);
        break;
    case SmallServerFile::Result::Missing:
        // A withheld index looks like a broken one to the office.
        reading.check.status = IndexStatus::Malformed;
        reading.check.channel = channel;
        reading.check.detail = std::wstring(kIndexFileName) + L" non presente sul server";
        break;
    case SmallServerFile::Result::Failed:
        FetchFailed(kIndexFileName, file);
    }
    if (!reading.check.Ok()) {
        reading.message = IndexRefusalMessage(reading.check);
        reading.detail = reading.check.detail + L" (radice " + std::to_wstring(walk.root.version) + L")";
        const IndexStatus status = reading.check.status;
        if (versionsForgotten && (status == IndexStatus::Older || status == IndexStatus::Replayed)) {
            reading.message = RecordsDamagedMessage(L"l'indice degli aggiornamenti versione " +
                                                    std::to_wstring(reading.check.highest->version));
            reading.detail = L"registrazione delle versioni viste mancante o pi\u00F9 vecchia degli elenchi: " +
                             reading.detail;
        }
        return reading;
    }
    // Nor a release older than one the lists show installed, when the
    // record has lost it; with the record, the release's own check says so
    // (LastInstalled.h).
    if (releaseForgotten && reading.check.entry.published < *history.published) {
        reading.message = RecordsDamagedMessage(L"installato l'aggiornamento pubblicato il " +
                                                FormatOperatorTime(*history.published));
        reading.detail = L"registrazione dell'ultimo aggiornamento installato mancante o pi\u00F9 vecchia degli "
                         L"elenchi: pubblicato il " +
                         FormatOperatorTime(*history.published) + L", l'indice offre " +
                         reading.check.entry.package + L" pubblicato il " +
                         FormatOperatorTime(reading.check.entry.published);
        return reading;
    }

    // Accepted: from now on this folder takes nothing older.
    RecordAcceptedIndex(morvaFolder, walk.root.version,
                        {reading.check.index.version, reading.check.index.issued, reading.check.digest},
                        walk.indexKeyRetiredSinceSeen);

    const ChannelEntry& entry = reading.check.entry;
    if (entry.suspended) {
        reading.verdict = IndexVerdict::Suspended;
        reading.message = L"L'aggiornamento " + entry.package + L" (pubblicato il " +
                          FormatOperatorTime(entry.published) + L") \u00E8 sospeso da Karvel" + kNothingToday;
        reading.detail = L"nulla da installare oggi: aggiornamento " + entry.package + L" sospeso";
        return reading;
    }
    // An office that has no identity yet gets one only when a rollout asks.
    if (entry.rollout < kFullRollout &&
        !IsInRollout(EnsureProductIdentity(morvaFolder), entry.sha256, entry.rollout)) {
        reading.verdict = IndexVerdict::NotYourTurn;
        reading.message = L"L'aggiornamento " + entry.package + L" (pubblicato il " +
                          FormatOperatorTime(entry.published) +
                          L") viene distribuito un gruppo di uffici alla volta e il turno di questa cartella non "
                          L"\u00E8 ancora arrivato" +
                          kNothingToday;
        reading.detail = L"nulla da installare oggi: aggiornamento " + entry.package + L" distribuito al " +
                         std::to_wstring(entry.rollout / 100) + L"," +
                         std::to_wstring(entry.rollout % 100 / 10) + std::to_wstring(entry.rollout % 10) +
                         L"% degli uffici, turno di questa cartella non ancora arrivato";
        return reading;
    }
    reading.verdict = IndexVerdict::Install;
    return reading;
}

namespace {

std::wstring HoursAgo(const IndexCheck& check, PublicationTime now) {
    const PublicationTime age = now > check.index.issued ? now - check.index.issued : 0;
    return std::to_wstring(age / 3600) + L" ore fa";
}

}  // namespace

std::wstring IndexStatusText(const IndexCheck& check, PublicationTime now) {
    return L"Indice degli aggiornamenti firmato da Karvel il " + FormatOperatorTime(check.index.issued) + L" (" +
           HoursAgo(check, now) + L"), valido fino al " + FormatOperatorTime(check.index.expires);
}

std::wstring IndexLogLine(const IndexCheck& check, PublicationTime now) {
    return L"indice degli aggiornamenti: versione " + std::to_wstring(check.index.version) + L", firmato il " +
           FormatOperatorTime(check.index.issued) + L" (" + HoursAgo(check, now) + L"), scade il " +
           FormatOperatorTime(check.index.expires) + L", canale " + Widen(check.channel);
}

std::wstring RecordsDamagedMessage(const std::wstring& shown) {
    return L"Le registrazioni delle versioni installate in questa cartella (" + std::wstring(kSeenVersionsFileName) +
           L", " + kLastInstalledFileName +
           L") mancano o sono danneggiate, ma gli elenchi accanto agli archivi di salvataggio mostrano " + shown +
           L": un aggiornamento pi\u00F9 vecchio non viene installato.\r\nNessun file \u00E8 stato cambiato: "
           L"rivolgersi all'assistenza Karvel.";
}

std::optional<std::wstring> PackageOfTheIndex(const std::wstring& boxName, const ChannelEntry& entry) {
    if (NamesEqualIgnoringCase(boxName, NormalizePackageName(names::kDefaultPackage))) return entry.package;
    if (NamesEqualIgnoringCase(boxName, entry.package)) return entry.package;
    return std::nullopt;
}

std::wstring NotTheIndexedPackageMessage(const std::wstring& boxName, const std::string& channel,
                                         const std::wstring& indexed) {
    return L"Il file di aggiornamento " + boxName + L" non \u00E8 quello pubblicato da Karvel per il canale " +
           Widen(channel) + L" (" + indexed + L"): l'aggiornamento non viene installato";
}

}  // namespace sorvane
