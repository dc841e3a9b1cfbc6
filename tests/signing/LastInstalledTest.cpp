#include <gtest/gtest.h>

#include "Error.h"
#include "LastInstalled.h"
#include "SigningFixture.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(SigningReplay, OlderIsRefusedTheSameTimeAndNewerAllowed) {
    struct Case {
        PublicationTime package;
        std::optional<PublicationTime> installed;
        bool refused;
    };
    const Case cases[] = {
        {1718000000, std::nullopt, false},  // never updated with a signed package
        {1718000000, 1718000000, false},    // the same package again: a failed run repeated
        {1717999999, 1718000000, true},
        {1718000001, 1718000000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOlderThanInstalled(c.package, c.installed), c.refused) << c.package;

    const std::wstring message = OlderPackageMessage(1717913600, 1718000000);
    EXPECT_NE(message.find(L"09/06/2024 06:13:20 UTC"), std::wstring::npos);
    EXPECT_NE(message.find(L"10/06/2024 06:13:20 UTC"), std::wstring::npos);
}

TEST(SigningReplay, RecordIsAHiddenFileWrittenReadAndPutBack) {
    TempDir product(L"prod");
    EXPECT_EQ(ReadLastInstalled(product.Path()), std::nullopt);

    WriteLastInstalled(product.Path(), 1718000000);
    const std::wstring path = product / L"sorvane-ultimo-aggiornamento.txt";
    EXPECT_EQ(LastInstalledPath(product.Path() + L"\\"), path);
    EXPECT_EQ(ReadFileBytes(path), "2024-06-10T06:13:20Z\r\n");
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(ReadLastInstalled(product.Path()), 1718000000);

    // Over the hidden record, and no temporary file left beside it.
    WriteLastInstalled(product.Path(), 1718000100);
    EXPECT_EQ(ReadLastInstalled(product.Path()), 1718000100);
    EXPECT_FALSE(IsFile(path + L".tmp"));

    RestoreLastInstalled(product.Path(), 1718000000);
    EXPECT_EQ(ReadLastInstalled(product.Path()), 1718000000);
    RestoreLastInstalled(product.Path(), std::nullopt);
    EXPECT_FALSE(IsFile(path));
    RestoreLastInstalled(product.Path(), std::nullopt);  // nothing to remove: no error
}

TEST(SigningReplay, DamagedRecordIsAnErrorNotAFreePass) {
    TempDir product(L"prod");
    const std::string damaged[] = {"", "yesterday\r\n", "2024-13-01T00:00:00Z\r\n",
                                   "2024-02-30T00:00:00Z\r\n", "2024-06-10 06:13:20Z\r\n",
                                   "2024-06-10T06:13:20Z\r\n2024-06-10T06:13:20Z\r\n"};
    for (const std::string& text : damaged) {
        WriteFileBytes(product / L"sorvane-ultimo-aggiornamento.txt", text);
        try {
            ReadLastInstalled(product.Path());
            ADD_FAILURE() << "read as a time: " << text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << text;
        }
    }
}
