#include <gtest/gtest.h>

#include "Roots.h"
#include "SigningFixture.h"
#include "TrustRoot.h"

using namespace sorvane;
using namespace sorvane::test;

// The header a program is built with: the root file's very bytes, a first
// root that k of its own keys signed (the program refuses to start with any
// other), or nothing at all (and then no index) when none was configured.
TEST(SigningCompiledRoot, HeaderCarriesTheRootFileAndItIsTrusted) {
    if (!kRootPresent) {
        EXPECT_FALSE(kRootIsDemo);
        EXPECT_EQ(CompiledRootText(), "");
        EXPECT_STREQ(kRootFile, "");
        return;
    }
    const std::string compiled = CompiledRootText();
    const RootCheck check = CheckFirstRoot(compiled);
    ASSERT_EQ(check.verdict, RootVerdict::Trusted) << Narrow(check.detail);
    EXPECT_EQ(check.root->version, 1u);
    EXPECT_EQ(check.root->product, "Morva");
    const bool demo = compiled == ReadFileBytes(FixturePath(L"demo-root-1.txt"));
    EXPECT_EQ(kRootIsDemo, demo);
    if (!demo) {
        EXPECT_EQ(compiled, ReadFileBytes(FixturePath(L"configured-root.txt")));
    }
}
