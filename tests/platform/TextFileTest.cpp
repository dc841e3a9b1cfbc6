// The program's own small files: replaced whole through a flushed temporary,
// and appended line by line by one program at a time.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "DiskChanges.h"
#include "Error.h"
#include "FileSystem.h"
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
