// A release's file compressed whole with zlib and unpacked again: exactly the
// size and SHA-256 the manifest gives, or refused with nothing left behind.
#include <gtest/gtest.h>

#include "Compressed.h"
#include "Error.h"
#include "Sha256.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

TEST(Compressed, RoundTripOfAFileWhole) {
    TempDir dir(L"zlib");
    const struct {
        const wchar_t* name;
        std::string content;
    } cases[] = {
        {L"vuoto.rpt", ""},
        {L"testo.ini", std::string(300000, 'a') + "fine"},
        // Several of the deflater's output pieces, and bytes it cannot shrink.
        {L"Fatture.dll", Varied(3000000, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WriteFileBytes(dir / c.name, c.content);
        Sha256 read{};
        const std::string stream = DeflateFile(dir / c.name, &read);
        EXPECT_EQ(read, HashBytes(c.content));
        if (c.content.size() == 300004) {
            EXPECT_LT(stream.size(), 2000u);
        }
        const std::wstring out = dir / (std::wstring(c.name) + L".out");
        InflateToFile(stream, out, c.content.size(), HashBytes(c.content));
        EXPECT_EQ(ReadFileBytes(out), c.content);
    }
}

TEST(Compressed, AStreamThatIsNotTheContentIsRefusedAndLeavesNoFile) {
    TempDir dir(L"zlib");
    const std::string content = Varied(200000, 11) + std::string(100000, 'z');
    WriteFileBytes(dir / L"Contab.exe", content);
    const std::string stream = DeflateFile(dir / L"Contab.exe");
    const Sha256 sha = HashBytes(content);
    std::string damaged = stream;
    damaged[damaged.size() / 2] ^= 0x55;
    const struct {
        const char* name;
        std::string stream;
        std::uint64_t size;
        Sha256 sha;
    } cases[] = {
        {"damaged", damaged, content.size(), sha},
        {"cut short", stream.substr(0, stream.size() / 2), content.size(), sha},
        {"no stream at all", "not zlib", content.size(), sha},
        {"longer than expected", stream, content.size() - 1, HashBytes(content.substr(0, content.size() - 1))},
        {"a thousandth of it expected", stream, content.size() / 1000, sha},
        {"shorter than expected", stream, content.size() + 1, sha},
        {"bytes after its end", stream + "x", content.size(), sha},
        {"another SHA-256", stream, content.size(), HashBytes("altro")},
    };
    for (const auto& c : cases) {
        const std::wstring out = dir / L"Contab.out";
        WriteFileBytes(out, "a file there before");
        try {
            InflateToFile(c.stream, out, c.size, c.sha);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.Number(), static_cast<DWORD>(ERROR_INVALID_DATA)) << c.name << ": " << Narrow(e.Text());
            EXPECT_NE(e.Description().find(out), std::wstring::npos) << c.name;
        }
        EXPECT_FALSE(IsFile(out)) << c.name;
    }
}
