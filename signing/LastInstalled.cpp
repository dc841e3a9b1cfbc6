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

void WriteLastInstalled(const std::wstring& productFolder, PublicationTime published) {
    WriteSmallFile(LastInstalledPath(productFolder), Narrow(FormatIsoTime(published)) + "\r\n",
                   FILE_ATTRIBUTE_HIDDEN);
}

void RaiseLastInstalled(const std::wstring& productFolder, PublicationTime published) {
    const std::optional<PublicationTime> installed = ReadLastInstalled(productFolder);
    if (!installed || *installed < published) WriteLastInstalled(productFolder, published);
}

void RestoreLastInstalled(const std::wstring& productFolder,
                          const std::optional<PublicationTime>& previous) {
    if (previous) {
        WriteLastInstalled(productFolder, *previous);
        return;
    }
    const std::wstring path = LastInstalledPath(productFolder);
    const DWORD error = FileSystem().TryDeleteFile(path);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) ThrowError(error, path);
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
