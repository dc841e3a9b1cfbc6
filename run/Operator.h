// What an update shows the operator and asks of them: the status line, the
// progress bar, message boxes and the locked-file wait. The main window
// implements it for a run on its worker thread; tests record it.
//
// Every call may come from the worker thread. Ask and WaitOnLockedFile block
// the caller until the operator has answered (or the time has passed).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

// How the locked-file wait went on while the worker waited; of two answers
// within one wait the later in this order holds.
enum class WaitAnswer {
    None,     // nothing: the time passed
    AskToClose,  // the operator asks the programs that hold the file to close
    GiveUp,      // "Rinuncia": one more attempt decides
    Closed,      // the window was closed another way: give up at once
};

// How long the programs asked to close have, unless the operator says.
constexpr unsigned kDefaultCloseMinutes = 5;

// The parts of a run, as the procedure tells them to the run log.
enum class Phase {
    ServerAccess,
    Download,
    SignatureCheck,
    Extraction,
    ArchiveExtraction,  // an undo's: the archive it puts back
    ReleaseAssembly,    // the files that changed, from the server, in place of the package
    FreeSpaceCheck,
    ProgramsControl,
    Archive,
    Integration,
    Finalization,
    Restore,
    Recovery,
};

// The phase's name in the run log: what the status line says while it runs.
const wchar_t* PhaseName(Phase phase);

class Operator {
public:
    virtual ~Operator() = default;

    // A phase begins; what the operator sees comes through the calls below.
    virtual void PhaseBegins(Phase) {}

    // Whether somebody answers the questions. Nobody does in the unattended
    // mode: a question that needs a person's judgement (a package an undo
    // took away, installed files changed before an undo) then ends the run
    // before it starts instead of being answered yes.
    virtual bool Attended() const { return true; }

    virtual void SetStatus(const std::wstring& text) = 0;
    // A line for the run log only: what a status text or a message leaves
    // out (the server's reply, the sizes that disagree, an exit code).
    virtual void Note(const std::wstring&) {}

    virtual void ShowProgress(bool visible) = 0;
    // The bar's range is 0..max.
    virtual void SetProgressRange(std::int32_t max) = 0;
    virtual void SetProgressValue(std::int32_t value) = 0;

    // A message box with the program's caption and no icon. `buttons` is
    // MB_OK or MB_YESNO | MB_DEFBUTTON2; returns IDOK, IDYES or IDNO.
    virtual int Ask(const std::wstring& text, UINT buttons) = 0;

    // Shows the locked-file window naming `lockedFile` (or updates the name
    // it shows), then waits at most `milliseconds` for the operator.
    virtual WaitAnswer WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) = 0;
    // Closes the locked-file window, if it shows.
    virtual void EndLockedFileWait() = 0;

    // Who holds the file the locked-file window names, one line each
    // (workstation, user, program), shown under it from the next wait on.
    // `closeAsked`: the programs were asked to close, so the window no
    // longer offers it.
    virtual void ShowHolders(const std::vector<std::wstring>&, bool /*closeAsked*/) {}
    // The minutes that the programs asked to close are given.
    virtual unsigned CloseMinutes() const { return kDefaultCloseMinutes; }
};

}  // namespace sorvane
