#include "LastInstalled.h"

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

std::wstring LastInstalledPath(const std::wstring& productFolder) {
    return FileSystem().BuildPath(productFolder, kLastInstalledFileName);
}

namespace {

constexpr const char* kUndoneWord = "undone ";

[[noreturn]] void ThrowDamaged(const std::wstring& path) {
    throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path);
}

void CheckWritable(const std::wstring& path, PublicationTime published) {
    // Only a time the reader takes back is written.
    if (published < 0 || published > kLastPublicationTime)
        throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path +
                                                   L" (" + std::to_wstring(published) + L")");
}

void WriteRecord(const std::wstring& productFolder, const LastInstalledRecord& record) {
    std::string text = Narrow(FormatIsoTime(*record.installed)) + "\r\n";
    if (record.undone)
        text += kUndoneWord + Narrow(FormatIsoTime(record.undone->published)) + " " +
                Narrow(record.undone->name) + "\r\n";
    WriteSmallFile(LastInstalledPath(productFolder), text, FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

LastInstalledRecord ReadLastInstalledRecord(const std::wstring& productFolder) {
    const std::wstring path = LastInstalledPath(productFolder);
    std::optional<std::string> text = ReadSmallFile(path, 1200);
    LastInstalledRecord record;
    if (!text) return record;
    // One line, or two with the undone package; each ended as the writer ends it.
    if (text->size() > 1100) ThrowDamaged(path);
    const bool crlf = text->size() >= 2 && text->compare(text->size() - 2, 2, "\r\n") == 0;
    // The writer ends every line: a record without its last line end is damaged.
    if (!crlf && !(!text->empty() && text->back() == '\n')) ThrowDamaged(path);
    const std::vector<std::string> lines = SplitLines(*text);
    if (lines.empty() || lines.size() > 2) ThrowDamaged(path);
    record.installed = ParseIsoTime(Widen(lines[0]));
    if (!record.installed) ThrowDamaged(path);
    if (lines.size() == 2) {
        const std::string& line = lines[1];
        const size_t timeEnd = line.find(' ', std::string(kUndoneWord).size());
        if (line.rfind(kUndoneWord, 0) != 0 || timeEnd == std::string::npos) ThrowDamaged(path);
        const std::string time = line.substr(std::string(kUndoneWord).size(), timeEnd - std::string(kUndoneWord).size());
        const std::wstring name = Widen(line.substr(timeEnd + 1));
        const std::optional<PublicationTime> published = ParseIsoTime(Widen(time));
        if (!published || name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) ThrowDamaged(path);
        record.undone = UndonePackage{name, *published};
    }
    return record;
}

namespace {

// The record as it stands; empty when there is none or it is damaged, which
// a new time then replaces. Other failures to read it are thrown.
LastInstalledRecord ReadRecordToRaise(const std::wstring& productFolder) {
    try {
        return ReadLastInstalledRecord(productFolder);
    } catch (const RuntimeError& error) {
        if (error.Number() != ERROR_INVALID_DATA) throw;
    }
    return {};
}

}  // namespace

void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published) {
    CheckWritable(LastInstalledPath(productFolder), published);
    LastInstalledRecord record = ReadRecordToRaise(productFolder);
    // The same package installed again after its undo is no longer undone.
    const bool againAfterUndo = record.undone && record.undone->published <= published;
    if (record.installed && *record.installed >= published && !againAfterUndo) return;
    if (!record.installed || *record.installed < published) record.installed = published;
    if (againAfterUndo) record.undone.reset();
    WriteRecord(productFolder, record);
}

void RecordUndone(const std::wstring& productFolder, const UndonePackage& package) {
    CheckWritable(LastInstalledPath(productFolder), package.published);
    LastInstalledRecord record = ReadRecordToRaise(productFolder);
    if (record.undone && record.undone->published == package.published &&
        NamesEqualIgnoringCase(record.undone->name, package.name))
        return;
    if (!record.installed || *record.installed < package.published) record.installed = package.published;
    record.undone = package;
    WriteRecord(productFolder, record);
}

void ClearUndone(const std::wstring& productFolder, const UndonePackage& package) {
    LastInstalledRecord record = ReadRecordToRaise(productFolder);
    if (!IsUndone(record, package.name, package.published)) return;
    record.undone.reset();
    WriteRecord(productFolder, record);
}

bool IsUndone(const LastInstalledRecord& record, const std::wstring& name, PublicationTime published) {
    return record.undone && record.undone->published == published &&
           NamesEqualIgnoringCase(record.undone->name, name);
}

std::wstring UndonePackageRefusal(const std::wstring& name, PublicationTime published) {
    return L"Il File di Aggiornamento " + name + L" (pubblicato il " + FormatOperatorTime(published) +
           L") \u00E8 stato annullato su questa cartella: non viene installato di nuovo finch\u00E9 "
           L"non ne viene pubblicato uno pi\u00F9 recente";
}

std::wstring UndonePackageQuestion(const std::wstring& name, PublicationTime published) {
    return L"L'aggiornamento " + name + L" (pubblicato il " + FormatOperatorTime(published) +
           L") \u00E8 stato annullato su questa cartella.\r\nInstallarlo di nuovo?";
}

bool IsOlderThanInstalled(PublicationTime package, const std::optional<PublicationTime>& installed) {
    return installed && package < *installed;
}

std::wstring OlderPackageMessage(PublicationTime package, PublicationTime installed) {
    return L"Il File di Aggiornamento (pubblicato il " + FormatOperatorTime(package) +
           L") \u00E8 pi\u00F9 vecchio di quello gi\u00E0 installato (pubblicato il " +
           FormatOperatorTime(installed) + L"): l'aggiornamento non viene installato";
}

}  // namespace sorvane
