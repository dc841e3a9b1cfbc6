// The download's part file: kept for a later run or deleted when not
// committed, given its name once whole, and never written, moved or deleted
// through a link another user put at its name or on the way to it.
#include <gtest/gtest.h>

#include <map>

#include "Error.h"
#include "FileSystem.h"
#include "PartFile.h"
#include "ScopeExit.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(PartFileTest, KeptOrDeletedUntilCommittedThenReplacesAReadOnlyOlderFile) {
    TempDir dir;
    const std::wstring part = dir / L"AGGIORNA.zip.part";
    const std::wstring final = dir / L"AGGIORNA.zip";
    {
        PartFile file(part, /*keep*/ true);
        file.Write("prima ", 6);
    }
    EXPECT_EQ(ReadFileBytes(part), "prima ");
    WriteFileBytes(final, "older package");
    File(final).SetAttributes(FILE_ATTRIBUTE_READONLY);
    {
        PartFile file(part, /*keep*/ true);
        EXPECT_EQ(file.Size(), 6);
        file.Append();
        file.Write("metà", 5);
        file.Commit(final);
    }
    EXPECT_EQ(ReadFileBytes(final), "prima metà");
    EXPECT_FALSE(IsFile(part));
    {
        PartFile file(part, /*keep*/ false);
        file.Write("cut short", 9);
    }
    EXPECT_FALSE(IsFile(part));
}

// The part file in "~Ricezione" (or beside the package in "~Temp"), and the
// package's own name there: a link at either, or "~Ricezione" itself as a
// link, refuses the download with an error naming it; whatever the link
// points to keeps its bytes, and nothing is made where nothing was.
TEST(PartFileTest, ALinkAtThePartOrItsFolderIsRefusedAndWhatItPointsToStays) {
    TempDir scratch, elsewhere(L"altrove");
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const std::wstring receiving = scratch / L"~Ricezione";
    const std::wstring part = receiving + L"\\AGGIORNA.zip.part";
    const std::wstring final = scratch / L"AGGIORNA.zip";
    const struct {
        const char* place;
        LinkKind kind;
        std::wstring at;
    } rows[] = {
        {"the part file", LinkKind::UnixFile, part},
        {"the part file", LinkKind::HardLink, part},
        {"the part file", LinkKind::UnixToNothing, part},
        {"~Ricezione", LinkKind::UnixFolder, receiving},
        {"the package's name", LinkKind::UnixFile, final},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.place) + ", " + LinkKindName(row.kind));
        WriteFileBytes(target, "someone else's");
        DeleteTreeIfAny(receiving);
        if (row.at != receiving) FileSystem().CreateFolder(receiving);
        const std::wstring pointsTo = row.kind == LinkKind::UnixFolder      ? elsewhere.Path()
                                      : row.kind == LinkKind::UnixToNothing ? elsewhere / L"nuovo.txt"
                                                                            : target;
        ASSERT_TRUE(PlantLink(row.kind, row.at, pointsTo));
        ScopeExit remove([&] {
            RemovePlantedLink(row.at);
            DeleteFileW(part.c_str());
        });
        try {
            PartFile file(part, /*keep*/ true);
            file.Write("the package", 11);
            file.Commit(final);
            ADD_FAILURE() << "committed";
        } catch (const RuntimeError& error) {
            EXPECT_NE(error.Text().find(row.at), std::wstring::npos) << Narrow(error.Text());
            EXPECT_NE(error.Text().find(L"collegamento"), std::wstring::npos) << Narrow(error.Text());
        }
        EXPECT_EQ(ReadTree(elsewhere.Path()),
                  (std::map<std::wstring, std::string>{{L"bersaglio.txt", "someone else's"}}));
    }
}
