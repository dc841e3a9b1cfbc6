// The list a successful run leaves beside its archive: what the writer makes
// reads back, nothing else does; the list made from the integration's copy;
// and the comparison with the product.
#include <gtest/gtest.h>

#include "InstalledList.h"
#include "Integration.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Only its shape matters: 64 lowercase hexadecimal characters, the length and case the reader
// accepts for a hash.
const std::string kHash(64, 'a');

}  // namespace

TEST(InstalledListTest, TextsThroughTheReader) {
    InstalledList list;
    list.package = L"AGGIORNA.zip";
    list.published = 1765560000;
    list.packageSha256 = std::string(64, 'b');
    // The order holds a 32-character product identity, sequence number 8 and a UTC time text.
    list.order = {L"0123456789abcdef0123456789abcdef", 8, "2026-12-13T10:00:00Z"};
    // Root version 3 and index version 42, with a time number and an empty digest; the expected
    // text below shows that number written as UTC text and the empty digest as 64 zeros.
    list.versions = SeenVersions{3, SeenIndex{42, 1782813600, {}}};
    // Each added entry is a flag with a relative path; here the file is listed before the folder
    // that holds it.
    list.added = {{false, L"Morva2000\\nuovo\\extra.dll"}, {true, L"Morva2000\\nuovo"}};
    list.installed = {{L"Morva2000\\prog.exe", 12, kHash}, {L"Morva2000\\nuovo\\extra.dll", 0, kHash}};
    list.archived = {{L"Morva2000\\prog.exe", 10, kHash}};
    const std::string written = InstalledListText(list);
    const std::optional<InstalledList> read = ParseInstalledList(written);
    ASSERT_TRUE(read);
    // Writing what was read gives the same bytes, so the text and the list agree field for field.
    EXPECT_EQ(InstalledListText(*read), written);
    // The writer starts with the version-4 header.
    EXPECT_EQ(written.rfind("sorvane list 4\r\n", 0), 0u);
    // The root line comes before the index line, and the index line comes before the first added
    // line.
    EXPECT_NE(written.find("\r\nroot 3\r\nindex 42 2026-06-30T10:00:00Z " + std::string(64, '0') + "\r\nadded "),
              std::string::npos)
        << written;
    ASSERT_TRUE(read->versions && read->versions->index);
    EXPECT_EQ(read->versions->root, 3u);
    EXPECT_EQ(read->versions->index->version, 42u);

    // Building blocks for the cases: a version-1 head, a version-2 head with its product identity,
    // and the two order lines that version 2 and later require.
    const std::string head = "sorvane list 1\r\nkind update\r\npackage AGGIORNA.zip\r\n";
    const std::string numbered = "sorvane list 2\r\nkind update\r\nproduct 0123456789abcdef0123456789abcdef\r\n";
    const std::string order = "sequence 3\r\nutc 2026-12-13T10:00:00Z\r\n";
    // The cases set out the reader's rules. From version 2, the product identity and both order
    // lines are required, with a sequence above zero and a time in the T...Z form. The package
    // hash needs version 3 and a publication. Archived lines and seen versions need version 4,
    // archived must follow installed, an index must follow its root, and versions must be above
    // zero with no leading zeros. Paths stay relative, hashes are 64 lowercase characters, added
    // comes before installed, undoes belongs only to an undo, and unknown lines or versions are
    // refused.
    const struct {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"inputs only", head, true},
        {"an undo's", "sorvane list 1\r\nkind undo\r\npackage Morva_2024-01-01_00-00-00.zip\r\npublished 5\r\n"
                      "undoes AGGIORNA.zip\r\n", true},
        {"an undone package in an update's", head + "undoes AGGIORNA.zip\r\n", false},
        {"cut short", written.substr(0, written.size() - 1), false},
        {"a numbered list", numbered + order + "package A.zip\r\n", true},
        {"a numbered list without its number", numbered + "utc 2026-12-13T10:00:00Z\r\npackage A.zip\r\n", false},
        {"a number that is zero", numbered + "sequence 0\r\nutc 2026-12-13T10:00:00Z\r\npackage A.zip\r\n", false},
        {"a time in local form", numbered + "sequence 3\r\nutc 2026-12-13 10:00:00\r\npackage A.zip\r\n", false},
        {"an identity that is no identity", "sorvane list 2\r\nkind update\r\nproduct Q:\\\r\n" + order +
                                                "package A.zip\r\n", false},
        {"a version-2 list without order", "sorvane list 2\r\nkind update\r\npackage A.zip\r\n", false},
        {"a version-3 list with the package's hash", "sorvane list 3\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\npublished 5\r\nsha256 " + kHash +
             "\r\n", true},
        {"the package's hash in a version-2 list", numbered + order + "package A.zip\r\npublished 5\r\nsha256 " +
             kHash + "\r\n", false},
        {"the package's hash without its publication", "sorvane list 3\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\nsha256 " + kHash + "\r\n", false},
        {"a short package hash", "sorvane list 3\r\nkind update\r\nproduct 0123456789abcdef0123456789abcdef\r\n" +
             order + "package A.zip\r\npublished 5\r\nsha256 abc\r\n", false},
        {"a version-4 list with its archived files", "sorvane list 4\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\ninstalled 1 " + kHash +
             " x.dll\r\narchived 2 " + kHash + " x.dll\r\n", true},
        {"archived files in a version-3 list", "sorvane list 3\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\narchived 2 " + kHash +
             " x.dll\r\n", false},
        {"installed after archived", "sorvane list 4\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\narchived 2 " + kHash +
             " x.dll\r\ninstalled 1 " + kHash + " x.dll\r\n", false},
        {"an archived path outside", "sorvane list 4\r\nkind update\r\nproduct "
             "0123456789abcdef0123456789abcdef\r\n" + order + "package A.zip\r\narchived 2 " + kHash +
             " ..\\x.dll\r\n", false},
        {"a version-4 list without order", "sorvane list 4\r\nkind update\r\npackage A.zip\r\n", false},
        {"another version", "sorvane list 5\r\nkind update\r\n" + numbered.substr(numbered.find("product")) + order +
             "package A.zip\r\n", false},
        {"a version-4 list with the versions seen", "sorvane list 4\r\nkind undo\r\n" +
             numbered.substr(numbered.find("product")) + order + "package A.zip\r\npublished 5\r\nundoes B.zip\r\n"
             "root 2\r\nindex 7 2026-06-30T10:00:00Z " + kHash + "\r\n", true},
        {"a root without an index", "sorvane list 4\r\nkind update\r\n" + numbered.substr(numbered.find("product")) +
             order + "package A.zip\r\nroot 1\r\n", true},
        {"an index without its root", "sorvane list 4\r\nkind update\r\n" +
             numbered.substr(numbered.find("product")) + order + "package A.zip\r\nindex 7 2026-06-30T10:00:00Z " +
             kHash + "\r\n", false},
        {"an index version of 0", "sorvane list 4\r\nkind update\r\n" + numbered.substr(numbered.find("product")) +
             order + "package A.zip\r\nroot 1\r\nindex 0 2026-06-30T10:00:00Z " + kHash + "\r\n", false},
        {"a root with a leading zero", "sorvane list 4\r\nkind update\r\n" +
             numbered.substr(numbered.find("product")) + order + "package A.zip\r\nroot 01\r\n", false},
        {"the versions in a version-3 list", "sorvane list 3\r\nkind update\r\n" +
             numbered.substr(numbered.find("product")) + order + "package A.zip\r\nroot 1\r\n", false},
        {"an added path outside", head + "added F ..\\vittima.txt\r\n", false},
        {"an added path with a drive", head + "added F C:\\vittima.txt\r\n", false},
        {"an installed path with a leading backslash", head + "installed 1 " + kHash + " \\x.dll\r\n", false},
        {"a size that is no number", head + "installed 1x " + kHash + " x.dll\r\n", false},
        {"a short hash", head + "installed 1 abc x.dll\r\n", false},
        {"a hash in capitals", head + "installed 1 " + std::string(64, 'A') + " x.dll\r\n", false},
        {"added after installed", head + "installed 1 " + kHash + " x.dll\r\nadded F y.dll\r\n", false},
        {"an unknown line", head + "owner someone\r\n", false},
        {"a package with a path", "sorvane list 1\r\nkind update\r\npackage C:\\A.zip\r\n", false},
    };
    // Each text is read with a problem string, and a refused text must fill it. The cut-short case
    // drops only the last line feed and is still refused.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ParseInstalledList(c.text, &problem).has_value(), c.readable) << c.what;
        if (!c.readable) {
            EXPECT_FALSE(problem.empty()) << c.what;
        }
    }
}

// The head alone (what the run knew: its number, its package's
// publication, the versions it saw) reads from the first few kilobytes of
// a list of any length; a head that does not read is no list's.
TEST(InstalledListTest, TheHeadReadsWithoutTheFiles) {
    TempDir product(L"prod");
    InstalledList list;
    list.package = L"AGGIORNA.zip";
    list.published = 1765560000;
    list.packageSha256 = kHash;
    list.order = {L"0123456789abcdef0123456789abcdef", 8, "2026-12-13T10:00:00Z"};
    list.versions = SeenVersions{2, SeenIndex{9, 1782813600, {}}};
    list.added = {{true, L"Morva2000\\nuovo"}};
    // Two thousand installed entries push the text past 100000 bytes, as the next assertion
    // checks, so the head has to be read without the files.
    for (int i = 0; i < 2000; ++i)
        list.installed.push_back({L"Morva2000\\file" + std::to_wstring(i) + L".dll", 12, kHash});
    const std::wstring path = product / L"Morva_2026-12-13_11-00-00.txt";
    WriteFileBytes(path, InstalledListText(list));
    ASSERT_GT(ReadFileBytes(path).size(), 100000u);

    // The head carries the order, publication, package hash and seen versions; its added and
    // installed entries stay empty even though the list has both.
    const std::optional<InstalledList> head = ReadInstalledListHead(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->order.sequence, 8u);
    EXPECT_EQ(head->published, list.published);
    EXPECT_EQ(head->packageSha256, kHash);
    ASSERT_TRUE(head->versions && head->versions->index);
    EXPECT_EQ(head->versions->root, 2u);
    EXPECT_EQ(head->versions->index->version, 9u);
    EXPECT_TRUE(head->added.empty());
    EXPECT_TRUE(head->installed.empty());

    // A list of an older version reads as its reader takes it.
    WriteFileBytes(path, "sorvane list 1\r\nkind update\r\npackage A.zip\r\npublished 5\r\ninstalled 1 " + kHash +
                             " x.dll\r\n");
    // A version-1 list without order still gives a head with its publication.
    ASSERT_TRUE(ReadInstalledListHead(path));
    EXPECT_EQ(ReadInstalledListHead(path)->published, std::optional<std::int64_t>(5));
    // These heads are refused: a version-4 head missing its package and order, an unknown version,
    // and a first line of 8192 characters.
    for (const std::string& damaged : {std::string("sorvane list 4\r\nkind update\r\n"),
                                       std::string("sorvane list 9\r\nkind update\r\npackage A.zip\r\n"),
                                       std::string(8192, 'x') + "\r\n"}) {
        WriteFileBytes(path, damaged);
        EXPECT_FALSE(ReadInstalledListHead(path)) << damaged.substr(0, 40);
    }
    // A file that does not exist gives no head.
    EXPECT_FALSE(ReadInstalledListHead(product / L"Morva_2026-12-13_12-00-00.txt"));
}

// Each installed entry is checked by size and hash against the product folder; the entries that
// differ or are missing come back in the list's order.
TEST(InstalledListTest, ChangedFilesAreThoseNotAsInstalled) {
    TempDir product(L"prod");
    MakeTree(product.Path(), {{L"same.txt", "abc"}, {L"changed.txt", "abd"}, {L"longer.txt", "abcd"}});
    // SHA-256 of "abc".
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    InstalledList list;
    list.package = L"A.zip";
    // changed.txt keeps the size but not the bytes, longer.txt differs in size, and gone.txt has
    // no file.
    list.installed = {{L"same.txt", 3, abc}, {L"changed.txt", 3, abc}, {L"longer.txt", 3, abc}, {L"gone.txt", 3, abc}};
    EXPECT_EQ(ChangedInstalledFiles(list, product.Path()),
              (std::vector<std::wstring>{L"changed.txt", L"longer.txt", L"gone.txt"}));
}

// The list the run writes from what the integration hashed while copying is
// the very list that reading the unpacked package again gives, and each of
// its digests is its copy's.
TEST(InstalledListTest, ListFromTheCopyIsTheListFromReadingThePackage) {
    TempDir app(L"app");
    TempDir product(L"prod");
    // The product path is given with its closing backslash, as the plan expects.
    const RunPlan plan = MakeRunPlan(app.Path(), product.Path() + L"\\", L"AGGIORNA", L"Morva_2024-03-05_10-20-30");
    MakeTree(product.Path(), {{L"Morva2000\\prog.exe", "vecchio"}});
    // The backup folder holds the old version, as the run leaves it before integration.
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe", "vecchio"}});
    MakeTree(plan.UpdatingUnzippedFolder, {{L"Morva2000\\prog.exe", "nuovo"},
                                           {L"Morva2000\\Nuova\\extra.dll", Varied(300000, 7)},
                                           {L"leggimi.txt", ""}});
    // The added list is written before the integration copies anything; the parsed list below
    // shows its three entries.
    WriteAddedList(plan);
    RecordingOperator op;
    const IntegrationResult result = IntegrateUpdate(plan, op);
    ASSERT_TRUE(result.ok);
    // Both writes below go to this one path, so the second replaces the first after the first's
    // bytes are read.
    const std::wstring listPath = plan.RunFolder + L"\\" + kInstalledListName;

    InstalledList head;
    head.package = L"AGGIORNA.zip";
    head.published = 1765560000;
    head.order = {L"0123456789abcdef0123456789abcdef", 1, "2026-12-13T10:00:00Z"};
    // This list is written from the digests the integration computed while copying.
    WriteInstalledList(plan, head, result.copied);
    const std::string fromCopy = ReadFileBytes(listPath);
    // This one is written without those digests, so the writer reads the unpacked package again;
    // the bytes must match.
    WriteInstalledList(plan, head);
    EXPECT_EQ(fromCopy, ReadFileBytes(listPath));

    const std::optional<InstalledList> list = ParseInstalledList(fromCopy);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->added.size(), 3u);  // the new folder, its file, the text
    ASSERT_EQ(list->installed.size(), 3u);
    // The backup folder now holds the copies, so no installed entry differs from it.
    EXPECT_TRUE(ChangedInstalledFiles(*list, plan.BackupFolder).empty());
}
