// The program's own small files: replaced whole through a flushed temporary,
// and appended line by line by one program at a time, never through a link.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// What the platform layer reported, in order.
std::vector<std::pair<DiskChange, std::wstring>> recorded;

void Record(const DiskChangeEvent& event) { recorded.emplace_back(event.kind, event.path); }

class RecordedChanges {
public:
    RecordedChanges() {
        recorded.clear();
        SetDiskChangeObserver(&Record);
    }
    ~RecordedChanges() { SetDiskChangeObserver(nullptr); }
};

}  // namespace

// A temporary left by a cut write (even one that refuses to be written
// over) is not read and is replaced; the new content is flushed to the disk
// before the rename makes it the file, so a power cut leaves the old file or
// the new one.
TEST(SmallFileWriter, FlushesBeforeTheRenameAndReplacesALeftoverTemporary) {
    TempDir dir;
    const std::wstring path = dir / L"record.txt";
    WriteFileBytes(path, "old");
    WriteFileBytes(SmallFileTemporary(path), "half of a cut wr");
    File(SmallFileTemporary(path)).SetAttributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    RecordedChanges changes;
    WriteSmallFile(path, "new content\r\n", FILE_ATTRIBUTE_HIDDEN);

    EXPECT_EQ(ReadFileBytes(path), "new content\r\n");
    EXPECT_FALSE(IsFile(SmallFileTemporary(path)));
    EXPECT_TRUE(File(path).Attributes() & FILE_ATTRIBUTE_HIDDEN);
    std::vector<std::pair<DiskChange, std::wstring>> order;
    for (const auto& change : recorded)
        if (change.first == DiskChange::Flush || change.first == DiskChange::Move) order.push_back(change);
    const std::vector<std::pair<DiskChange, std::wstring>> expected = {
        {DiskChange::Flush, SmallFileTemporary(path)}, {DiskChange::Move, path}};
    EXPECT_EQ(order, expected);
}

// One program at a time appends: a second one cannot open the file for
// writing while the first has it, yet may read what it wrote.
TEST(AppendFileTest, OneWriterWhileOthersRead) {
    TempDir dir;
    const std::wstring path = dir / L"journal.txt";
    AppendFile first(path, AppendFile::Open::CreateNew);
    EXPECT_TRUE(first.Empty());
    first.Append("line one\r\n");
    first.Append("line two\r\n");

    EXPECT_TRUE(IsHeldForWriting(path));
    EXPECT_EQ(AppendFile::TryOpen(path, AppendFile::Open::Existing), nullptr);
    EXPECT_THROW(AppendFile(path, AppendFile::Open::CreateNew), RuntimeError);
    EXPECT_EQ(ReadWholeFile(path, 1024), "line one\r\nline two\r\n");
}

// Every whole read has its reader's bound: a file past it is refused before
// a byte of it is read, whatever its size, and the error names it.
TEST(WholeFileReader, ReadsUpToItsBoundAndRefusesALargerFileUnread) {
    TempDir dir;
    WriteFileBytes(dir / L"record.txt", "0123456789");
    EXPECT_EQ(ReadWholeFile(dir / L"record.txt", 10), "0123456789");
    EXPECT_EQ(ReadWholeFile(dir / L"record.txt", ~std::uint64_t{0}), "0123456789");
    MakeSparseFile(dir / L"planted.z", 1536ull << 20);
    const struct {
        const wchar_t* name;
        std::uint64_t limit;
    } refused[] = {{L"record.txt", 9}, {L"record.txt", 0}, {L"planted.z", 64u << 20}};
    for (const auto& c : refused) {
        SCOPED_TRACE(Narrow(c.name) + " " + std::to_string(c.limit));
        try {
            ReadWholeFile(dir / c.name, c.limit);
            ADD_FAILURE() << "read";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
            EXPECT_NE(e.Description().find(dir / c.name), std::wstring::npos) << Narrow(e.Description());
        }
    }
}

// A limit bounds what a damaged or planted file can make the program read;
// reading a small file costs its size, not the limit.
TEST(SmallFileReader, ReadsWhatIsThereAndAtMostOneByteBeyondTheLimit) {
    TempDir dir;
    WriteFileBytes(dir / L"list.txt", "0123456789");
    EXPECT_EQ(ReadSmallFile(dir / L"list.txt", std::size_t{1} << 40), std::optional<std::string>("0123456789"));
    EXPECT_EQ(ReadSmallFile(dir / L"list.txt", 4), std::optional<std::string>("01234"));
    EXPECT_EQ(ReadSmallFile(dir / L"missing.txt", 4), std::nullopt);
}

// Another user's link where the program appends its log or writes a record:
// what it points to keeps its bytes and nothing is made where nothing was.
// A link at the log's name, or on the way to it, and one at a record's
// temporary that cannot be removed as a link, refuse the write with an
// error naming it; a hard link at the temporary, or any link at the
// record's own name, is replaced as a name, the record written.
TEST(OwnTextFiles, ALinkWhereTheProgramWritesChangesNothingItPointsTo) {
    TempDir dir, elsewhere(L"altrove");
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const std::wstring log = dir / L"Morva_2030-01-01_00-00-00.log";
    const std::wstring record = dir / L"sorvane-sequenza.txt";
    const auto appendLog = [&] { AppendFile(log, AppendFile::Open::Always).Append("riga\r\n"); };
    const auto writeRecord = [&] { WriteSmallFile(record, "7\r\n", FILE_ATTRIBUTE_HIDDEN); };
    const struct {
        const char* place;
        LinkKind kind;
        std::wstring at;
        std::function<void()> write;
        bool refused;
    } rows[] = {
        {"the log", LinkKind::UnixFile, log, appendLog, true},
        {"the log", LinkKind::HardLink, log, appendLog, true},
        {"the log", LinkKind::UnixToNothing, log, appendLog, true},
        {"the log's folder", LinkKind::UnixFolder, dir / L"registri",
         [&] { AppendFile(dir / L"registri\\Morva.log", AppendFile::Open::Always); }, true},
        {"the journal", LinkKind::UnixFile, dir / L"journal.txt",
         [&] { AppendFile(dir / L"journal.txt", AppendFile::Open::Existing); }, true},
        {"a record's temporary", LinkKind::UnixFile, SmallFileTemporary(record), writeRecord, true},
        {"a record's temporary", LinkKind::UnixToNothing, SmallFileTemporary(record), writeRecord, true},
        {"a record's temporary", LinkKind::HardLink, SmallFileTemporary(record), writeRecord, false},
        {"a record", LinkKind::UnixFile, record, writeRecord, false},
        {"a record", LinkKind::HardLink, record, writeRecord, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.place) + ", " + LinkKindName(row.kind));
        WriteFileBytes(target, "someone else's");
        const std::wstring pointsTo = row.kind == LinkKind::UnixFolder      ? elsewhere.Path()
                                      : row.kind == LinkKind::UnixToNothing ? elsewhere / L"nuovo.txt"
                                                                            : target;
        ASSERT_TRUE(PlantLink(row.kind, row.at, pointsTo));
        ScopeExit remove([&] {
            RemovePlantedLink(row.at);
            for (const std::wstring& path : {log, record, SmallFileTemporary(record)}) DeleteFileW(path.c_str());
        });
        try {
            row.write();
            EXPECT_FALSE(row.refused) << "written";
        } catch (const RuntimeError& error) {
            EXPECT_TRUE(row.refused) << Narrow(error.Text());
            EXPECT_NE(error.Text().find(row.at), std::wstring::npos) << Narrow(error.Text());
            EXPECT_NE(error.Text().find(L"collegamento"), std::wstring::npos) << Narrow(error.Text());
        }
        if (!row.refused) {
            EXPECT_EQ(ReadFileBytes(record), "7\r\n");
        }
        EXPECT_EQ(ReadTree(elsewhere.Path()),
                  (std::map<std::wstring, std::string>{{L"bersaglio.txt", "someone else's"}}));
    }
}
