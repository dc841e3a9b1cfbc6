// The run's locks on real files: one holder at a time, whether the other
// one is this program or another process, gone with its holder, readable by
// anyone while held, a file left behind by a holder that died is no lock,
// a file that cannot be opened at all is an error, not a holder, and so is
// a link another user put there.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "Error.h"
#include "RunLock.h"
#include "ScopeExit.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class RunLockTest : public ::testing::Test {
protected:
    std::wstring LockFile() const { return ProductLockPath(product.Path()); }
    const LockNote note{L"Q:\\", L"0123456789abcdef0123456789abcdef"};

    TempDir product{L"prodotto"};
};

}  // namespace

TEST_F(RunLockTest, OneHolderAtATimeAndNothingLeftBehind) {
    {
        std::optional<RunLock> first = RunLock::Take(LockFile(), note);
        ASSERT_TRUE(first);
        EXPECT_TRUE(IsFile(LockFile()));
        EXPECT_FALSE(RunLock::Take(LockFile(), note));
    }
    EXPECT_FALSE(IsFile(LockFile()));
    EXPECT_TRUE(RunLock::Take(LockFile(), note));
}

TEST_F(RunLockTest, AnotherProcessHoldingTheFileHoldsTheProduct) {
    WriteFileBytes(LockFile(), "");
    auto other = std::make_unique<HeldFile>(LockFile());
    EXPECT_FALSE(RunLock::Take(LockFile(), note));
    other.reset();
    EXPECT_TRUE(RunLock::Take(LockFile(), note));
}

TEST_F(RunLockTest, AFileLeftByAHolderThatDiedIsTakenOverAndRewritten) {
    WriteFileBytes(LockFile(), "left by a power cut, and longer than the note that replaces it .........");
    {
        std::optional<RunLock> lock = RunLock::Take(LockFile(), note);
        ASSERT_TRUE(lock);
        const std::optional<LockNote> read = ReadLockNote(LockFile());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->product, note.product);
        EXPECT_EQ(read->token, note.token);
    }
    EXPECT_FALSE(IsFile(LockFile()));
    EXPECT_FALSE(ReadLockNote(LockFile()));
}

// Readers do not hold the lock: while one reads, nobody else can take it,
// and once the holder has gone a new holder takes it.
TEST_F(RunLockTest, ReadingTheNoteNeitherTakesNorBlocksTheLock) {
    std::optional<RunLock> lock = RunLock::Take(LockFile(), note);
    ASSERT_TRUE(lock);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadLockNote(LockFile()));
    EXPECT_FALSE(RunLock::Take(LockFile(), note));
    lock.reset();
    EXPECT_TRUE(RunLock::Take(LockFile(), {L"R:\\", NewRandomToken()}));
}

TEST_F(RunLockTest, ALockFileThatCannotBeOpenedIsAnErrorNotAHolder) {
    // A folder where the file should be: it can be neither made nor opened.
    ASSERT_TRUE(CreateDirectoryW(LockFile().c_str(), nullptr));
    try {
        RunLock::Take(LockFile(), note);
        FAIL() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_NE(error.Number(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_NE(error.Text().find(LockFile()), std::wstring::npos);
    }
}

TEST_F(RunLockTest, TokensAreNewEachTime) {
    const std::wstring a = NewRandomToken(), b = NewRandomToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    EXPECT_NE(a, b);
}

// Another user's link where a run takes its lock (either lock: one Take):
// the lock is refused with an error naming it, and whatever the link points
// to is neither truncated, written nor deleted, nor made where nothing was.
// The kinds Wine 8 cannot make are in the table as such and only named.
TEST_F(RunLockTest, ALinkAtTheLockIsRefusedAndWhatItPointsToStays) {
    TempDir elsewhere(L"altrove");
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const struct {
        LinkKind kind;
        bool wineShows;
    } rows[] = {{LinkKind::UnixFile, true},   {LinkKind::HardLink, true},
                {LinkKind::UnixToNothing, true}, {LinkKind::UnixFolder, true},
                {LinkKind::WindowsSymbolicLink, false}, {LinkKind::Junction, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(LinkKindName(row.kind));
        WriteFileBytes(target, "someone else's");
        // A link to a folder puts the lock's own folder elsewhere.
        const bool folder = row.kind == LinkKind::UnixFolder || row.kind == LinkKind::Junction;
        const std::wstring at = folder ? product / L"collegata" : LockFile();
        const std::wstring lock = folder ? at + L"\\" + kProductLockName : at;
        const std::wstring pointsTo = folder                                  ? elsewhere.Path()
                                      : row.kind == LinkKind::UnixToNothing ? elsewhere / L"nuovo.txt"
                                                                            : target;
        const bool planted = PlantLink(row.kind, at, pointsTo);
        ASSERT_EQ(planted, row.wineShows);
        if (!planted) {
            std::cout << "  not shown under Wine: " << LinkKindName(row.kind) << "\n";
            continue;
        }
        ScopeExit remove([&] { RemovePlantedLink(at); });
        try {
            RunLock::Take(lock, note);
            ADD_FAILURE() << "taken";
        } catch (const RuntimeError& error) {
            EXPECT_NE(error.Text().find(at), std::wstring::npos) << Narrow(error.Text());
            EXPECT_NE(error.Text().find(L"collegamento"), std::wstring::npos) << Narrow(error.Text());
        }
        EXPECT_EQ(ReadTree(elsewhere.Path()), (std::map<std::wstring, std::string>{{L"bersaglio.txt", "someone else's"}}));
    }
}
