// The one format of the ".server" records: what the writer writes the reader
// reads back, and the reader takes nothing it does not know.
#include <gtest/gtest.h>

#include "ServerRecord.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(ServerRecord, WhatIsWrittenReadsBackAndNothingElseIsARecord) {
    TempDir dir;
    const std::wstring path = ServerRecordPath(dir.Path(), L"AGGIORNA.zip");
    EXPECT_EQ(path, dir / L"AGGIORNA.zip.server");
    EXPECT_FALSE(ReadServerRecord(path));  // none yet

    for (const ServerRecord& written : {ServerRecord{L"3145745", L"20240131120000"},
                                        ServerRecord{L"3145745", L"20240131120000.25", 1048576, 2}}) {
        WriteServerRecord(path, written);
        const std::optional<ServerRecord> read = ReadServerRecord(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size, written.size);
        EXPECT_EQ(read->modified, written.modified);
        EXPECT_EQ(read->resumedBytes, written.resumedBytes);
        EXPECT_EQ(read->reconnects, written.reconnects);
        EXPECT_TRUE(read->SameFile(written));
    }
    EXPECT_EQ(ReadFileBytes(path), "size 3145745\r\nmodified 20240131120000.25\r\nresumed 1048576\r\nreconnects 2\r\n");

    struct Case {
        const char* text;
        bool record;
    };
    const Case cases[] = {
        {"size 1\r\nmodified 2\r\n", true},
        {"size 1\nmodified 2", true},
        {"size 1\r\nmodified 2\r\nreconnects 3\r\n", true},
        {"size 1\r\n", false},
        {"modified 2\r\nsize 1\r\n", false},
        {"size \r\nmodified 2\r\n", false},
        {"size 1\r\nmodified 2\r\nresumed many\r\n", false},
        {"size 1\r\nmodified 2\r\nresumed -5\r\n", false},
        {"size 1\r\nmodified 2\r\nsigned yes\r\n", false},
        {"size 1\r\nmodified 2\r\nresumed 1\r\nreconnects 1\r\nresumed 1\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(path, c.text);
        EXPECT_EQ(static_cast<bool>(ReadServerRecord(path)), c.record) << c.text;
    }
    WriteFileBytes(path, "size 1\r\nmodified " + std::string(2000, '7') + "\r\n");
    EXPECT_FALSE(ReadServerRecord(path));  // no record is that long
}
