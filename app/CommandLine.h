// The program's command line, in Windows' conventions: switches in any
// letter case, with "/" or "-", values after a colon, quoted as
// CommandLineToArgvW reads them.
//
//   sorvane.exe [/silent] [/folder:<product folder>] [/package:<name>]
//               [/wait:<minutes>] [/log:<file>]
//   sorvane.exe /restore:<archive> [/silent] [/folder:<product folder>]
//               [/wait:<minutes>] [/log:<file>]
//   sorvane.exe /verifica [/silent] [/folder:<product folder>] [/log:<file>]
//   sorvane.exe /ripara [/silent] [/folder:<product folder>] [/wait:<minutes>] [/log:<file>]
//   sorvane.exe /sentinella [/folder:<product folder>] [/avvio]
//   sorvane.exe /?
// and, with either of the first two, /keep:<n> (Retention.h); with any but
// /verifica, /chiudi:<minuti>.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvane {

struct CommandLineOptions {
    bool silent = false;
    bool help = false;
    std::optional<std::wstring> folder;
    std::optional<std::wstring> package;
    // An undo of the update whose backup archive this names.
    std::optional<std::wstring> restore;
    unsigned waitMinutes = 10;
    std::wstring logCopy;
    // "/keep:<n>": the runs whose archives stay (Retention.h).
    std::optional<unsigned> keep;
    // "/verifica": the product checked against the release installed
    // (Verification.h); nothing is installed.
    bool verify = false;
    // "/ripara": the release installed, its missing and altered files put
    // back from the server (Repair.h).
    bool repair = false;
    // "/chiudi:<minuti>": the programs that hold a file are asked to close
    // within these minutes (unattended: as soon as a file is held; in the
    // window: what its button gives).
    std::optional<unsigned> closeMinutes;
    // "/sentinella": the companion of this workstation (CompanionMode.h);
    // "/avvio" (alone or with it) first writes its start entry for this user.
    bool companion = false;
    bool companionStartEntry = false;
};

// The options, or empty (with `error` saying why) for a switch the program
// does not know or a value it cannot take. `arguments` excludes the program.
std::optional<CommandLineOptions> ParseCommandLine(const std::vector<std::wstring>& arguments,
                                                   std::wstring& error);

// The arguments of this process, as CommandLineToArgvW splits them.
std::vector<std::wstring> ProcessArguments();

// The usage text.
std::wstring UsageText();

// Exit codes of the unattended mode.
enum ExitCode : int {
    kExitUpdated = 0,            // the product is updated
    kExitNotUpdated = 1,         // not updated, the product exactly as before
    kExitNeedsAttention = 2,     // the recovery could not complete
    kExitWrongSettings = 3,      // wrong arguments or settings
    kExitServerUnreachable = 4,  // try again later
    kExitIndexRefused = 5,       // the server's index refused (expired, older, not signed, ...): product as before
    // "/verifica" (0: every program file as installed; 2 and 3 as above)
    kExitFilesDiffer = 6,        // program files altered or missing, listed in the log
    kExitNotVerified = 7,        // no verdict: no record of the release installed, a damaged one, the product busy
    // "/sentinella" (3 as above)
    kExitCompanionRunning = 8,   // another companion of this user and workstation runs for the product
};

}  // namespace sorvane
