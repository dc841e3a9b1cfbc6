#include <gtest/gtest.h>

#include <algorithm>

#include "PackageKey.h"
#include "PackageSignature.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

// The header the program is built with: the configured key file's bytes, or
// nothing at all (and then no checking) when none was configured.
TEST(SigningConfiguredKey, HeaderMatchesTheConfiguredKeyFile) {
    if (!kPackageKeyPresent) {
        EXPECT_FALSE(kPackageKeyIsDemo);
        EXPECT_TRUE(std::all_of(kPackageKeyBytes.begin(), kPackageKeyBytes.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_STREQ(kPackageKeyFile, "");
        return;
    }
    PublicKey compiled;
    compiled.xy = kPackageKeyBytes;
    EXPECT_EQ(ReadPublicKeyFile(FixturePath(L"configured-public.key")), compiled);
    EXPECT_EQ(kPackageKeyIsDemo, ReadPublicKeyFile(FixturePath(L"demo-public.key")) == compiled);
}
