#include "LastInstalled.h"

#include "Error.h"
#include "FileSystem.h"
#include "TextFile.h"

namespace sorvane {

std::wstring LastInstalledPath(const std::wstring& productFolder) {
    return FileSystem().BuildPath(productFolder, kLastInstalledFileName);
}

std::optional<PublicationTime> ReadLastInstalled(const std::wstring& productFolder) {
    const std::wstring path = LastInstalledPath(productFolder);
    std::optional<std::string> text = ReadSmallFile(path, 64);
    if (!text) return std::nullopt;
    std::string line = *text;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    else if (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::optional<PublicationTime> time = ParseIsoTime(Widen(line));
    if (!time)
        throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path);
    return time;
}

namespace {

// The record as it stands; empty when there is none or it is damaged, which
// a new time then replaces. Other failures to read it are thrown.
std::optional<PublicationTime> ReadRecordToRaise(const std::wstring& productFolder) {
    try {
        return ReadLastInstalled(productFolder);
    } catch (const RuntimeError& error) {
        if (error.Number() != ERROR_INVALID_DATA) throw;
    }
    return std::nullopt;
}

}  // namespace

void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published) {
    const std::wstring path = LastInstalledPath(productFolder);
    // Only a time the reader takes back is written.
    if (published < 0 || published > kLastPublicationTime)
        throw RuntimeError(ERROR_INVALID_DATA, SystemMessage(ERROR_INVALID_DATA) + L": " + path +
                                                   L" (" + std::to_wstring(published) + L")");
    const std::optional<PublicationTime> recorded = ReadRecordToRaise(productFolder);
    if (recorded && *recorded >= published) return;
    WriteSmallFile(path, Narrow(FormatIsoTime(published)) + "\r\n", FILE_ATTRIBUTE_HIDDEN);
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
