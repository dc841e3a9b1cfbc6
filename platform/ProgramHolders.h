// Placeholder of the shared interface until its own branch is merged; this
// commit is dropped then.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace sorvane {

struct ProgramHolder {
    std::wstring program;
    std::wstring imagePath;
    DWORD processId = 0;
    std::wstring user;
    DWORD session = 0;
    std::wstring commandLine;
};

struct HolderSearch {
    std::vector<std::wstring> files;
    std::wstring productFolder;
    std::wstring commandLineTag;
};

class HolderSource {
public:
    virtual ~HolderSource() = default;
    virtual std::vector<ProgramHolder> HoldersOf(const std::vector<std::wstring>& files) = 0;
};

std::vector<ProgramHolder> ProgramsRunningFrom(const std::wstring& folder);
std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search, HolderSource& source);
std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search);
bool AskProgramToClose(DWORD processId);
bool ProgramIsRunning(DWORD processId, const std::wstring& imagePath);
void StartProgramAgain(const ProgramHolder& holder);

}  // namespace sorvane
