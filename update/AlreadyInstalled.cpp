#include "AlreadyInstalled.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "LastInstalled.h"
#include "Sha256.h"
#include "Undo.h"

namespace sorvane {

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
               IsListOfThisProduct(*list, morvaFolder) && ChangedInstalledFiles(*list, morvaFolder).empty();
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
