// sorvane-sign publish <server> <index file>[=<name>] <file>=<name> ... [options]
//
// For now the files of the release are named on the command line; once the
// index can be read here, the plan is filled from the index itself (its
// entries' names, lengths and SHA-256, and the names of the release before
// the previous one to retire): that is PlanFromArguments' job.
#include "PublishCommand.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Error.h"
#include "FileSystem.h"
#include "Publish.h"
#include "TextFile.h"
#include "ToolConsole.h"

namespace sorvane {

const wchar_t kPublishUsage[] =
    L"  sorvane-sign publish <host[:port]> <index file>[=<name>] <file>=<name> ... [options]\n"
    L"      --user <name>             the vendor's publishing account (required; never the\n"
    L"                                program's own account, which may only read)\n"
    L"      --password-file <file>    its password, on the file's first line\n"
    L"      --password <password>     or given here (it is then seen by other users)\n"
    L"      --pin <64 hex digits>     the server key's SHA-256 pin (repeat for the next key);\n"
    L"                                none: the certificate chain is checked for the host\n"
    L"      --plain                   FTP without TLS, on purpose\n"
    L"      --folder <server folder>  where the files go (default: the account's root)\n"
    L"      --retire <name>           a file of the release before the previous one, removed\n"
    L"                                once the new index is in place (repeatable)";

namespace {

int Usage(const std::wstring& problem) {
    Print(stderr, problem + L"\nusage:\n" + kPublishUsage);
    return kUsage;
}

bool ParsePin(const std::wstring& text, std::array<std::uint8_t, 32>& pin) {
    if (text.size() != 64) return false;
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < 32; ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        pin[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

struct Arguments {
    std::wstring host, user, password, folder;
    bool passwordGiven = false;
    FtpTlsSettings tls;
    std::vector<std::pair<std::wstring, std::wstring>> files;  // local path, server name
    std::vector<std::wstring> retire;
};

// "<path>=<name>"; the name defaults to the file's own when `nameOptional`.
bool SplitFileArgument(const std::wstring& text, bool nameOptional, std::pair<std::wstring, std::wstring>& file) {
    const size_t equals = text.rfind(L'=');
    if (equals == std::wstring::npos) {
        if (!nameOptional) return false;
        const size_t slash = text.find_last_of(L"\\/");
        file = {text, slash == std::wstring::npos ? text : text.substr(slash + 1)};
        return true;
    }
    file = {text.substr(0, equals), text.substr(equals + 1)};
    return !file.first.empty() && !file.second.empty();
}

// An empty text when the arguments hold together, else what is wrong.
std::wstring Parse(const std::vector<std::wstring>& args, Arguments& out) {
    std::vector<std::wstring> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        auto value = [&](std::wstring& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::wstring v;
        if (a == L"--user") {
            if (!value(out.user)) return L"--user needs a name";
        } else if (a == L"--password") {
            if (!value(out.password)) return L"--password needs a password";
            out.passwordGiven = true;
        } else if (a == L"--password-file") {
            if (!value(v)) return L"--password-file needs a file";
            const std::optional<std::string> text = ReadSmallFile(v, 4096);
            if (!text) return L"--password-file: no such file: " + v;
            if (text->size() > 4096) return L"--password-file: " + v + L" is larger than a password file can be";
            out.password = Widen(text->substr(0, text->find_first_of("\r\n")));
            out.passwordGiven = true;
        } else if (a == L"--pin") {
            std::array<std::uint8_t, 32> pin{};
            if (!value(v) || !ParsePin(v, pin)) return L"--pin needs 64 hex digits";
            out.tls.serverKeyPins.push_back(pin);
        } else if (a == L"--plain") {
            out.tls.required = false;
        } else if (a == L"--folder") {
            if (!value(out.folder)) return L"--folder needs a server folder";
        } else if (a == L"--retire") {
            if (!value(v)) return L"--retire needs a name";
            out.retire.push_back(v);
        } else if (a.rfind(L"--", 0) == 0) {
            return L"unknown option: " + a;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2) return L"publish needs the server and the index file";
    if (out.user.empty()) return L"publish needs --user: the vendor's publishing account";
    if (!out.passwordGiven) return L"publish needs --password-file (or --password)";
    if (!out.tls.required && !out.tls.serverKeyPins.empty()) return L"--plain and --pin together";
    out.host = positional[0];
    for (size_t i = 1; i < positional.size(); ++i) {
        std::pair<std::wstring, std::wstring> file;
        if (!SplitFileArgument(positional[i], i == 1, file))
            return L"a release file is given as <local file>=<name on the server>: " + positional[i];
        out.files.push_back(file);
    }
    return L"";
}

// Where the index reader hooks in: today each file is described from the
// local file itself; tomorrow the index's entries give the names, lengths
// and SHA-256 (and the plan is refused when a local file differs), and the
// index of the previous release the names to retire.
PublishPlan PlanFromArguments(const Arguments& a) {
    PublishPlan plan;
    plan.index = DescribeLocalFile(a.files[0].first, a.files[0].second);
    for (size_t i = 1; i < a.files.size(); ++i)
        plan.files.push_back(DescribeLocalFile(a.files[i].first, a.files[i].second));
    plan.retire = a.retire;
    return plan;
}

std::wstring ScratchFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH + 1, temp)) ThrowLastError(L"GetTempPathW");
    const std::wstring path =
        FileSystem().BuildPath(temp, L"sorvane-publish-" + std::to_wstring(GetCurrentProcessId()));
    FileSystem fs;
    if (!fs.FolderExists(path)) fs.CreateFolder(path);
    return path;
}

}  // namespace

int PublishCommand(const std::vector<std::wstring>& args) {
    Arguments a;
    try {
        const std::wstring problem = Parse(args, a);
        if (!problem.empty()) return Usage(problem);
    } catch (const RuntimeError& e) {
        Print(stderr, L"cannot read the password file: " + e.Text());
        return kFailed;
    }
    const auto say = [](const std::wstring& line) { Print(stdout, line); };
    std::wstring scratch;
    FtpComponent ftp;
    try {
        const PublishPlan plan = PlanFromArguments(a);
        scratch = ScratchFolder();
        ftp.Host = a.host;
        ftp.UserName = a.user;
        ftp.Password = a.password;
        ftp.Tls = a.tls;
        ftp.Connect();
        ftp.ChangeDirectory(a.folder.empty() ? L"\\" : a.folder);
        say(L"publishing to " + a.host + L" (" + ftp.Protection() + L"), " +
            std::to_wstring(plan.files.size()) + L" file(s), then the index " + plan.index.remoteName);
        const PublishResult result = Publish(ftp, plan, scratch, say);
        ftp.Disconnect();
        FileSystem().TryRemoveFolder(scratch);
        say(L"published: " + std::to_wstring(result.uploaded.size()) + L" uploaded, " +
            std::to_wstring(result.kept.size()) + L" already there, " + std::to_wstring(result.retired.size()) +
            L" retired" +
            (result.notRetired.empty() ? std::wstring()
                                       : L"; " + std::to_wstring(result.notRetired.size()) +
                                             L" NOT retired (the next publish tries again)"));
        return kDone;
    } catch (const RuntimeError& e) {
        ftp.Disconnect();
        if (!scratch.empty()) FileSystem().TryRemoveFolder(scratch);
        const FtpError* ftpError = dynamic_cast<const FtpError*>(&e);
        Print(stderr, L"publish stopped: " +
                          (ftpError ? ftpError->Reason() + L" (" + e.Description() + L")" : e.Description()) +
                          L"\nThe index on the server was not replaced: offices keep seeing the previous "
                          L"release. Run the same publish again once the cause is fixed.");
        return kFailed;
    }
}

}  // namespace sorvane
