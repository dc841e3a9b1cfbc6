#include "AlreadyInstalled.h"

#include <exception>

#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "LastInstalled.h"
#include "Sha256.h"
#include "Undo.h"

namespace sorvane {

bool IsAlreadyInstalled(const std::wstring& morvaFolder, const std::wstring& packageName,
                        const Statement& statement) {
    try {
        if (!NamesEqualIgnoringCase(Widen(statement.nameUtf8), packageName)) return false;
        const LastInstalledRecord record = ReadLastInstalledRecord(morvaFolder);
        if (record.installed != statement.published || IsUndone(record, packageName, statement.published))
            return false;
        const std::wstring archive = NewestListedArchive(morvaFolder);
        if (archive.empty()) return false;
        const std::optional<InstalledList> list = ReadInstalledListOf(morvaFolder + archive);
        return list && list->kind == RunKind::Update && NamesEqualIgnoringCase(list->package, packageName) &&
               list->published == statement.published && list->packageSha256 == HexOf(statement.packageHash) &&
               IsListOfThisProduct(*list, morvaFolder) && ChangedInstalledFiles(*list, morvaFolder).empty();
    } catch (const std::exception&) {
        // Whatever cannot be read decides nothing: the update runs as before.
        return false;
    }
}

bool IsAlreadyInstalled(const std::wstring& morvaFolder, const std::wstring& packageName, const ChannelEntry& entry) {
    Statement statement;
    statement.nameUtf8 = Narrow(entry.package);
    statement.published = entry.published;
    statement.packageLength = entry.length;
    statement.packageHash = entry.sha256;
    return IsAlreadyInstalled(morvaFolder, packageName, statement);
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
