// The files the updater and the companions exchange: what each writer makes
// its reader takes back whole, and anything else, on disk or in memory, is
// read as if the file were absent.
#include <gtest/gtest.h>

#include "Error.h"
#include "TextFile.h"
#include "WorkstationFiles.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The id is 32 hex characters; the "a short id" case shows that a shorter one makes the whole file
// read as absent.
const std::wstring kId = L"0123456789abcdef0123456789abcdef";
const std::wstring kToken = L"fedcba9876543210fedcba9876543210";

// Each fixture is byte-exact, with CRLF after every line and the format line first; the round-trip
// test compares each writer's output with these strings, so key order and spacing here are what
// the writers produce.
const std::string kPresence =
    "sorvane presenza 1\r\npostazione PC-UFFICIO2\r\nutente mario\r\nistanza " + Narrow(kId) + "\r\n";
const std::string kQuestion =
    "sorvane domanda 1\r\ndomanda " + Narrow(kId) + "\r\nfile Morva2000\\Contab.exe\r\nfile dati.mdb\r\n";
// Holder lines take the form "programma <number> <number> <user>\t<program>"; the second holder
// has nothing between the space and the tab, which parses as an empty user.
const std::string kAnswer = "sorvane risposta 1\r\ndomanda " + Narrow(kId) +
                            "\r\npostazione PC-UFFICIO2\r\nutente mario\r\nprogramma 4120 1 mario\tContab.exe\r\n"
                            "programma 77 0 \tMagazzino.exe\r\n";
// The close request is format 2, which carries a workstation and a user besides the token and the
// minutes.
const std::string kRequest = "sorvane chiusura 2\r\nrichiesta " + Narrow(kId) + "\r\ntoken " + Narrow(kToken) +
                             "\r\nminuti 5\r\npostazione PC-1\r\nutente operatore\r\n";

// Only the first occurrence of `from` changes; when it is absent the failure names the text that
// was looked for.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Any kind other than 'p', 'q' or 'a' goes to the close-request parser, which is how the cases
// marked 'r' reach it.
bool Reads(char kind, const std::string& text) {
    switch (kind) {
    case 'p': return ParsePresence(text).has_value();
    case 'q': return ParseQuestion(text).has_value();
    case 'a': return ParseAnswer(text).has_value();
    default: return ParseCloseRequest(text).has_value();
    }
}

}  // namespace

TEST(WorkstationFilesTest, EachWriterWritesWhatItsReaderTakesBack) {
    const auto presence = ParsePresence(kPresence);
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->workstation, L"PC-UFFICIO2");
    EXPECT_EQ(presence->user, L"mario");
    EXPECT_EQ(PresenceText(*presence), kPresence);

    const auto question = ParseQuestion(kQuestion);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->files, (std::vector<std::wstring>{L"Morva2000\\Contab.exe", L"dati.mdb"}));
    EXPECT_EQ(QuestionText(*question), kQuestion);

    const auto answer = ParseAnswer(kAnswer);
    ASSERT_TRUE(answer);
    // The holders sit one level down, in the answer's `holders` member, and keep the order of
    // their lines.
    ASSERT_EQ(answer->holders.holders.size(), 2u);
    EXPECT_EQ(answer->holders.holders[0].program, L"Contab.exe");
    EXPECT_EQ(answer->holders.holders[0].processId, 4120u);
    EXPECT_EQ(answer->holders.holders[0].user, L"mario");
    EXPECT_EQ(answer->holders.holders[1].user, L"");
    EXPECT_EQ(AnswerText(*answer), kAnswer);

    const auto request = ParseCloseRequest(kRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->token, kToken);
    EXPECT_EQ(request->minutes, 5u);
    EXPECT_EQ(request->workstation, L"PC-1");
    EXPECT_EQ(request->user, L"operatore");
    EXPECT_EQ(CloseRequestText(*request), kRequest);
}

// Each size limit is passed by exactly one: the loops run with `<=`, so with a limit of N files or
// holders the text has N + 1, and the oversized files carry a whole limit's worth of 'x' on top of
// a valid fixture.
TEST(WorkstationFilesTest, AnythingElseIsReadAsAbsent) {
    const std::string big(kMaxExchangeBytes, 'x');
    std::string manyFiles = "sorvane domanda 1\r\ndomanda " + Narrow(kId) + "\r\n";
    for (std::size_t i = 0; i <= kMaxQuestionFiles; ++i) manyFiles += "file f" + std::to_string(i) + "\r\n";
    std::string manyHolders = "sorvane risposta 1\r\ndomanda " + Narrow(kId) + "\r\npostazione A\r\nutente b\r\n";
    for (std::size_t i = 0; i <= kMaxAnswerHolders; ++i) manyHolders += "programma 1 1 u\tp.exe\r\n";
    const struct {
        const char* what;
        char kind;
        std::string text;
    } cases[] = {
        {"empty", 'p', ""},
        {"garbage", 'q', "\x01\x02garbage\xff\r\n"},
        {"presence too big", 'p', kPresence + "x" + std::string(kMaxPresenceBytes, 'x') + "\r\n"},
        {"question too big", 'q', kQuestion + "file " + big + "\r\n"},
        {"too many files", 'q', manyFiles},
        {"too many holders", 'a', manyHolders},
        {"another format line", 'p', Replace(kPresence, "presenza 1", "presenza 2")},
        {"another file's format line", 'q', Replace(kQuestion, "domanda 1", "chiusura 1")},
        {"a key missing", 'r', Replace(kRequest, "minuti 5\r\n", "")},
        {"a key twice", 'p', kPresence + "utente luigi\r\n"},
        {"an unknown key", 'a', kAnswer + "nota ciao\r\n"},
        {"no CRLF at the end", 'r', kRequest.substr(0, kRequest.size() - 2)},
        {"a bare LF", 'p', Replace(kPresence, "utente mario\r\n", "utente mario\n")},
        {"not UTF-8", 'p', Replace(kPresence, "mario", "mar\xe9o")},
        {"a path above the product", 'q', Replace(kQuestion, "dati.mdb", "..\\dati.mdb")},
        {"an absolute path", 'q', Replace(kQuestion, "dati.mdb", "C:\\dati.mdb")},
        {"a short id", 'q', Replace(kQuestion, Narrow(kId), "0123")},
        {"minutes out of bounds", 'r', Replace(kRequest, "minuti 5", "minuti 1441")},
        {"minutes not a number", 'r', Replace(kRequest, "minuti 5", "minuti -5")},
        {"a holder without a tab", 'a', Replace(kAnswer, "mario\tContab", "mario Contab")},
        {"a holder without a program", 'a', Replace(kAnswer, "\tContab.exe", "\t")},
        {"a control character in a name", 'p', Replace(kPresence, "mario", "ma\x07rio")},
        // What the companions of format 1 took, "minuti 0" at once; they
        // in turn refuse format 2, whose first line is not theirs.
        {"a request of format 1", 'r',
         "sorvane chiusura 1\r\nrichiesta " + Narrow(kId) + "\r\ntoken " + Narrow(kToken) + "\r\nminuti 0\r\n"},
        {"a request naming nobody", 'r', Replace(kRequest, "utente operatore\r\n", "")},
        {"a line separator in a name", 'a', Replace(kAnswer, "PC-UFFICIO2", "PC\xe2\x80\xa8" "esito: aggiornato")},
        {"a next-line control in a name", 'r', Replace(kRequest, "PC-1", "PC-1\xc2\x85")},
        {"a right-to-left override in a name", 'a', Replace(kAnswer, "\tContab.exe", "\t\xe2\x80\xae" "exe.batnoC")},
    };
    // Every case must be refused by its parser; `what` names the case that was taken instead.
    for (const auto& c : cases) EXPECT_FALSE(Reads(c.kind, c.text)) << c.what;
}

// Stems are lowercased, joined by '@', and escape other characters as '%' plus four hex digits of
// the code: '.' becomes %002e, ' ' %0020 and '\\' %005c.
TEST(WorkstationFilesTest, FileNamesAreSafeAndOnePerUserAndWorkstation) {
    EXPECT_EQ(CompanionFileStem(L"PC-Ufficio2", L"Mario"), L"pc-ufficio2@mario");
    EXPECT_EQ(CompanionFileStem(L"pc-ufficio2", L"MARIO"), CompanionFileStem(L"PC-UFFICIO2", L"mario"));
    EXPECT_EQ(CompanionFileStem(L"a.b", L"c d\\e"), L"a%002eb@c%0020d%005ce");
    // An '@' inside a name is escaped too, so moving it from one name to the other gives a
    // different stem.
    EXPECT_NE(CompanionFileStem(L"a@b", L"c"), CompanionFileStem(L"a", L"b@c"));
    EXPECT_FALSE(CompanionFileStem(L"", L"mario"));
    EXPECT_FALSE(CompanionFileStem(L"PC", std::wstring(kMaxNameLength + 1, L'x')));
    // Each of the 100 dots becomes five characters, 500 in all.
    EXPECT_FALSE(CompanionFileStem(L"PC", std::wstring(100, L'.')));  // too long once written out
}

// The updater names itself in its request with whatever its computer says:
// made into a name the reader takes.
TEST(WorkstationFilesTest, AnyNameIsMadeOneTheFilesTake) {
    // A name is kept as it is when the reader would take it.
    EXPECT_EQ(ExchangeName(L"PC-1"), L"PC-1");
    // An empty name becomes "?".
    EXPECT_EQ(ExchangeName(L""), L"?");
    // Each CR, LF, line separator and right-to-left override becomes one '?', so the length is
    // kept.
    EXPECT_EQ(ExchangeName(L"a\r\nb\u2028c\u202ed"), L"a??b?c?d");
    // A name that is too long is cut to kMaxNameLength characters.
    EXPECT_EQ(ExchangeName(std::wstring(kMaxNameLength + 5, L'x')), std::wstring(kMaxNameLength, L'x'));
    // The result must parse even with a tab in the workstation and 300 characters in the user;
    // zero minutes is accepted in format 2, while 1441 is refused.
    EXPECT_TRUE(ParseCloseRequest(
        CloseRequestText(CloseRequest{kId, kToken, 0, ExchangeName(L"PC\t1"), ExchangeName(std::wstring(300, L'u'))})));
}

// The disk tests apply the same rules as the in-memory ones: a file that is missing or oversized
// reads as absent.
TEST(WorkstationFilesTest, FilesOnDiskAreReadWithinTheirBounds) {
    TempDir folder(L"postazioni");
    const std::wstring path = folder / L"domanda.txt";
    // A file that is not there reads as absent rather than throwing.
    EXPECT_FALSE(ReadQuestion(path));  // missing
    WriteQuestion(path, Question{kId, {L"Morva2000\\Contab.exe"}});
    // The writer puts out only the format line, the id and one line per file, each ending in CRLF.
    EXPECT_EQ(ReadFileBytes(path), "sorvane domanda 1\r\ndomanda " + Narrow(kId) + "\r\nfile Morva2000\\Contab.exe\r\n");
    ASSERT_TRUE(ReadQuestion(path));
    // A valid question followed by kMaxExchangeBytes more bytes goes over the size bound, so it
    // reads as absent.
    WriteFileBytes(path, kQuestion + std::string(kMaxExchangeBytes, 'x'));
    EXPECT_FALSE(ReadQuestion(path));
    // A writer refuses what its reader would.
    EXPECT_THROW(WriteQuestion(path, Question{kId, {L"..\\fuori.txt"}}), RuntimeError);
    // The token must be of the same form as kToken; free text is refused before anything is
    // written.
    EXPECT_THROW(WriteCloseRequest(path, CloseRequest{kId, L"non un token", 5, L"PC-1", L"operatore"}), RuntimeError);
    // An empty user is refused, as in the parser's "a request naming nobody" case.
    EXPECT_THROW(WriteCloseRequest(path, CloseRequest{kId, kToken, 5, L"PC-1", L""}), RuntimeError);
}
