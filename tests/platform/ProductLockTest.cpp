// The product's lock on real files: one holder at a time, whether the other
// one is this program or another process, gone with its holder, and a file
// left behind by a holder that died is no lock.
#include <gtest/gtest.h>

#include "ProductLock.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class ProductLockTest : public ::testing::Test {
protected:
    std::wstring Folder() const { return product.Path() + L"\\"; }
    std::wstring LockFile() const { return product / kProductLockName; }

    TempDir product{L"prodotto"};
};

}  // namespace

TEST_F(ProductLockTest, OneHolderAtATimeAndNothingLeftBehind) {
    {
        std::optional<ProductLock> first = ProductLock::Take(Folder());
        ASSERT_TRUE(first);
        EXPECT_TRUE(IsFile(LockFile()));
        EXPECT_FALSE(ProductLock::Take(Folder()));
    }
    EXPECT_FALSE(IsFile(LockFile()));
    EXPECT_TRUE(ProductLock::Take(Folder()));
}

TEST_F(ProductLockTest, AnotherProcessHoldingTheFileHoldsTheProduct) {
    WriteFileBytes(LockFile(), "");
    auto other = std::make_unique<HeldFile>(LockFile());
    EXPECT_FALSE(ProductLock::Take(Folder()));
    other.reset();
    EXPECT_TRUE(ProductLock::Take(Folder()));
}

TEST_F(ProductLockTest, AFileLeftByAHolderThatDiedIsTakenOver) {
    WriteFileBytes(LockFile(), "left by a power cut");
    {
        std::optional<ProductLock> lock = ProductLock::Take(Folder());
        EXPECT_TRUE(lock);
    }
    EXPECT_FALSE(IsFile(LockFile()));
}
