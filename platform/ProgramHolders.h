// The programs that hold files, as this computer sees them; asking one to
// close as its user would; starting it again.
//
// Two ways to find holders: the Restart Manager, which names the processes
// that have the files open (Wine 8's names nobody), and, when it names
// nobody, every process whose executable lies below the product folder (a
// Tool Help snapshot and each process's image name). Nothing here ever
// kills a program: closing is asked for with WM_CLOSE, as a user's click on
// the window's close box would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace sorvane {

struct ProgramHolder {
    std::wstring program;      // the executable's file name ("Contab.exe"), or the Restart Manager's name
    std::wstring imagePath;    // its full path; empty when unknown
    DWORD processId = 0;
    std::wstring user;         // the account's name without its domain; empty when unknown
    DWORD session = 0;         // its Terminal Services session
    std::wstring commandLine;  // as it was started; empty when unknown
};

// What to look for.
struct HolderSearch {
    std::vector<std::wstring> files;   // full paths of the busy files
    std::wstring productFolder;        // the fallback's: programs whose executable lies below it
    // When not empty, only processes whose command line contains this text
    // count: the test variant's way of giving each simulated workstation its
    // own processes in one Wine prefix. Empty in the shipped program.
    std::wstring commandLineTag;
};

// Who holds the files, as one way of asking sees it.
class HolderSource {
public:
    virtual ~HolderSource() = default;
    virtual std::vector<ProgramHolder> HoldersOf(const std::vector<std::wstring>& files) = 0;
};

// The Restart Manager's answer: one session per question. Any failure of the
// Restart Manager names nobody; it never throws.
class RestartManagerHolders final : public HolderSource {
public:
    std::vector<ProgramHolder> HoldersOf(const std::vector<std::wstring>& files) override;
};

// The processes whose executable lies below `folder` (given with or without
// its closing backslash; compared without regard to letter case, whole
// names only, in its full, long and network spellings), this process left
// out. Throws RuntimeError when the list of processes cannot be read.
std::vector<ProgramHolder> ProgramsRunningFrom(const std::wstring& folder);

// The holders of `search.files` on this computer: the source's answer, and
// when it names nobody, the programs running from the product folder; each
// process once, filled in (user, session, command line) where the source
// left it out, then filtered by the tag. Never this process. Throws
// RuntimeError only as ProgramsRunningFrom does.
std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search, HolderSource& source);
std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search);  // with RestartManagerHolders

// Asks the program to close as its user would: WM_CLOSE posted to each of
// its visible top-level windows (never TerminateProcess). False when it has
// no such window.
bool AskProgramToClose(DWORD processId);

// Whether the process still runs (and is still that program: `imagePath`
// guards against a reused id when not empty).
bool ProgramIsRunning(DWORD processId, const std::wstring& imagePath);

// Starts the program again with its command line (empty: its quoted image
// path), from its executable's folder, as the calling user, and not tied to
// this program: it goes on when this one ends. Throws RuntimeError.
void StartProgramAgain(const ProgramHolder& holder);

}  // namespace sorvane
