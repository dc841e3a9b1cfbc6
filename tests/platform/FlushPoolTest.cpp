// Flushing files to the disk through a pool of threads: every file handed
// over is flushed and closed before Finish returns, the first failure comes
// back with its path, and a tree's flush leaves its files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Error.h"
#include "FileSystem.h"
#include "FlushPool.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

UniqueFile OpenFile(const std::wstring& path, DWORD access) {
    UniqueFile file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file) << Narrow(path) << " " << GetLastError();
    return file;
}

// No handle is left open on the file: it opens with no sharing at all.
bool Closed(const std::wstring& path) {
    UniqueFile only(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(only);
}

std::set<std::wstring> AsSet(const std::vector<std::wstring>& paths) { return {paths.begin(), paths.end()}; }

struct Shape {
    unsigned threads;
    std::size_t handles;
};
// On the spot; and more files than the pool may hold, so Flush waits for room.
const Shape kShapes[] = {{0, 1}, {4, 2}};

std::vector<std::wstring> MakeFiles(const TempDir& dir, int count) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir / (L"f" + std::to_wstring(i) + L".dll"));
        WriteFileBytes(paths.back(), Varied(100 + i, static_cast<unsigned>(i)));
    }
    return paths;
}

}  // namespace

TEST(FlushPool, FlushesAndClosesEveryFileHandedOver) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.threads);
        TempDir dir;
        const std::vector<std::wstring> paths = MakeFiles(dir, 12);
        DiskChangeRecorder changes;
        FlushPool pool(shape.threads, shape.handles);
        for (const std::wstring& path : paths) pool.Flush(OpenFile(path, GENERIC_WRITE), path);
        pool.Finish();

        const std::vector<std::wstring> flushed = changes.Paths(DiskChange::Flush);
        EXPECT_EQ(flushed.size(), paths.size());
        EXPECT_EQ(AsSet(flushed), AsSet(paths));
        for (const std::wstring& path : paths) EXPECT_TRUE(Closed(path)) << Narrow(path);
    }
}

// A handle without write access cannot be flushed (ERROR_ACCESS_DENIED, on
// Windows and under Wine alike): that first failure comes back from Finish
// and from every Flush after it, naming the file, and every handle is
// closed all the same.
TEST(FlushPool, FirstFailureComesBackWithItsPath) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.threads);
        TempDir dir;
        const std::vector<std::wstring> paths = MakeFiles(dir, 6);
        const std::wstring& unflushable = paths[2];
        {
            FlushPool pool(shape.threads, shape.handles);
            try {
                for (const std::wstring& path : paths)
                    pool.Flush(OpenFile(path, path == unflushable ? GENERIC_READ : GENERIC_WRITE), path);
                pool.Finish();
                ADD_FAILURE() << "no failure came back";
            } catch (const RuntimeError& error) {
                EXPECT_EQ(error.Number(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
                EXPECT_NE(error.Description().find(unflushable), std::wstring::npos) << Narrow(error.Text());
            }
            try {
                pool.Flush(OpenFile(paths[0], GENERIC_WRITE), paths[0]);
                ADD_FAILURE() << "a flush after the failure was taken";
            } catch (const RuntimeError& error) {
                EXPECT_NE(error.Description().find(unflushable), std::wstring::npos) << Narrow(error.Text());
            }
        }
        for (const std::wstring& path : paths) EXPECT_TRUE(Closed(path)) << Narrow(path);
    }
}

// Every file of the tree is flushed, a read-only one too (its bit cleared
// for the opening only), and each ends with its content, attributes and
// last-write time as before.
TEST(FlushTree, FlushesEveryFileAndLeavesItAsItWas) {
    TempDir dir;
    const std::wstring root = dir / L"Backup";
    MakeTree(root, {{L"prog.exe", "programma"},
                    {L"sola.dll", "sola lettura"},
                    {L"Moduli\\nascosto.dat", "nascosto"},
                    {L"Moduli\\Vuoto\\vuoto.txt", ""},
                    {L"Moduli\\Vuoto\\tutti.sys", "tutti i bit"},
                    {L"Cartella vuota\\", ""}});
    const std::map<std::wstring, DWORD> attributes = {
        {L"prog.exe", 0},
        {L"sola.dll", attr::kReadOnly},
        {L"Moduli\\nascosto.dat", attr::kHidden},
        {L"Moduli\\Vuoto\\vuoto.txt", attr::kReadOnly | attr::kArchive},
        {L"Moduli\\Vuoto\\tutti.sys", attr::kReadOnly | attr::kHidden | attr::kSystem},
    };
    for (const auto& [relative, bits] : attributes) File(root + L"\\" + relative).SetAttributes(bits);
    const auto stateOf = [&] {
        std::map<std::wstring, std::pair<DWORD, std::uint64_t>> state;
        for (const auto& entry : attributes) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            EXPECT_TRUE(GetFileAttributesExW((root + L"\\" + entry.first).c_str(), GetFileExInfoStandard, &data));
            state[entry.first] = {data.dwFileAttributes, (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                             data.ftLastWriteTime.dwLowDateTime};
        }
        return state;
    };
    const auto contentBefore = ReadTree(root);
    const auto stateBefore = stateOf();

    DiskChangeRecorder changes;
    FlushTree(root);

    std::set<std::wstring> files;
    for (const auto& entry : attributes) files.insert(root + L"\\" + entry.first);
    EXPECT_EQ(AsSet(changes.Paths(DiskChange::Flush)), files);
    EXPECT_EQ(ReadTree(root), contentBefore);
    EXPECT_EQ(stateOf(), stateBefore);
    for (const std::wstring& file : files) EXPECT_TRUE(Closed(file)) << Narrow(file);
}
