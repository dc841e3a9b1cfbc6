// The command line as a scheduled task or a shortcut gives it.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "Error.h"
#include "Unattended.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(CommandLineTest, SwitchesInAnyCaseWithSlashOrDash) {
    struct Case {
        std::vector<std::wstring> arguments;
        bool silent;
        const wchar_t* folder;
        const wchar_t* package;
        unsigned wait;
        const wchar_t* log;
    } cases[] = {
        {{}, false, nullptr, nullptr, 10, L""},
        {{L"/silent"}, true, nullptr, nullptr, 10, L""},
        {{L"-SILENT", L"/Folder:R:\\Prodotti Morva", L"-package:aggiorna.zip"}, true,
         L"R:\\Prodotti Morva", L"aggiorna.zip", 10, L""},
        {{L"/silent", L"/wait:0", L"/LOG:C:\\registri\\notte.log"}, true, nullptr, nullptr, 0,
         L"C:\\registri\\notte.log"},
        // Without /silent the boxes are filled, nothing else changes.
        {{L"/folder:Q:\\Morva"}, false, L"Q:\\Morva", nullptr, 10, L""},
        // Dashes and slashes after a blank that name no switch of ours.
        {{L"/folder:R:\\Morva - copia -vecchia", L"/package:AGGIORNA -2/silenzioso"}, false,
         L"R:\\Morva - copia -vecchia", L"AGGIORNA -2/silenzioso", 10, L""},
    };
    for (const auto& c : cases) {
        std::wstring error;
        const auto options = ParseCommandLine(c.arguments, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->silent, c.silent);
        EXPECT_EQ(options->folder.has_value(), c.folder != nullptr);
        if (c.folder) {
            EXPECT_EQ(*options->folder, c.folder);
        }
        EXPECT_EQ(options->package.has_value(), c.package != nullptr);
        if (c.package) {
            EXPECT_EQ(*options->package, c.package);
        }
        EXPECT_EQ(options->waitMinutes, c.wait);
        EXPECT_EQ(options->logCopy, c.log);
    }
}

TEST(CommandLineTest, HelpAndWrongSwitches) {
    std::wstring error;
    const auto help = ParseCommandLine({L"/?"}, error);
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
    for (const std::vector<std::wstring>& wrong :
         {std::vector<std::wstring>{L"/silenzio"}, {L"/wait:dieci"}, {L"/wait:-1"}, {L"/folder:"},
          {L"/silent:yes"}, {L"Q:\\"}, {L"/"},
          // What CommandLineToArgvW makes of a closing quote after a
          // backslash ("/folder:R:\M U\" /silent), or of a missing one: a
          // value with a quote, or with a switch of ours inside.
          {L"/folder:R:\\M U\" /silent"}, {L"/folder:R:\\M U /silent"},
          {L"/folder:R:\\M U\t-WAIT:5"}, {L"/package:AGGIORNA\""},
          {L"/log:C:\\registri\\notte.log /Folder:Q:\\"}, {L"/folder:Q:\\ /?"},
          {L"/folder:\"Q:\\Morva\""}}) {
        error.clear();
        EXPECT_FALSE(ParseCommandLine(wrong, error)) << wrong[0];
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(UsageText().find(L"/silent"), std::wstring::npos);
}

// "/keep:<n>": how many runs keep their archives, 1 to 9999, nothing else.
TEST(CommandLineTest, KeepTakesANumberOfRuns) {
    std::wstring error;
    const auto none = ParseCommandLine({L"/silent"}, error);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->keep);
    const std::pair<const wchar_t*, unsigned> good[] = {{L"/keep:1", 1}, {L"-KEEP:30", 30}, {L"/keep:9999", 9999}};
    for (const auto& [argument, keep] : good) {
        const auto options = ParseCommandLine({L"/silent", argument}, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->keep, std::optional<unsigned>(keep));
    }
    for (const wchar_t* wrong : {L"/keep:0", L"/keep:10000", L"/keep:", L"/keep", L"/keep:tutti", L"/keep:-2",
                                 L"/keep: 3"}) {
        error.clear();
        EXPECT_FALSE(ParseCommandLine({wrong}, error)) << wrong;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(UsageText().find(L"/keep:"), std::string::npos);
}

// "/verifica" takes the folder, the log and /silent as the other runs do,
// and refuses what only an update or an undo can use.
TEST(CommandLineTest, VerificaChecksAndInstallsNothing) {
    std::wstring error;
    const auto options =
        ParseCommandLine({L"/VERIFICA", L"/silent", L"/folder:R:\\Prodotti Morva", L"/log:C:\\registri\\v.log"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->verify);
    EXPECT_TRUE(options->silent);
    EXPECT_EQ(options->folder, std::optional<std::wstring>(L"R:\\Prodotti Morva"));
    EXPECT_EQ(options->logCopy, L"C:\\registri\\v.log");
    EXPECT_FALSE(ParseCommandLine({L"/silent"}, error)->verify);
    for (const std::vector<std::wstring>& wrong :
         {std::vector<std::wstring>{L"/verifica:si"}, {L"/verifica", L"/restore:Morva_2026-01-02_03-04-05.zip"},
          {L"/verifica", L"/package:AGGIORNA"}, {L"-verifica", L"/keep:3"}}) {
        error.clear();
        EXPECT_FALSE(ParseCommandLine(wrong, error)) << wrong.back();
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(UsageText().find(L"sorvane.exe /verifica"), std::wstring::npos);
    EXPECT_NE(UsageText().find(L"6 file alterati o mancanti"), std::wstring::npos);
}

// "/sentinella" and "/avvio" (the companion, and its start entry) take the
// folder alone: the companion runs beside the updates and is none of them.
TEST(CommandLineTest, SentinellaTakesTheFolderAlone) {
    std::wstring error;
    const auto companion = ParseCommandLine({L"/Sentinella", L"/folder:R:\\Prodotti Morva"}, error);
    ASSERT_TRUE(companion) << error;
    EXPECT_TRUE(companion->companion);
    EXPECT_FALSE(companion->companionStartEntry);
    EXPECT_EQ(companion->folder, std::optional<std::wstring>(L"R:\\Prodotti Morva"));
    for (const std::vector<std::wstring>& entry : {std::vector<std::wstring>{L"-avvio"}, {L"/sentinella", L"/AVVIO"}}) {
        const auto options = ParseCommandLine(entry, error);
        ASSERT_TRUE(options) << error;
        EXPECT_TRUE(options->companion);
        EXPECT_TRUE(options->companionStartEntry);
    }
    EXPECT_FALSE(ParseCommandLine({L"/silent"}, error)->companion);
    for (const std::vector<std::wstring>& wrong :
         {std::vector<std::wstring>{L"/sentinella:si"}, {L"/sentinella", L"/silent"}, {L"/avvio", L"/verifica"},
          {L"/sentinella", L"/package:AGGIORNA"}, {L"/sentinella", L"/wait:5"}, {L"/avvio", L"/ripara"}}) {
        error.clear();
        EXPECT_FALSE(ParseCommandLine(wrong, error)) << wrong.back();
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(UsageText().find(L"sorvane.exe /sentinella"), std::wstring::npos);
}

// "/log:" never names a file the program keeps for itself: a log appended to
// a record, a journal or a lock would damage it. Each such path is refused
// before anything opens it (the file as it was, or still missing), under
// any spelling or letter; a log anywhere else, by any name, is taken.
TEST(CommandLineTest, ALogCopyNeverWritesOverTheProgramsOwnFiles) {
    TempDir product(L"prodotto"), program(L"programma"), scratch(L"dati"), other(L"registri");
    MakeTree(product.Path(), {{L"Morva2000\\prog.exe", "prog"}, {L"Archivi\\", ""},
                              {L"sorvane-versioni.txt", "sorvane versions 1\r\nroot 2\r\n"},
                              {L"Morva_2026-12-12_18-30-00\\journal.txt", "sorvane journal 4\r\n"},
                              {L"sorvane-postazioni\\", ""}});
    MakeTree(program.Path(), {{L"WinRAR.exe", "archiver"}});
    MakeTree(scratch.Path(), {{L"~Ricezione\\AGGIORNA.zip.part", "part"}});
    MappedDrive n(L'N', product.Path());
    const std::vector<std::wstring> programFolders = {program.Path(), scratch.Path()};
    const struct {
        std::wstring path;
        bool refused;
    } cases[] = {
        {product / L"sorvane-versioni.txt", true},
        {product / L"SORVANE-SEQUENZA.TXT", true},
        {product / L"sorvane-ultimo-aggiornamento.txt. . ", true},
        {product / L"Morva2000\\..\\sorvane-canale.txt", true},
        {n.Root() + L"sorvane-versioni.txt", true},
        {n.Root() + L"sorvane-identificativo.txt", true},
        {product / L"Morva_2026-12-12_18-30-00.log", true},
        {product / L"Morva_2026-12-12_18-30-00\\journal.txt", true},
        {product / L"Morva_2026-12-12_18-30-00\\Backup\\nuovo.log", true},
        {product / L"sorvane-postazioni\\domanda.txt", true},
        {program / L"sorvane-programma.lock", true},
        {program / L"WinRAR.exe", true},
        {program / L"Morva_2026-12-13_01-00-00.log", true},
        {scratch / L"~Ricezione\\AGGIORNA.zip.part", true},
        {scratch / L"~temp\\UpdatingUnzipped\\leggimi.txt", true},
        {product / L"registro.log", false},
        {product / L"Archivi\\sorvane-versioni.txt", false},
        {program / L"notte.log", false},
        {other / L"sorvane.log", false},
        {other / L"Morva_2026-12-12_18-30-00.log", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        const bool existed = IsFile(c.path);
        const std::string before = existed ? ReadFileBytes(c.path) : std::string();
        const std::optional<std::wstring> problem = LogCopyProblem(c.path, programFolders);
        EXPECT_EQ(problem.has_value(), c.refused) << (problem ? Narrow(*problem) : "");
        if (c.refused) {
            EXPECT_NE(problem->find(L"/log:"), std::wstring::npos);
            EXPECT_NE(problem->find(c.path), std::wstring::npos) << Narrow(*problem);
            EXPECT_EQ(IsFile(c.path), existed);
            if (existed) {
                EXPECT_EQ(ReadFileBytes(c.path), before);
            }
        } else {
            EXPECT_TRUE(IsFile(c.path));
        }
    }
}
