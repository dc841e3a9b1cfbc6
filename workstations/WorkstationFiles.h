// The files the updater and the companions on the other workstations
// exchange, in the product's folder "sorvane-postazioni" (one of the names
// the program keeps for itself: run/reserved-names.txt). Each is written
// whole through a temporary (WriteSmallFile), so a reader never sees half of
// one, and read strictly: anything but what the writer makes (another first
// line or version, a key it does not write, a key missing or twice, a line
// not ended by CRLF, text not UTF-8, a file past its bound) is read as if
// the file were absent. What they say is advisory: it can change what the
// wait window shows, never anything of the product, and a close request
// counts only with the token of the run that holds the product's lock
// (Companion.h). No clock time crosses the share: deadlines travel as
// minutes, counted by each companion from when it first saw the request.
//
// UTF-8, every line ended by CRLF, "<key> <value>" after the first line.
//
// The presence of a companion, "<workstation>@<user>.presenza" (the names in
// lower case, every character but a-z, 0-9, "-" and "_" written as "%" and
// four hexadecimal digits of its UTF-16 code, so any name makes one safe
// file name and one workstation's user has one file), at most 4 KB:
//
//   sorvane presenza 1
//   postazione PC-UFFICIO2      (the workstation, as the companion names it)
//   utente mario                (the user it runs for)
//   istanza 5f0c...e1           (32 hexadecimal digits, new at each start)
//
// The companion keeps it open with only reading shared for as long as it
// runs: one that can be opened for writing is a companion's that is gone.
//
// The updater's question, "domanda.txt", at most 64 KB and 200 files:
//
//   sorvane domanda 1
//   domanda 9a1b...04           (32 hexadecimal digits, new for each question)
//   file Morva2000\Contab.exe   (a busy file, relative to the product folder;
//                                one line each, none with "..", a drive or a
//                                leading backslash)
//
// A companion's answer, "<workstation>@<user>.risposta" beside its
// presence, at most 64 KB and 200 programs:
//
//   sorvane risposta 1
//   domanda 9a1b...04           (the question it answers)
//   postazione PC-UFFICIO2
//   utente mario
//   programma 4120 1 mario<TAB>Contab.exe
//                               (process id, session, the program's user
//                                (empty when unknown) and the program's
//                                name, the last two separated by a tab)
//
// The updater's close request, "chiusura.txt", at most 64 KB:
//
//   sorvane chiusura 2
//   richiesta 77c2...9e         (32 hexadecimal digits, new for each request)
//   token 5f0c...e1             (the token the run wrote into the product's lock)
//   minuti 5                    (the deadline, from when a companion sees it; 0 to 1440;
//                                never before the notice's minute is over)
//   postazione PC-1             (the workstation that asks, as it names itself)
//   utente operatore            (the user its run runs for)
//
// Format 1 had no "postazione" and "utente", and its companions honoured
// "minuti 0" at once: a companion of today reads only format 2, and one of
// then refuses format 2 (its first line is not theirs), so neither follows
// the other's requests. Who asks is as the request says: anyone who can
// write the folder can write it (Companion.h says what a request counts for).
//
// Names (workstation, user, program) are 1 to 256 characters without control
// characters, nor any a viewer of the log may take for a line break (U+2028,
// U+2029, C1 controls) or a change of writing direction; a program's user
// may be empty. Whatever an answer or a request names thus stays within the
// one line the wait window and the log give it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "ProgramHolders.h"

namespace sorvane {

constexpr const wchar_t* kWorkstationsFolderName = L"sorvane-postazioni";
constexpr const wchar_t* kQuestionFileName = L"domanda.txt";
constexpr const wchar_t* kCloseRequestFileName = L"chiusura.txt";
constexpr const wchar_t* kPresenceExtension = L".presenza";
constexpr const wchar_t* kAnswerExtension = L".risposta";

constexpr std::size_t kMaxPresenceBytes = 4096;
constexpr std::size_t kMaxExchangeBytes = 64 * 1024;
constexpr std::size_t kMaxQuestionFiles = 200;
constexpr std::size_t kMaxAnswerHolders = 200;
constexpr std::size_t kMaxNameLength = 256;
constexpr unsigned kMaxCloseMinutes = 1440;

// One workstation's answer to the latest question.
struct WorkstationHolders {
    std::wstring workstation;
    std::wstring user;                   // the companion's user
    std::vector<ProgramHolder> holders;  // that computer's FindLocalHolders for the question's files
};

struct Presence {
    std::wstring workstation;
    std::wstring user;
    std::wstring instance;
};

struct Question {
    std::wstring id;
    std::vector<std::wstring> files;  // relative to the product folder
};

// An answer carries each holder's program, process id, session and user;
// its path and command line stay on its workstation.
struct Answer {
    std::wstring question;
    WorkstationHolders holders;
};

struct CloseRequest {
    std::wstring id;
    std::wstring token;
    unsigned minutes = 0;
    std::wstring workstation;  // who asks
    std::wstring user;
};

// "<morvaFolder>\sorvane-postazioni".
std::wstring WorkstationsFolder(const std::wstring& morvaFolder);

// "<workstation>@<user>" as the file names spell it; empty when either name
// is no name these files take.
std::optional<std::wstring> CompanionFileStem(const std::wstring& workstation, const std::wstring& user);

// `name` as these files take it: each character they refuse in a name
// becomes "?", and the whole is cut to kMaxNameLength ("?" when empty).
std::wstring ExchangeName(const std::wstring& name);

// True for 32 lowercase hexadecimal digits (instances, questions, requests, tokens).
bool IsExchangeId(const std::wstring& text);
// True for a path these files take: relative, below the product folder.
bool IsRelativeProductPath(const std::wstring& path);

// The texts, and their strict readers: empty for any text the writer does
// not make. A writer given what its reader would refuse throws RuntimeError
// (ERROR_INVALID_DATA).
std::string PresenceText(const Presence& presence);
std::optional<Presence> ParsePresence(const std::string& text);
std::string QuestionText(const Question& question);
std::optional<Question> ParseQuestion(const std::string& text);
std::string AnswerText(const Answer& answer);
std::optional<Answer> ParseAnswer(const std::string& text);
std::string CloseRequestText(const CloseRequest& request);
std::optional<CloseRequest> ParseCloseRequest(const std::string& text);

// The files: read within their bound (empty when missing, unreadable, too
// large or not read), written whole through a temporary.
std::optional<Presence> ReadPresence(const std::wstring& path);
std::optional<Question> ReadQuestion(const std::wstring& path);
std::optional<Answer> ReadAnswer(const std::wstring& path);
std::optional<CloseRequest> ReadCloseRequest(const std::wstring& path);
void WritePresence(const std::wstring& path, const Presence& presence);
void WriteQuestion(const std::wstring& path, const Question& question);
void WriteAnswer(const std::wstring& path, const Answer& answer);
void WriteCloseRequest(const std::wstring& path, const CloseRequest& request);

}  // namespace sorvane
