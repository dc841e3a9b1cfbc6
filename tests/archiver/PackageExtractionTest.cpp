#include <gtest/gtest.h>

#include "Error.h"
#include "FileSystem.h"
#include "PackageExtraction.h"
#include "archiver/ArchiverFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const wchar_t kTitle[] = L"Estrazione File di Aggiornamento da Server FTP di Karvel";
const wchar_t kError[] = L"Errore di Estrazione File di Aggiornamento da Server FTP di Karvel";

class ExtractPackageTest : public ::testing::Test {
protected:
    void SetUp() override { plan = Prepare(app.Path(), L"Q:\\"); }
    std::wstring Package() const { return plan.TempFolder + L"\\" + kPackageName; }
    // A package made by the stand-in from `files`.
    void MakePackage(const std::map<std::wstring, std::string>& files) {
        TempDir tree(L"package");
        MakeTree(tree.Path(), files);
        MakeZip(tree.Path(), Package());
    }

    RecordingOperator op;
    TempDir app{L"app"};
    RunPlan plan;
};


// Damages the data of the archive's last local entry, leaving the entries
// before it intact.
void DamageLastEntry(const std::wstring& zip) {
    std::string bytes = ReadFileBytes(zip);
    size_t header = bytes.rfind(std::string("PK\x03\x04", 4));
    ASSERT_NE(header, std::string::npos);
    auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    size_t data = header + 30 + u16(header + 26) + u16(header + 28);
    for (size_t i = data + 64; i < data + 96; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    WriteFileBytes(zip, bytes);
}

}  // namespace

TEST_F(ExtractPackageTest, RootHoldingOnlyFoldersExtractsEveryFile) {
    PlaceArchiver(app.Path());
    const std::map<std::wstring, std::string> files = {
        {L"Morva2000\\prog.exe", "programma"},
        {L"Morva2000\\Moduli\\stampe.dll", Varied(5000, 1)},
        {L"Archivi\\vuoto.dat", ""},
        {L"Archivi\\Vuota\\", ""}};
    MakePackage(files);

    EXPECT_TRUE(ExtractPackage(plan, op));

    TempDir expected(L"expected");
    MakeTree(expected.Path(), files);
    EXPECT_EQ(ReadTree(plan.UpdatingUnzippedFolder), ReadTree(expected.Path()));
    EXPECT_EQ(op.statusHistory, std::vector<std::wstring>{kTitle});
}

// The check looks only at the first listed item, so a destination that held
// files before passes it whatever the archiver did; an archiver that did
// nothing wrong leaves the phase completed.
// What an earlier run left unpacked is never installed with this package,
// and never stands in for a package that holds nothing.
TEST_F(ExtractPackageTest, LeftoversOfAnEarlierExtractionAreGone) {
    PlaceArchiver(app.Path());
    MakeTree(plan.UpdatingUnzippedFolder, {{L"precedente.txt", "da un'estrazione precedente"}});
    MakePackage({{L"Morva2000\\prog.exe", "nuovo"}});

    EXPECT_TRUE(ExtractPackage(plan, op));
    EXPECT_EQ(ReadTree(plan.UpdatingUnzippedFolder),
              (std::map<std::wstring, std::string>{{L"Morva2000\\", "<dir>"},
                                                   {L"Morva2000\\prog.exe", "nuovo"}}));

    MakeTree(plan.UpdatingUnzippedFolder, {{L"precedente.txt", "da un'estrazione precedente"}});
    DeleteFileW(Package().c_str());
    MakePackage({});  // an archive without entries
    EXPECT_FALSE(ExtractPackage(plan, op));
}

// A package that the archiver cannot extract in full is never taken as
// extracted, even when the destination already holds files that would pass
// the check on the first listed item.
TEST_F(ExtractPackageTest, DamagedPackageFailsWithTheErrorText) {
    struct Case {
        const char* name;
        void (*damage)(const std::wstring& zip);
    };
    const Case cases[] = {
        {"truncated", [](const std::wstring& zip) {
             std::string bytes = ReadFileBytes(zip);
             WriteFileBytes(zip, bytes.substr(0, bytes.size() / 2));
         }},
        {"entry data damaged", DamageLastEntry},
        {"not an archive", [](const std::wstring& zip) { WriteFileBytes(zip, "<html>404</html>"); }},
        {"missing", [](const std::wstring& zip) { FileSystem().DeleteFile(zip); }},
    };
    PlaceArchiver(app.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteTreeIfAny(plan.UpdatingUnzippedFolder);
        MakeTree(plan.UpdatingUnzippedFolder, {{L"precedente.txt", "da un'estrazione precedente"}});
        MakePackage({{L"a.txt", Varied(4000, 2)}, {L"b.txt", Varied(4000, 3)}});
        c.damage(Package());
        op.statusHistory.clear();

        EXPECT_FALSE(ExtractPackage(plan, op));
        // The archiver's exit code says why, on the status line and so in the log.
        ASSERT_EQ(op.statusHistory.size(), 2u);
        EXPECT_EQ(op.statusHistory[0], kTitle);
        const std::wstring why = std::wstring(kError) + L": codice di uscita di WinRAR: ";
        EXPECT_EQ(op.statusHistory[1].rfind(why, 0), 0u) << op.statusHistory[1];
        EXPECT_NE(op.statusHistory[1], why + L"0");
    }
}

// The wrapper waits before handing the line on and records it last of all:
// a phase that went on early would find the destination empty and no record.
TEST_F(ExtractPackageTest, WaitsForAnArchiverStillAtWork) {
    PlaceWrapper(app.Path(), {"sleep 2000"});
    MakePackage({{L"Morva2000\\prog.exe", "programma"}});

    EXPECT_TRUE(ExtractPackage(plan, op));

    EXPECT_EQ(WrapperCommandLines(app.Path()),
              std::vector<std::string>{"\"" + Narrow(app.Path()) + "\\WinRAR.exe\" x \"" +
                                       Narrow(Package()) + "\" *.* \"" +
                                       Narrow(plan.UpdatingUnzippedFolder) + "\\\""});
    EXPECT_TRUE(IsFile(plan.UpdatingUnzippedFolder + L"\\Morva2000\\prog.exe"));
}
