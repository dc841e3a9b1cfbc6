// The FTP client's text functions: what the server's replies and listings
// say, and how names travel on the wire. No sockets here, so every odd reply a
// server may send can be tried in a table.
//
// Every function that reads server text answers "not understood" with false
// and never throws: a server decides what these functions see.
#pragma once

#include "Text.h"

#include <cstdint>
#include <string>

namespace sorvane {

// What a listed entry is, as the component reports it. A link's listing
// does not say what it points to: many vendors publish the current package
// as a link to the dated one, so a link is a candidate file, which the
// server's SIZE and RETR then decide.
enum class FtpEntryType { File, Folder, Link, Other };

// An entry that may be a file to fetch: a file, or a link.
inline bool IsFileCandidate(FtpEntryType type) { return type == FtpEntryType::File || type == FtpEntryType::Link; }

namespace ftptext {

constexpr FtpEntryType kFileEntry = FtpEntryType::File;
constexpr FtpEntryType kFolderEntry = FtpEntryType::Folder;
constexpr FtpEntryType kLinkEntry = FtpEntryType::Link;
constexpr FtpEntryType kOtherEntry = FtpEntryType::Other;

struct ListedEntry {
    // The name exactly as the server listed it: requests for this entry send
    // these bytes back, whatever code page `name` was decoded from.
    std::string rawName;
    std::wstring name;
    FtpEntryType type = kOtherEntry;
    long long size = -1;  // -1: not given
};

// One line of a listing, without its line break. False for a line that names
// no entry: a malformed line, "." and "..", or a "total" header.
// MLSD (RFC 3659): "fact=value;fact=value; name", the name being everything
// after the space that ends the facts, spaces and semicolons included.
bool ParseMlsdLine(const std::string& line, ListedEntry& entry);
// LIST, as Unix servers ("drwxr-xr-x 2 owner group 4096 Jan 26 14:48 name")
// and Windows servers ("01-26-22  02:48PM  <DIR>  name") write it.
bool ParseListLine(const std::string& line, ListedEntry& entry);

// A reply's code from its first line: three digits followed by nothing, a
// blank or '-' (`continued`: a multi-line reply begins).
bool ParseReplyCode(const std::string& line, int& code, bool& continued);
// The text after the code of a one-line reply, blanks around it trimmed.
std::string ReplyArgument(const std::string& reply);

// "229 Entering Extended Passive Mode (|||6446|)"
bool ParseEpsvPort(const std::string& reply, unsigned& port);
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is taken.
bool ParsePasvPort(const std::string& reply, unsigned& port);
// The path between the first pair of double quotes ("" inside stands for one).
bool ParseQuotedPath(const std::string& reply, std::string& path);
// "213 <bytes>"
bool ParseSizeReply(const std::string& reply, long long& size);

// A modification time as MDTM gives it, in UTC.
struct FileStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// "213 YYYYMMDDHHMMSS" with an optional ".sss" fraction (RFC 3659).
bool ParseMdtmReply(const std::string& reply, FileStamp& stamp);

// How a reply to SIZE or MDTM reads, one way wherever the two are asked: a
// 213 reply gives the size or the time, and one whose argument is not in
// RFC 3659's form breaks the protocol (Malformed, as is a reply without a
// code); any other reply is the server not saying (it knows no such command,
// or the file has no such fact).
enum class FactReply { Given, NotGiven, Malformed };
FactReply ReadSizeReply(const std::string& reply, long long& size);
FactReply ReadMdtmReply(const std::string& reply, FileStamp& stamp);

// "host", "host:port", "[v6 address]" or "[v6 address]:port"; a bare v6
// address has no port. `port` is "21" when none is given.
bool SplitHost(const std::wstring& text, std::wstring& host, std::wstring& port);

// A name for a command line, in UTF-8. False when it holds a character that
// would end or cut the command (CR, LF, NUL).
bool EncodeName(const std::wstring& name, std::string& bytes);
// A name from the server: UTF-8 as servers send today, an older server's
// bytes in the ANSI code page.
std::wstring DecodeName(const std::string& bytes);

// True when `name` can be a file of its own in a local folder, the same file
// for every program that opens it: not empty, no trailing dot or blank (which
// Windows drops), no colon (a drive or a stream), none of the characters
// Windows refuses, no control characters, not a reserved device name with or
// without an extension ("CON", "nul.zip"), not "." or "..".
bool IsSafeLocalName(const std::wstring& name);

}  // namespace ftptext
}  // namespace sorvane
