// sorvane-sign publish <server> <index file>[=<name>] [<file>[=<name>]]... [options]
//
// The release's files come from the signed index itself: each channel's
// package, found beside the index file unless named on the command line,
// and refused when it is not the file the index describes (its length and
// SHA-256). Other files named on the command line (a new root) go up with
// them. A file to retire may be named by neither the new index nor the one
// on the server now: offices holding either still fetch it. A channel whose
// entry names a manifest goes up with its release tree (--tree), which must
// make exactly that manifest: its files go up under their contents' names.
// Without a tree the release must be on the server already, whole, as an
// earlier publish left it: what the nightly renewal, a rotation, a rollout
// or a suspension publish, long after the tree is gone.
#include "PublishCommand.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Error.h"
#include "FileSystem.h"
#include "Index.h"
#include "Manifest.h"
#include "Publish.h"
#include "TextFile.h"
#include "ToolConsole.h"

namespace sorvane {

const wchar_t kPublishUsage[] =
    L"  sorvane-sign publish <host[:port]> <index file>[=<name>] [<file>[=<name>]]... [options]\n"
    L"      the index's packages are taken from beside the index file unless named here;\n"
    L"      other files named here (a new root) are published with them\n"
    L"      --user <name>             the vendor's publishing account (required; never the\n"
    L"                                program's own account, which may only read)\n"
    L"      --password-file <file>    its password, on the file's first line\n"
    L"      --password <password>     or given here (it is then seen by other users)\n"
    L"      --pin <64 hex digits>     the server key's SHA-256 pin (repeat for the next key);\n"
    L"                                none: the certificate chain is checked for the host\n"
    L"      --plain                   FTP without TLS, on purpose\n"
    L"      --folder <server folder>  where the files go (default: the account's root)\n"
    L"      --retire <name>           a file of the release before the previous one, removed\n"
    L"                                once the new index is in place (repeatable)\n"
    L"      --tree <channel> <folder> the release tree whose manifest the channel's entry\n"
    L"                                names: its files go up compressed under their contents'\n"
    L"                                names. Needed when the release goes up; without it the\n"
    L"                                release must be on the server already (a renewal)\n"
    L"      --keep <K>                patches from the last K releases published (default 3;\n"
    L"                                0: none)";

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
    std::vector<std::pair<std::string, std::wstring>> trees;  // channel, release tree folder
    int keep = kDefaultPatchReleases;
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
        } else if (a == L"--tree") {
            std::wstring channel;
            if (!value(channel) || !value(v)) return L"--tree needs a channel and a release tree folder";
            for (const auto& tree : out.trees)
                if (tree.first == Narrow(channel)) return L"--tree " + channel + L" given twice";
            out.trees.push_back({Narrow(channel), v});
        } else if (a == L"--keep") {
            const std::optional<std::uint64_t> keep = value(v) ? ParseCount(Narrow(v), 1000) : std::nullopt;
            if (!keep) return L"--keep needs a number of releases, 0 to 1000";
            out.keep = static_cast<int>(*keep);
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
        if (!SplitFileArgument(positional[i], true, file))
            return L"a release file is given as <local file>=<name on the server>: " + positional[i];
        out.files.push_back(file);
    }
    return L"";
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// The packages an index names, each once.
std::vector<std::wstring> PackagesOf(const Index& index) {
    std::vector<std::wstring> names;
    for (const ChannelEntry& entry : index.channels)
        if (std::find(names.begin(), names.end(), entry.package) == names.end()) names.push_back(entry.package);
    return names;
}

Index ReadLocalIndex(const std::wstring& path) {
    const std::optional<std::string> bytes = ReadSmallFile(path, kMaxIndexBytes);
    std::optional<Index> index;
    if (bytes) index = ParseIndex(*bytes);
    if (!index) throw PublishStopped(path + L" is not an index that sorvane-sign index-sign wrote");
    return *index;
}

// The manifest the tree makes, against the one the channel's entry names.
std::string ManifestOfTree(const std::wstring& tree, const ChannelEntry& entry) {
    if (!FileSystem().FolderExists(tree)) throw PublishStopped(L"no release tree folder: " + tree);
    std::string bytes;
    try {
        bytes = FormatManifest(MakeManifest(tree));
    } catch (const std::invalid_argument& e) {
        throw PublishStopped(tree + L" makes no manifest: " + Widen(e.what()));
    }
    const ManifestReference made{ManifestDigest(bytes), bytes.size()};
    if (!(made == *entry.manifest))
        throw PublishStopped(tree + L" is not the release tree whose manifest the index names for channel " +
                             Widen(entry.channel) + L": its manifest has " + std::to_wstring(made.length) +
                             L" bytes, SHA-256 " + Widen(HexOf(made.sha256)) + L"; the index says " +
                             std::to_wstring(entry.manifest->length) + L" bytes, SHA-256 " +
                             Widen(HexOf(entry.manifest->sha256)));
    return bytes;
}

// Each manifest the index names once: with the tree that makes it, which
// goes up; without one, a release an earlier publish put up, looked at on
// the server (the nightly renewal, a rotation, a rollout, a suspension).
void ContentsFromIndex(const Arguments& a, const Index& index, PublishPlan& plan) {
    for (const auto& tree : a.trees)
        if (!index.Find(tree.first) || !index.Find(tree.first)->manifest)
            throw PublishStopped(L"--tree " + Widen(tree.first) + L": the index names no manifest for that channel");
    std::vector<ManifestReference> seen;
    for (const ChannelEntry& entry : index.channels) {
        if (!entry.manifest) continue;
        const auto tree = std::find_if(a.trees.begin(), a.trees.end(),
                                       [&](const std::pair<std::string, std::wstring>& t) {
                                           return t.first == entry.channel;
                                       });
        if (tree == a.trees.end()) continue;
        const std::string manifest = ManifestOfTree(tree->second, entry);
        if (std::find(seen.begin(), seen.end(), *entry.manifest) != seen.end()) continue;
        seen.push_back(*entry.manifest);
        plan.contents.push_back({FileSystem().GetAbsolutePathName(tree->second), manifest});
    }
    for (const ChannelEntry& entry : index.channels) {
        if (!entry.manifest || std::find(seen.begin(), seen.end(), *entry.manifest) != seen.end()) continue;
        seen.push_back(*entry.manifest);
        plan.published.push_back({Widen(entry.channel), entry.manifest->sha256, entry.manifest->length});
    }
}

// The plan, from the index: nothing is uploaded that the index does not
// describe byte for byte, except the other files named on the command line.
PublishPlan PlanFromIndex(const Arguments& a, std::vector<std::wstring>& indexed) {
    PublishPlan plan;
    plan.index = DescribeLocalFile(a.files[0].first, a.files[0].second);
    const Index index = ReadLocalIndex(a.files[0].first);
    indexed = PackagesOf(index);
    std::vector<bool> used(a.files.size(), false);
    for (const ChannelEntry& entry : index.channels) {
        if (std::any_of(plan.files.begin(), plan.files.end(),
                        [&](const ReleaseFile& f) { return f.remoteName == entry.package; }))
            continue;
        std::wstring local = FileSystem().BuildPath(FolderOf(a.files[0].first), entry.package);
        for (size_t i = 1; i < a.files.size(); ++i)
            if (a.files[i].second == entry.package) {
                local = a.files[i].first;
                used[i] = true;
            }
        if (!FileSystem().FileExists(local))
            throw PublishStopped(L"the index names " + entry.package + L" (channel " + Widen(entry.channel) +
                                 L"), which is not at " + local);
        ReleaseFile file = DescribeLocalFile(local, entry.package);
        if (file.length != entry.length || file.sha256 != entry.sha256)
            throw PublishStopped(local + L" is not the " + entry.package + L" the index names: " +
                                 std::to_wstring(file.length) + L" bytes, SHA-256 " + Widen(HexOf(file.sha256)) +
                                 L"; the index says " + std::to_wstring(entry.length) + L" bytes, SHA-256 " +
                                 Widen(HexOf(entry.sha256)));
        plan.files.push_back(file);
    }
    for (size_t i = 1; i < a.files.size(); ++i)
        if (!used[i]) plan.files.push_back(DescribeLocalFile(a.files[i].first, a.files[i].second));
    plan.retire = a.retire;
    ContentsFromIndex(a, index, plan);
    plan.keep = a.keep;
    return plan;
}

// The packages the index on the server names now; none before the first
// publish. One that is not an index stops the publish: what it names is
// unknown, so nothing may be retired.
std::vector<std::wstring> PackagesOnTheServer(FtpComponent& ftp, const std::wstring& indexName,
                                              const std::wstring& scratch) {
    const long long size = ftp.RemoteFileSize(indexName);
    if (size < 0) return {};
    if (size > static_cast<long long>(kMaxIndexBytes))
        throw PublishStopped(L"the index on the server (" + indexName + L") is larger than an index can be");
    FtpDownloadOptions options;
    options.expectedSize = size;
    options.resume = false;
    ftp.DownloadFile(indexName, scratch, options);
    const std::wstring local = FileSystem().BuildPath(scratch, indexName);
    const std::optional<std::string> bytes = ReadSmallFile(local, kMaxIndexBytes);
    FileSystem().TryDeleteFile(local);
    const std::optional<Index> index = bytes ? ParseIndex(*bytes) : std::nullopt;
    if (!index) throw PublishStopped(L"the index on the server (" + indexName + L") is not a sorvane index");
    return PackagesOf(*index);
}

// A retired file must be no release's that an office may still be told of.
void CheckRetired(const std::vector<std::wstring>& retire, const std::vector<std::wstring>& inNewIndex,
                  const std::vector<std::wstring>& inServerIndex) {
    for (const std::wstring& name : retire) {
        if (std::find(inNewIndex.begin(), inNewIndex.end(), name) != inNewIndex.end())
            throw PublishStopped(L"--retire " + name + L": the new index names it");
        if (std::find(inServerIndex.begin(), inServerIndex.end(), name) != inServerIndex.end())
            throw PublishStopped(L"--retire " + name +
                                 L": the index on the server names it, and offices holding that index still "
                                 L"fetch it; retire it with the next publish");
    }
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
        std::vector<std::wstring> indexed;
        const PublishPlan plan = PlanFromIndex(a, indexed);
        scratch = ScratchFolder();
        ftp.Host = a.host;
        ftp.UserName = a.user;
        ftp.Password = a.password;
        ftp.Tls = a.tls;
        ftp.Connect();
        ftp.ChangeDirectory(a.folder.empty() ? L"\\" : a.folder);
        CheckRetired(plan.retire, indexed, PackagesOnTheServer(ftp, plan.index.remoteName, scratch));
        say(L"publishing to " + a.host + L" (" + ftp.Protection() + L"), " +
            std::to_wstring(plan.files.size()) + L" file(s), " + std::to_wstring(plan.contents.size()) +
            L" release tree(s), " + std::to_wstring(plan.published.size()) +
            L" release(s) already on the server, then the index " + plan.index.remoteName);
        const PublishResult result = Publish(ftp, plan, scratch, say);
        ftp.Disconnect();
        FileSystem().TryRemoveFolder(scratch);
        say(L"published: " + std::to_wstring(result.uploaded.size()) + L" uploaded, " +
            std::to_wstring(result.kept.size()) + L" already there, " + std::to_wstring(result.retired.size()) +
            L" retired" +
            (result.notRetired.empty() ? std::wstring()
                                       : L"; " + std::to_wstring(result.notRetired.size()) +
                                             L" NOT retired (the next publish tries again)"));
        if (!plan.contents.empty())
            say(L"contents: " + std::to_wstring(result.contentsUploaded) + L" uploaded, " +
                std::to_wstring(result.contentsKept) + L" already there; patches: " +
                std::to_wstring(result.patchesUploaded) + L" uploaded, " + std::to_wstring(result.patchesKept) +
                L" already there, " + std::to_wstring(result.patchesNotSmaller) +
                L" not smaller than the compressed file, " + std::to_wstring(result.patchesTooLarge) +
                L" of files past " + std::to_wstring(kMaxPatchedFileBytes >> 20) + L" MB not made");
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
