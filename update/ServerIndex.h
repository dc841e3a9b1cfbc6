// The server's signed index, read at the start of an update run by a
// program built with a root (Roots.h, Index.h): before the product's stamp,
// run folder or scratch folder exist, under the product's lock.
//
// In this order: the product folder's records (sorvane-versioni.txt, the
// last-installed record, the channel of sorvane-canale.txt) and what the
// lists beside its archives say (RunHistory.h); the chain of roots from the
// compiled-in one, "sorvane-root-<N+1>.txt" and on, each at most
// kMaxRootBytes; the index "sorvane-index.txt", at most kMaxIndexBytes,
// checked against the root reached, the channel, the highest index seen
// (the record's or the lists', the later) and the clock. A record that is
// missing, or older than the lists, where the lists show a later root,
// index or release than the server offers, is damaged, not a first run:
// refused as the index is (RecordsDamagedMessage), so no older release is
// installed. Only once the index and its release are accepted are the
// highest root and index raised in the record, still before the run folder:
// a refused index leaves the product folder as it was, and the record is
// never lowered. Then the channel's entry: a suspended release, or one whose
// rollout has not reached this office, is "nothing to install today".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Index.h"
#include "Roots.h"
#include "UpdateProcedure.h"

namespace sorvane {

enum class IndexVerdict {
    Install,      // the entry is this product's package
    Refused,      // expired, older, replayed, not signed, ...: IndexRefusalMessage
    Suspended,    // the vendor stopped the release
    NotYourTurn,  // the rollout has not reached this office yet
};

struct ServerIndexReading {
    IndexVerdict verdict = IndexVerdict::Refused;
    IndexCheck check;         // what the index said (from NotSigned on)
    std::uint64_t rootVersion = 0;
    std::wstring message;     // the operator's text (empty for Install)
    std::wstring detail;      // the reason for the log
};

// Reads and checks the index as above. Throws RuntimeError for a record the
// program cannot read or write and for a server that fails a transfer:
// failures of the machine or the link, not verdicts on the index.
ServerIndexReading ReadServerIndex(UpdatePhases& phases, const std::wstring& morvaFolder, PublicationTime now);

// The operator's text when the lists beside the archives show `shown` (a
// root, an index or a release later than the server's), which the records
// of the product folder have lost: nothing is installed, and support is
// called.
std::wstring RecordsDamagedMessage(const std::wstring& shown);

// What the log says of the index accepted: its version, when it was signed
// (how old it is) and when it expires, the channel.
std::wstring IndexLogLine(const IndexCheck& check, PublicationTime now);

// What the status line shows while the operator is asked: when the index
// taken was signed, how many hours ago, and until when it holds.
std::wstring IndexStatusText(const IndexCheck& check, PublicationTime now);

// The package the operator's box names, against the channel's entry: the
// default ("AGGIORNA.zip") means the entry's package; a name typed must be
// the entry's (letter case aside). Empty when it is not.
std::optional<std::wstring> PackageOfTheIndex(const std::wstring& boxName, const ChannelEntry& entry);

// The operator's text when the name typed is not the channel's package.
std::wstring NotTheIndexedPackageMessage(const std::wstring& boxName, const std::string& channel,
                                         const std::wstring& indexed);

}  // namespace sorvane
