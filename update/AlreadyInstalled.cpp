#include "AlreadyInstalled.h"

#include <exception>

#include "CopyCheck.h"
#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "LastInstalled.h"
#include "Manifest.h"
#include "Sha256.h"
#include "Undo.h"

namespace sorvane {

namespace {

// A release with a manifest counts as installed only where the list's files
// are the signed release's: the product's record must be of the manifest the
// index names (its reader vouches that its hashes make that manifest), and
// each file the list names must be in it with the list's size and SHA-256.
bool ListIsOfTheSignedRelease(const std::wstring& morvaFolder, const InstalledList& list,
                              const ManifestReference& manifest) {
    const std::optional<InstalledManifest> record = ReadInstalledManifest(morvaFolder);
    if (!record || record->digest != manifest.sha256) return false;
    ExpectedContents expected = ExpectedContents::OfRelease(record->manifest);
    for (const InstalledFile& file : list.installed) {
        const ExpectedContents::Content* content = expected.Find(file.relative);
        if (!content || content->size != file.size || HexOf(content->sha256) != file.sha256) return false;
    }
    return true;
}

}  // namespace

bool IsAlreadyInstalled(const std::wstring& morvaFolder, const std::wstring& packageName, const ChannelEntry& entry) {
    try {
        if (!NamesEqualIgnoringCase(entry.package, packageName)) return false;
        const LastInstalledRecord record = ReadLastInstalledRecord(morvaFolder);
        if (record.installed != entry.published || IsUndone(record, packageName, entry.published)) return false;
        const std::wstring archive = NewestListedArchive(morvaFolder);
        if (archive.empty()) return false;
        const std::optional<InstalledList> list = ReadInstalledListOf(morvaFolder + archive);
        return list && list->kind == RunKind::Update && NamesEqualIgnoringCase(list->package, packageName) &&
               list->published == entry.published && list->packageSha256 == HexOf(entry.sha256) &&
               IsListOfThisProduct(*list, morvaFolder) &&
               (!entry.manifest || ListIsOfTheSignedRelease(morvaFolder, *list, *entry.manifest)) &&
               ChangedInstalledFiles(*list, morvaFolder).empty();
    } catch (const std::exception&) {
        // Whatever cannot be read decides nothing: the update runs as before.
        return false;
    }
}

std::wstring AlreadyInstalledQuestion(const std::wstring& name, PublicationTime published) {
    return L"L'aggiornamento " + name + L" (pubblicato il " + FormatOperatorTime(published) +
           L") \u00E8 gi\u00E0 installato su questa cartella e i suoi file non sono cambiati.\r\n"
           L"Installarlo di nuovo?";
}

std::wstring AlreadyInstalledLine(const std::wstring& name, PublicationTime published) {
    return L"gi\u00E0 aggiornato: " + name + L" (pubblicato il " + FormatOperatorTime(published) +
           L") \u00E8 gi\u00E0 installato e i suoi file non sono cambiati; nessun file \u00E8 stato toccato";
}

}  // namespace sorvane
