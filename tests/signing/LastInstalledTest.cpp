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

TEST(SigningReplay, RecordIsAHiddenFileWrittenReadAndNeverLowered) {
    TempDir product(L"prod");
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, std::nullopt);

    WriteLastInstalled(product.Path(), 1718000000);
    const std::wstring path = product / L"sorvane-ultimo-aggiornamento.txt";
    EXPECT_EQ(LastInstalledPath(product.Path() + L"\\"), path);
    EXPECT_EQ(ReadFileBytes(path), "2024-06-10T06:13:20Z\r\n");
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000000);

    // Over the hidden record, and no temporary file left beside it.
    WriteLastInstalled(product.Path(), 1718000100);
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000100);
    EXPECT_FALSE(IsFile(path + L".tmp"));

    // An earlier time, or one the record cannot hold, leaves it as it is.
    WriteLastInstalled(product.Path(), 1718000000);
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000100);
    for (PublicationTime unfit : {PublicationTime{-1}, kLastPublicationTime + 1}) {
        try {
            WriteLastInstalled(product.Path(), unfit);
            ADD_FAILURE() << "written: " << unfit;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << unfit;
        }
    }
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000100);
    WriteLastInstalled(product.Path(), kLastPublicationTime);
    EXPECT_EQ(ReadFileBytes(path), "9999-12-31T23:59:59Z\r\n");

    // A damaged record is replaced by the time of a package installed.
    WriteFileBytes(path, "yesterday\r\n");
    WriteLastInstalled(product.Path(), 1718000000);
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000000);
}

// The number form of a publication time (a run's journal holds it) is read
// by a parser that refuses, never throws.
TEST(SigningReplay, PublicationSecondsAreReadCheckedAndTheFutureLimited) {
    const struct {
        const char* text;
        std::optional<PublicationTime> value;
    } numbers[] = {
        {"1718000000", 1718000000},
        {"0", 0},
        {"253402300799", kLastPublicationTime},  // 9999-12-31T23:59:59Z
        {"253402300800", std::nullopt},          // the year 10000
        {"000000000005", 5},
        {"0000000000005", std::nullopt},         // one digit more than the largest time has
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5\r", std::nullopt},
        {"1718000000x", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& n : numbers) EXPECT_EQ(ParsePublicationSeconds(n.text), n.value) << n.text;

    const PublicationTime now = 1718000000;
    const struct {
        PublicationTime published, now;
        bool refused;
    } times[] = {
        {now, now, false},
        {now + 86400, now, false},  // the clocks of vendor and customer disagree by up to a day
        {now + 86401, now, true},
        {now + 2 * 86400, now, true},
        {0, now, false},
        {kLastPublicationTime, kLastPublicationTime, false},
        {kLastPublicationTime + 1, kLastPublicationTime, true},  // a clock beyond the year 9999 too
        {INT64_MAX, now, true},
        {now, INT64_MIN, true},
    };
    for (const auto& t : times)
        EXPECT_EQ(IsPublishedTooFarAhead(t.published, t.now), t.refused) << t.published << " " << t.now;
}

TEST(SigningReplay, DamagedRecordIsAnErrorNotAFreePass) {
    TempDir product(L"prod");
    const std::string damaged[] = {"", "yesterday\r\n", "2024-13-01T00:00:00Z\r\n",
                                   "2024-02-30T00:00:00Z\r\n", "2024-06-10 06:13:20Z\r\n",
                                   "2024-06-10T06:13:20Z\r\n2024-06-10T06:13:20Z\r\n"};
    for (const std::string& text : damaged) {
        WriteFileBytes(product / L"sorvane-ultimo-aggiornamento.txt", text);
        try {
            ReadLastInstalledRecord(product.Path());
            ADD_FAILURE() << "read as a time: " << text;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << text;
        }
    }
}

// An undo notes its package in the record; the time stays as it is, the
// note goes when a newer package, or that one again, is installed.
TEST(SigningReplay, AnUndonePackageIsNotedAndTheRecordNeverLowered) {
    TempDir product(L"prod");
    WriteLastInstalled(product.Path(), 1718000100);
    RecordUndone(product.Path(), {L"AGGIORNA.zip", 1718000100});
    LastInstalledRecord record = ReadLastInstalledRecord(product.Path());
    EXPECT_EQ(record.installed, 1718000100);
    EXPECT_TRUE(IsUndone(record, L"aggiorna.ZIP", 1718000100));
    EXPECT_FALSE(IsUndone(record, L"AGGIORNA.zip", 1718000000));
    EXPECT_FALSE(IsUndone(record, L"ALTRO.zip", 1718000100));
    EXPECT_EQ(ReadLastInstalledRecord(product.Path()).installed, 1718000100);

    // An older package changes nothing; the same one installed again drops the note.
    WriteLastInstalled(product.Path(), 1718000000);
    EXPECT_TRUE(IsUndone(ReadLastInstalledRecord(product.Path()), L"AGGIORNA.zip", 1718000100));
    WriteLastInstalled(product.Path(), 1718000100);
    record = ReadLastInstalledRecord(product.Path());
    EXPECT_FALSE(record.undone);
    EXPECT_EQ(record.installed, 1718000100);

    // An undo of an older package's update never lowers the time.
    RecordUndone(product.Path(), {L"VECCHIO.zip", 1717000000});
    record = ReadLastInstalledRecord(product.Path());
    EXPECT_EQ(record.installed, 1718000100);
    EXPECT_TRUE(IsUndone(record, L"VECCHIO.zip", 1717000000));
    ClearUndone(product.Path(), {L"VECCHIO.zip", 1717000000});
    EXPECT_FALSE(ReadLastInstalledRecord(product.Path()).undone);

    const std::string damaged[] = {"2024-06-10T06:13:20Z\r\nundone 2024-06-10T06:13:20Z\r\n",
                                   "2024-06-10T06:13:20Z\r\nundone yesterday A.zip\r\n",
                                   "2024-06-10T06:13:20Z\r\nundone 2024-06-10T06:13:20Z C:\\A.zip\r\n",
                                   "2024-06-10T06:13:20Z\r\nundone 2024-06-10T06:13:20Z A.zip"};
    for (const std::string& text : damaged) {
        WriteFileBytes(product / L"sorvane-ultimo-aggiornamento.txt", text);
        EXPECT_THROW(ReadLastInstalledRecord(product.Path()), RuntimeError) << text;
    }
}
