// The FTP client's text functions, without a server: listing lines as Unix
// and Windows servers write them, and replies well-formed and not.
#include <gtest/gtest.h>

#include <string>

#include "FtpText.h"

using namespace sorvane::ftptext;

namespace {

struct LineCase {
    const char* line;
    bool parsed;
    std::wstring name;
    sorvane::FtpEntryType type;
    long long size;
};

void ExpectLines(bool mlsd, const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        ListedEntry entry;
        const bool parsed = mlsd ? ParseMlsdLine(c.line, entry) : ParseListLine(c.line, entry);
        EXPECT_EQ(parsed, c.parsed) << c.line;
        if (!parsed || !c.parsed) continue;
        EXPECT_EQ(entry.name, c.name) << c.line;
        EXPECT_EQ(entry.type, c.type) << c.line;
        EXPECT_EQ(entry.size, c.size) << c.line;
    }
}

}  // namespace

TEST(FtpText, MlsdLinesKeepSpacesAndSemicolonsInNames) {
    ExpectLines(true, {
        {"type=file;size=3145745;modify=20240131120000; AGGIORNA.zip", true, L"AGGIORNA.zip", kFileEntry, 3145745},
        {"type=dir;modify=20240131120000; old versions", true, L"old versions", kFolderEntry, -1},
        {"type=file;size=5; a; b;c=d; e.zip", true, L"a; b;c=d; e.zip", kFileEntry, 5},
        {"type=file;size=5;  leading blank.zip", true, L" leading blank.zip", kFileEntry, 5},
        {"Type=FILE;Size=7; Upper.zip", true, L"Upper.zip", kFileEntry, 7},
        {"type=file;size=huge; x.zip", true, L"x.zip", kFileEntry, -1},
        {"type=OS.unix=slink:/x;size=1; link", true, L"link", kLinkEntry, -1},
        {"type=OS.unix=symlink;size=23; AGGIORNA.zip", true, L"AGGIORNA.zip", kLinkEntry, -1},
        {"type=OS.unix=chr-13/29; tty", true, L"tty", kOtherEntry, -1},
        {"type=file; no size.zip", true, L"no size.zip", kFileEntry, -1},
        {"type=cdir; .", false, L"", kOtherEntry, 0},
        {"type=pdir; ..", false, L"", kOtherEntry, 0},
        {"type=file;size=1; ", false, L"", kOtherEntry, 0},
        {"type=file;size=1;", false, L"", kOtherEntry, 0},
        {"no facts at all", false, L"", kOtherEntry, 0},
        {"", false, L"", kOtherEntry, 0},
    });
}

TEST(FtpText, UnixAndWindowsListLines) {
    ExpectLines(false, {
        {"-rw-r--r--   1 ftp ftp   3145745 Jan 26 14:48 AGGIORNA.zip", true, L"AGGIORNA.zip", kFileEntry, 3145745},
        {"drwxr-xr-x   2 ftp ftp      4096 Jan 26  2022 old versions", true, L"old versions", kFolderEntry, -1},
        {"-rw-r--r-- 1 ftp ftp 10 Jan 26 14:48 two  blanks.zip", true, L"two  blanks.zip", kFileEntry, 10},
        {"lrwxrwxrwx 1 ftp ftp 12 Jan 26 14:48 latest.zip -> AGGIORNA.zip", true, L"latest.zip", kLinkEntry, -1},
        {"prw-r--r-- 1 ftp ftp 0 Jan 26 14:48 fifo", true, L"fifo", kOtherEntry, -1},
        {"-rw-r--r-- 1 ftp ftp ten Jan 26 14:48 odd size.zip", true, L"odd size.zip", kFileEntry, -1},
        {"total 12", false, L"", kOtherEntry, 0},
        {"drwxr-xr-x 2 ftp ftp 4096 Jan 26 14:48 .", false, L"", kOtherEntry, 0},
        {"drwxr-xr-x 2 ftp ftp 4096 Jan 26 14:48 ..", false, L"", kOtherEntry, 0},
        {"-rw-r--r-- 1 ftp ftp", false, L"", kOtherEntry, 0},
        {"01-26-22  02:48PM             3145745 AGGIORNA.zip", true, L"AGGIORNA.zip", kFileEntry, 3145745},
        {"01-26-22  02:48PM       <DIR>          old versions", true, L"old versions", kFolderEntry, -1},
        {"01-26-22  02:48PM  12 name with spaces.zip", true, L"name with spaces.zip", kFileEntry, 12},
        {"01-26-22  02:48PM  twelve x.zip", false, L"", kOtherEntry, 0},
        {"01-26-22  02:48PM", false, L"", kOtherEntry, 0},
        {"", false, L"", kOtherEntry, 0},
    });
}

TEST(FtpText, ListedNamesKeepTheServersBytes) {
    const std::string latin1 = "caff\xE8.zip";  // no UTF-8: an older server's code page
    const std::string utf8 = "citt\xC3\xA0.zip";
    for (const std::string& name : {latin1, utf8}) {
        ListedEntry mlsd, list;
        ASSERT_TRUE(ParseMlsdLine("type=file;size=1; " + name, mlsd));
        ASSERT_TRUE(ParseListLine("-rw-r--r-- 1 ftp ftp 1 Jan 26 14:48 " + name, list));
        EXPECT_EQ(mlsd.rawName, name);
        EXPECT_EQ(list.rawName, name);
        EXPECT_EQ(mlsd.name, DecodeName(name));
    }
    EXPECT_EQ(DecodeName(utf8), L"citt\u00E0.zip");
    const std::wstring decoded = DecodeName(latin1);
    EXPECT_EQ(decoded.size(), latin1.size());
    EXPECT_EQ(decoded.substr(0, 4), L"caff");
}

TEST(FtpText, RepliesWellFormedAndNot) {
    struct Case {
        const char* kind;
        const char* reply;
        bool parsed;
        long long value;
    };
    const Case cases[] = {
        {"SIZE", "213 100000", true, 100000},
        {"SIZE", "213  42 ", true, 42},
        {"SIZE", "213", false, 0},
        {"SIZE", "213 ", false, 0},
        {"SIZE", "213 abc", false, 0},
        {"SIZE", "213 -5", false, 0},
        {"SIZE", "213 1234567890123456789012", false, 0},
        {"SIZE", "550 No such file", false, 0},
        {"SIZE", "", false, 0},
        {"PASV", "227 Entering Passive Mode (127,0,0,1,4,1)", true, 1025},
        {"PASV", "227 =127,0,0,1,0,21", true, 21},
        {"PASV", "227", false, 0},
        {"PASV", "227 Entering Passive Mode", false, 0},
        {"PASV", "227 Entering Passive Mode (127,0,0,1,4)", false, 0},
        {"PASV", "227 Entering Passive Mode (127,0,0,1,256,1)", false, 0},
        {"PASV", "227 Entering Passive Mode (0,0,0,0,0,0)", false, 0},
        {"EPSV", "229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"EPSV", "229 Entering Extended Passive Mode (!!!21!)", true, 21},
        {"EPSV", "229", false, 0},
        {"EPSV", "229 Entering Extended Passive Mode", false, 0},
        {"EPSV", "229 (|||)", false, 0},
        {"EPSV", "229 (|||0|)", false, 0},
        {"EPSV", "229 (|||70000|)", false, 0},
        {"EPSV", "229 (||6446|)", false, 0},
        {"EPSV", "229 (|||64a6|)", false, 0},
        {"EPSV", "229 (|||6446", false, 0},
        {"MDTM", "213 20240131120000", true, 20240131120000},
        {"MDTM", "213 20240229235960", true, 20240229235960},
        {"MDTM", "213 20240131120000.5", true, 20240131120000},
        {"MDTM", "213", false, 0},
        {"MDTM", "213 2024", false, 0},
        {"MDTM", "213 20241331120000", false, 0},
        {"MDTM", "213 20240230120000", false, 0},
        {"MDTM", "213 20240131250000", false, 0},
        {"MDTM", "213 2024013112000x", false, 0},
        {"MDTM", "213 20240131120000.", false, 0},
        {"MDTM", "213 20240131120000Z", false, 0},
        {"MDTM", "550 No such file", false, 0},
    };
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        bool parsed = false;
        long long value = 0;
        if (kind == "SIZE") {
            parsed = ParseSizeReply(c.reply, value);
        } else if (kind == "PASV" || kind == "EPSV") {
            unsigned port = 0;
            parsed = kind == "PASV" ? ParsePasvPort(c.reply, port) : ParseEpsvPort(c.reply, port);
            value = port;
        } else {
            FileStamp s;
            parsed = ParseMdtmReply(c.reply, s);
            value = ((((s.year * 100LL + s.month) * 100 + s.day) * 100 + s.hour) * 100 + s.minute) * 100 + s.second;
        }
        EXPECT_EQ(parsed, c.parsed) << c.kind << " " << c.reply;
        if (parsed && c.parsed) {
            EXPECT_EQ(value, c.value) << c.kind << " " << c.reply;
        }
    }
    FileStamp stamp;
    ASSERT_TRUE(ParseMdtmReply("213 20240131120000.25", stamp));
    EXPECT_EQ(stamp.millisecond, 250);
}

// Every operation that asks SIZE and MDTM reads the replies this one way: a
// 213 must say what it stands for, any other reply says nothing.
TEST(FtpText, SizeAndMdtmRepliesReadOneWay) {
    struct Case {
        const char* kind;
        const char* reply;
        FactReply read;
    };
    const Case cases[] = {
        {"SIZE", "213 100000", FactReply::Given},
        {"SIZE", "213  42 ", FactReply::Given},
        {"SIZE", "550 No such file", FactReply::NotGiven},
        {"SIZE", "502 Command not implemented", FactReply::NotGiven},
        {"SIZE", "500 SIZE not allowed in ASCII mode", FactReply::NotGiven},
        {"SIZE", "213", FactReply::Malformed},
        {"SIZE", "213 ", FactReply::Malformed},
        {"SIZE", "213 abc", FactReply::Malformed},
        {"SIZE", "213 -5", FactReply::Malformed},
        {"SIZE", "213 1234567890123456789012", FactReply::Malformed},
        {"SIZE", "213 20240131120000", FactReply::Given},  // a number, whatever it looks like
        {"SIZE", "213-Size follows\n213 100000", FactReply::Malformed},
        {"SIZE", "", FactReply::Malformed},
        {"SIZE", "ok", FactReply::Malformed},
        {"MDTM", "213 20240131120000", FactReply::Given},
        {"MDTM", "213 20240131120000.25", FactReply::Given},
        {"MDTM", "550 No such file", FactReply::NotGiven},
        {"MDTM", "502 Command not implemented", FactReply::NotGiven},
        {"MDTM", "213", FactReply::Malformed},
        {"MDTM", "213 yesterday", FactReply::Malformed},
        {"MDTM", "213 100000", FactReply::Malformed},
        {"MDTM", "213 20241331120000", FactReply::Malformed},
        {"MDTM", "213 20240131120000Z", FactReply::Malformed},
        {"MDTM", "213-Time follows\n213 20240131120000", FactReply::Malformed},
        {"MDTM", "", FactReply::Malformed},
    };
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        long long size = 0;
        FileStamp stamp;
        const FactReply read = kind == "SIZE" ? ReadSizeReply(c.reply, size) : ReadMdtmReply(c.reply, stamp);
        EXPECT_EQ(static_cast<int>(read), static_cast<int>(c.read)) << c.kind << " " << c.reply;
    }
}

TEST(FtpText, ReplyCodesAndQuotedPaths) {
    struct CodeCase {
        const char* line;
        bool parsed;
        int code;
        bool continued;
    };
    const CodeCase codes[] = {
        {"220 Ready", true, 220, false}, {"220-Welcome", true, 220, true}, {"213", true, 213, false},
        {"22", false, 0, false},         {"2x0 Ready", false, 0, false},  {"220x", false, 0, false},
        {"", false, 0, false},           {" 220 Ready", false, 0, false},
    };
    for (const CodeCase& c : codes) {
        int code = 0;
        bool continued = false;
        EXPECT_EQ(ParseReplyCode(c.line, code, continued), c.parsed) << c.line;
        if (!c.parsed) continue;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(continued, c.continued) << c.line;
    }
    EXPECT_EQ(ReplyArgument("213 100000\n"), "100000");
    EXPECT_EQ(ReplyArgument("213"), "");

    struct PathCase {
        const char* reply;
        bool parsed;
        const char* path;
    };
    const PathCase paths[] = {
        {"257 \"/\" is the current folder", true, "/"},
        {"257 \"/a \"\"b\"\"\" created", true, "/a \"b\""},
        {"257 no quotes here", false, ""},
        {"257 \"/unterminated", false, ""},
        {"257", false, ""},
    };
    for (const PathCase& c : paths) {
        std::string path = "unchanged";
        EXPECT_EQ(ParseQuotedPath(c.reply, path), c.parsed) << c.reply;
        EXPECT_EQ(path, c.parsed ? c.path : "unchanged") << c.reply;
    }
}

TEST(FtpText, HostAndPort) {
    struct Case {
        std::wstring text;
        bool parsed;
        std::wstring host, port;
    };
    const Case cases[] = {
        {L"ftp.karvel.it", true, L"ftp.karvel.it", L"21"},
        {L"127.0.0.1:2121", true, L"127.0.0.1", L"2121"},
        {L"[::1]:2121", true, L"::1", L"2121"},
        {L"[::1]", true, L"::1", L"21"},
        {L"::1", true, L"::1", L"21"},
        {L"host:", false, L"", L""},
        {L"host:0", false, L"", L""},
        {L"host:65536", false, L"", L""},
        {L"host:21x", false, L"", L""},
        {L":21", false, L"", L""},
        {L"", false, L"", L""},
        {L"[::1", false, L"", L""},
        {L"[::1]x", false, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring host, port;
        EXPECT_EQ(SplitHost(c.text, host, port), c.parsed) << c.text;
        if (!c.parsed) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(FtpText, NamesOnTheWireAndOnTheLocalDisk) {
    std::string bytes;
    ASSERT_TRUE(EncodeName(L"citt\u00E0 2.zip", bytes));
    EXPECT_EQ(bytes, "citt\xC3\xA0 2.zip");
    EXPECT_FALSE(EncodeName(L"a\r\nDELE b", bytes));
    EXPECT_FALSE(EncodeName(std::wstring(L"a\0b", 3), bytes));

    struct Case {
        std::wstring name;
        bool safe;
    };
    const Case cases[] = {
        {L"AGGIORNA.zip", true},
        {L"my file.zip", true},
        {L"citt\u00E0.zip", true},
        {L".hidden", true},
        {L"CONSOLE.zip", true},
        {L"COM10.zip", true},
        {L"x.zip.", false},
        {L"x.zip ", false},
        {L"x.zip. .", false},
        {L"C:y.zip", false},
        {L"y.zip:stream", false},
        {L"CON.zip", false},
        {L"con", false},
        {L"Nul.txt", false},
        {L"aux .txt", false},
        {L"COM1.zip", false},
        {L"lpt9", false},
        {L"COM\u00B9.zip", false},
        {L"ctl\x01.zip", false},
        {L"tab\t.zip", false},
        {L"del\x7F.zip", false},
        {L"a/b.zip", false},
        {L"a\\b.zip", false},
        {L"a?b.zip", false},
        {L"a*b.zip", false},
        {L"a|b.zip", false},
        {L"a\"b.zip", false},
        {L"a<b>.zip", false},
        {L"", false},
        {L".", false},
        {L"..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeLocalName(c.name), c.safe) << c.name;
}
