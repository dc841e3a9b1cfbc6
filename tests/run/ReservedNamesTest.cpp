// The names the program keeps at the top of a product folder, from its one
// list: what is the program's own, whatever the letter case, and what is not.
#include <gtest/gtest.h>

#include "ReservedNames.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(ReservedNames, TheProgramsOwnNamesAndNoOthers) {
    const struct {
        const wchar_t* name;
        bool reserved;
    } cases[] = {
        {L"sorvane.lock", true},
        {L"SORVANE.LOCK", true},
        {L"sorvane-ultimo-aggiornamento.txt", true},
        {L"sorvane-ultimo-aggiornamento.txt.tmp", true},
        {L"sorvane-identificativo.txt", true},
        {L"sorvane-sequenza.txt", true},
        {L"sorvane-impostazioni.txt", true},  // the settings file (update/Retention.h)
        {L"sorvane-manifesto.txt", true},     // the installed manifest (signing/Manifest.h)
        {L"Morva_2026-12-13_10-00-00", true},
        {L"morva_2026-12-13_10-00-00.zip", true},
        {L"Morva_2026-12-13_10-00-00.txt", true},
        {L"Morva_2026-12-13_10-00-00.log", true},
        {L"Morva2000", false},
        {L"Archivi", false},
        {L"Morva_2026-12-13", false},
        {L"leggimi sorvane.txt", false},
        {L"Morva_2026-12-13_10-00-00x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsReservedName(c.name), c.reserved) << Narrow(c.name);
    EXPECT_FALSE(ReservedNamePatterns().empty());
}

TEST(ReservedNames, OnlyTheTopOfAPackageCounts) {
    TempDir package(L"pacchetto");
    MakeTree(package.Path(), {{L"Morva2000\\sorvane.lock", "deep down: a product file"}, {L"leggimi.txt", ""}});
    EXPECT_EQ(FindReservedEntry(package.Path()), L"");
    MakeTree(package.Path(), {{L"Morva_2026-12-13_10-00-00\\x.dll", ""}});
    EXPECT_EQ(FindReservedEntry(package.Path()), L"Morva_2026-12-13_10-00-00");
}
