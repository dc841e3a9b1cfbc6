// sorvane-sign: the vendor's side of the root of keys (signing/Roots.h) and
// of the index (signing/Index.h), which is how a package is trusted.
//   sorvane-sign root-keys <folder> <n>
//   sorvane-sign index-keygen <private key file> <public key file>
//   sorvane-sign root-new <root file> <version> <k> <root public key>... --index <index public key>...
//   sorvane-sign root-sign <root private key> <root file> [<previous root file>]
//   sorvane-sign index-sign <index private key> <root file> <index file> <days> [--previous <index file>]
//                [--package <channel> <package file>]... [--rollout <channel> <0-10000>]...
//                [--suspend <channel>]... [--resume <channel>]... [--manifest <channel> <manifest file>]...
//   sorvane-sign index-renew <index private key> <root file> <index file> <days>
// Root and index keys are key files (signing/KeyFiles.h); what a key may
// sign is decided by the root that names it. Each root keyholder signs a root
// on his own machine (root-sign adds one signature), so no machine ever holds
// k root keys. index-renew re-signs the index unchanged, one version up, with
// a new expiry: what a scheduled task runs, so a frozen server is noticed.
// index-sign's --manifest names the release's manifest in the channel's
// entry; a channel given a new --package without one names none, a channel
// carried over from --previous keeps its own.
//   sorvane-sign manifest <release tree folder> <manifest file>
// manifest writes the manifest of a release's whole tree (signing/Manifest.h)
// and prints its files, bytes and SHA-256.
//   sorvane-sign publish ... (PublishCommand.h)
// Exit codes: 0 done, 1 failed (unreadable key, file error), 2 wrong arguments.
// A package without "Morva2000" at its top is put in the index with a warning,
// and so is a new release without a manifest.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "Index.h"
#include "KeyFiles.h"
#include "Manifest.h"
#include "PublicationTime.h"
#include "PublishCommand.h"
#include "Roots.h"
#include "RunPlan.h"
#include "TextFile.h"
#include "ToolConsole.h"
#include "ZipTop.h"

using namespace sorvane;

namespace {

int Usage(const std::wstring& problem) {
    Print(stderr, problem + L"\n"
                  L"usage:\n"
                  L"  sorvane-sign root-keys <folder> <n>\n"
                  L"  sorvane-sign index-keygen <private key file> <public key file>\n"
                  L"  sorvane-sign root-new <root file> <version> <k> <root public key>... --index <index public key>...\n"
                  L"  sorvane-sign root-sign <root private key> <root file> [<previous root file>]\n"
                  L"  sorvane-sign index-sign <index private key> <root file> <index file> <days> [--previous <index file>]\n"
                  L"               [--package <channel> <package file>]... [--rollout <channel> <0-10000>]...\n"
                  L"               [--suspend <channel>]... [--resume <channel>]...\n"
                  L"               [--manifest <channel> <manifest file>]...\n"
                  L"  sorvane-sign index-renew <index private key> <root file> <index file> <days>\n"
                  L"  sorvane-sign manifest <release tree folder> <manifest file>\n" +
                  std::wstring(kPublishUsage));
    return kUsage;
}

std::vector<std::wstring> Arguments() {
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> list(CommandLineToArgvW(GetCommandLineW(), &count),
                                                        &LocalFree);
    std::vector<std::wstring> args;
    for (int i = 1; list && i < count; ++i) args.emplace_back(list.get()[i]);
    return args;
}

int Keygen(const std::wstring& privatePath, const std::wstring& publicPath) {
    FileSystem fs;
    // A private key overwritten by mistake cannot be had back: the root
    // names its public half, so no index could be signed until a new root
    // named another key.
    for (const std::wstring& path : {privatePath, publicPath}) {
        if (fs.FileExists(path) || fs.FolderExists(path)) {
            Print(stderr, L"refused: " + path + L" already exists; keys are never overwritten");
            return kFailed;
        }
    }
    const PrivateKey key = GenerateKeyPair();
    std::string privateText = FormatPrivateKey(key);
    WriteKeyFile(privatePath, privateText);
    SecureZeroMemory(&privateText[0], privateText.size());
    WriteKeyFile(publicPath, FormatPublicKey(key.Public()));
    Print(stdout, L"private key: " + privatePath + L" (keep it off the server)\npublic key:  " + publicPath);
    return kDone;
}

// A customer's program installs a package only when each entry at its top
// is one that the product folder holds, "Morva2000" first of all: a package
// zipped one folder too high ("stage\Morva2000\...") is refused by every
// customer. Told, not refused: the index is the vendor's to publish.
void WarnOfPackageShape(const std::wstring& packagePath, const std::wstring& name) {
    const std::optional<std::vector<std::wstring>> tops = ZipTopNames(packagePath);
    if (!tops) {
        Print(stdout, L"warning: " + name + L" cannot be read as a ZIP archive: its entries were not checked");
        return;
    }
    std::wstring list;
    for (const std::wstring& top : *tops) {
        if (NamesEqualIgnoringCase(top, names::kProgramsMarker)) return;
        list += (list.empty() ? L"" : L", ") + top;
    }
    Print(stdout, L"warning: " + name + L" has no \"" + names::kProgramsMarker + L"\" at its top (it holds: " +
                      (list.empty() ? L"nothing" : list) +
                      L"); customers' programs refuse a package whose top holds a name their product folder "
                      L"lacks. Was it zipped one folder too high?");
}

// A release indexed without its manifest installs as packages always have,
// but no office can then check each file it installs against what the
// vendor signed. Told, not refused: a channel whose offices run an older
// program must go without one (docs/vendor.md).
void WarnOfNoManifest(const ChannelEntry& entry) {
    if (entry.manifest) return;
    const std::wstring channel = Widen(entry.channel);
    Print(stderr, L"warning: channel " + channel + L"'s release " + entry.package +
                      L" is indexed without a manifest: offices cannot check each installed file against the "
                      L"release without one. Make it with sorvane-sign manifest <release tree> <manifest file> "
                      L"and name it with --manifest " + channel + L" <manifest file>");
}

// ---- the root and the index ------------------------------------------------------

// A failure the vendor is told about in one line; main prints it and exits 1.
struct Refusal {
    std::wstring text;
};

std::string ReadTextFile(const std::wstring& path, std::size_t limit) {
    const std::optional<std::string> text = ReadSmallFile(path, limit);
    if (!text) throw Refusal{L"no file: " + path};
    if (text->size() > limit) throw Refusal{L"larger than " + std::to_wstring(limit) + L" bytes: " + path};
    return *text;
}

PublicKey ReadPublicKey(const std::wstring& path) {
    const std::optional<PublicKey> key = ParsePublicKey(ReadTextFile(path, 1024));
    if (!key) throw Refusal{L"not a public key file: " + path};
    return *key;
}

PrivateKey ReadPrivateKey(const std::wstring& path) {
    try {
        return ReadPrivateKeyFile(path);
    } catch (const RuntimeError& e) {
        throw Refusal{L"cannot use the private key file: " + e.Text()};
    }
}

Root ReadRoot(const std::wstring& path) {
    const std::optional<Root> root = ParseRoot(ReadTextFile(path, kMaxRootBytes));
    if (!root) throw Refusal{L"not a root file as sorvane-sign writes it: " + path};
    return *root;
}

std::uint64_t Count(const std::wstring& text, std::uint64_t max, const std::wstring& what) {
    const std::optional<std::uint64_t> value = ParseCount(Narrow(text), max);
    if (!value) throw Refusal{what + L" must be a number up to " + std::to_wstring(max) + L": " + text};
    return *value;
}

std::wstring Short(const PublicKey& key) { return Widen(KeyFingerprint(key).substr(0, 16)); }

int RootKeys(const std::wstring& folder, const std::wstring& countText) {
    const std::uint64_t n = Count(countText, kMaxRootKeys, L"the number of root keys");
    if (n < 1) throw Refusal{L"at least one root key"};
    FileSystem fs;
    std::vector<std::wstring> paths;
    for (std::uint64_t i = 1; i <= n; ++i)
        for (const wchar_t* half : {L"-private.key", L"-public.key"})
            paths.push_back(fs.BuildPath(folder, L"root-key-" + std::to_wstring(i) + half));
    for (const std::wstring& path : paths)
        if (fs.FileExists(path) || fs.FolderExists(path))
            throw Refusal{path + L" already exists; keys are never overwritten"};
    for (std::size_t i = 0; i < paths.size(); i += 2) {
        const PrivateKey key = GenerateKeyPair();
        std::string privateText = FormatPrivateKey(key);
        WriteKeyFile(paths[i], privateText);
        SecureZeroMemory(&privateText[0], privateText.size());
        WriteKeyFile(paths[i + 1], FormatPublicKey(key.Public()));
        Print(stdout, L"root key " + std::to_wstring(i / 2 + 1) + L" (" + Short(key.Public()) + L"): " + paths[i] +
                          L" and " + paths[i + 1]);
    }
    Print(stdout, L"move each private key to its keyholder's offline medium and delete it here");
    return kDone;
}

int RootNew(const std::vector<std::wstring>& args) {
    // root-new <root file> <version> <k> <root public key>... --index <index public key>...
    Root root;
    root.product = kProductName;
    root.version = Count(args[2], kMaxRootVersion, L"the version");
    root.threshold = Count(args[3], kMaxRootKeys, L"the threshold");
    bool index = false;
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (args[i] == L"--index" && !index) {
            index = true;
            continue;
        }
        (index ? root.indexKeys : root.rootKeys).push_back(ReadPublicKey(args[i]));
    }
    std::string body;
    try {
        body = FormatRootBody(root);
    } catch (const std::invalid_argument& e) {
        throw Refusal{L"not a root: " + Widen(e.what()) + L" (1-" + std::to_wstring(kMaxRootKeys) + L" root keys, 1-" +
                      std::to_wstring(kMaxIndexKeys) + L" index keys after --index, each once, 1 <= k <= n, version >= 1)"};
    }
    if (FileSystem().FileExists(args[1])) throw Refusal{args[1] + L" already exists"};
    WriteSmallFile(args[1], body);
    Print(stdout, L"root " + std::to_wstring(root.version) + L" of " + Widen(root.product) + L": " +
                      std::to_wstring(root.threshold) + L" of " + std::to_wstring(root.rootKeys.size()) +
                      L" root keys, " + std::to_wstring(root.indexKeys.size()) + L" index key(s), unsigned: " + args[1]);
    return kDone;
}

std::size_t SignedBy(const Root& root, const std::vector<PublicKey>& keys) {
    std::size_t count = 0;
    for (const PublicKey& key : keys)
        for (const SignatureLine& line : root.signatures) count += line.fingerprint == KeyFingerprint(key);
    return count;
}

int RootSign(const std::wstring& keyPath, const std::wstring& rootPath, const std::wstring& previousPath) {
    const PrivateKey key = ReadPrivateKey(keyPath);
    Root root = ReadRoot(rootPath);
    std::optional<Root> previous;
    if (!previousPath.empty()) {
        previous = ReadRoot(previousPath);
        if (previous->version + 1 != root.version)
            throw Refusal{L"the previous root is version " + std::to_wstring(previous->version) + L", this one " +
                          std::to_wstring(root.version)};
    } else if (root.version != 1) {
        throw Refusal{L"root " + std::to_wstring(root.version) + L" needs the previous root file too"};
    }
    if (!root.HasRootKey(key.Public()) && !(previous && previous->HasRootKey(key.Public())))
        throw Refusal{L"the key " + Short(key.Public()) + L" is a root key of neither root"};
    try {
        AddRootSignature(root, key);
    } catch (const std::invalid_argument&) {
        throw Refusal{L"the root already carries the signature of the key " + Short(key.Public())};
    }
    WriteSmallFile(rootPath, FormatRoot(root));
    std::wstring status = L"signed root " + std::to_wstring(root.version) + L" with the key " + Short(key.Public()) +
                          L": " + std::to_wstring(SignedBy(root, root.rootKeys)) + L" of its own keys (needs " +
                          std::to_wstring(root.threshold) + L")";
    if (previous)
        status += L", " + std::to_wstring(SignedBy(root, previous->rootKeys)) + L" of root " +
                  std::to_wstring(previous->version) + L" (needs " + std::to_wstring(previous->threshold) + L")";
    const RootCheck check = previous ? CheckNextRoot(*previous, FormatRoot(root)) : CheckFirstRoot(FormatRoot(root));
    Print(stdout, status + (check.verdict == RootVerdict::Trusted ? L"; complete" : L"; more signatures needed"));
    return kDone;
}

ChannelEntry& EntryFor(Index& index, const std::wstring& channel, bool create) {
    const std::string name = Narrow(channel);
    if (!IsChannelName(name)) throw Refusal{L"not a channel name (a-z, 0-9, -): " + channel};
    for (ChannelEntry& entry : index.channels)
        if (entry.channel == name) return entry;
    if (!create) throw Refusal{L"no channel " + channel + L" in the index"};
    index.channels.push_back(ChannelEntry{});
    index.channels.back().channel = name;
    return index.channels.back();
}

// Signs `index` (its version and times set) with an index key of the root,
// checks it as the program will, and writes it.
int WriteIndex(Index& index, const PrivateKey& key, const Root& root, const std::wstring& path) {
    if (!root.HasIndexKey(key.Public()))
        throw Refusal{L"the key " + Short(key.Public()) + L" is not an index key of root " +
                      std::to_wstring(root.version)};
    std::string bytes;
    try {
        bytes = SignIndex(index, key);
    } catch (const std::invalid_argument& e) {
        throw Refusal{L"not an index: " + Widen(e.what())};
    }
    const IndexCheck check = CheckIndex(bytes, root, index.channels.front().channel, index.issued, std::nullopt);
    if (!check.Ok()) throw Refusal{L"the index made does not verify: " + check.detail};
    WriteSmallFile(path, bytes);
    std::wstring text = L"index " + std::to_wstring(index.version) + L" signed " + FormatIsoTime(index.issued) +
                        L", expires " + FormatIsoTime(index.expires) + L": " + path;
    for (const ChannelEntry& entry : index.channels)
        text += L"\n  " + Widen(entry.channel) + L": " + entry.package + L", " + std::to_wstring(entry.length) +
                L" bytes, SHA-256 " + Widen(HexOf(entry.sha256)) + L", published " + FormatIsoTime(entry.published) +
                L", rollout " + std::to_wstring(entry.rollout) + L"/10000" + (entry.suspended ? L", SUSPENDED" : L"") +
                (entry.manifest ? L", manifest " + std::to_wstring(entry.manifest->length) + L" bytes, SHA-256 " +
                                      Widen(HexOf(entry.manifest->sha256))
                                : std::wstring());
    Print(stdout, text);
    return kDone;
}

void SetTimes(Index& index, const std::wstring& daysText) {
    const std::uint64_t days = Count(daysText, 366, L"the days until the index expires");
    if (days < 1) throw Refusal{L"an index valid for at least one day"};
    index.issued = CurrentPublicationTime();
    index.expires = index.issued + static_cast<PublicationTime>(days) * 24 * 60 * 60;
}

Index ReadIndex(const std::wstring& path) {
    const std::optional<Index> index = ParseIndex(ReadTextFile(path, kMaxIndexBytes));
    if (!index) throw Refusal{L"not an index file as sorvane-sign writes it: " + path};
    return *index;
}

int IndexSign(const std::vector<std::wstring>& args) {
    // index-sign <key> <root> <index file> <days> [options]
    const PrivateKey key = ReadPrivateKey(args[1]);
    const Root root = ReadRoot(args[2]);
    Index index;
    index.product = kProductName;
    index.version = 1;
    std::size_t i = 5;
    if (i < args.size() && args[i] == L"--previous") {
        if (i + 1 >= args.size()) throw Refusal{L"--previous needs the previous index file"};
        index = ReadIndex(args[i + 1]);
        ++index.version;
        i += 2;
    }
    FileSystem fs;
    // Applied once every --package is: a channel's options come in any order.
    std::vector<std::pair<std::wstring, ManifestReference>> manifests;
    std::vector<std::wstring> packaged;  // the channels given a new release here
    for (; i < args.size(); ++i) {
        const std::wstring& option = args[i];
        const std::size_t operands =
            option == L"--package" || option == L"--rollout" || option == L"--manifest" ? 2 : 1;
        if ((option != L"--package" && option != L"--rollout" && option != L"--suspend" && option != L"--resume" &&
             option != L"--manifest") ||
            i + operands >= args.size())
            throw Refusal{L"unknown option or missing operand: " + option};
        if (option == L"--manifest") {
            for (const auto& given : manifests)
                if (given.first == args[i + 1]) throw Refusal{L"--manifest " + args[i + 1] + L" given twice"};
            const std::string bytes = ReadTextFile(args[i + 2], kMaxManifestBytes);
            if (!ParseManifest(bytes))
                throw Refusal{L"not a manifest as sorvane-sign manifest writes it: " + args[i + 2]};
            manifests.push_back({args[i + 1], ManifestReference{ManifestDigest(bytes), bytes.size()}});
        } else if (option == L"--package") {
            const std::wstring& packagePath = args[i + 2];
            if (!fs.FileExists(packagePath)) throw Refusal{L"no package file: " + packagePath};
            ChannelEntry& entry = EntryFor(index, args[i + 1], true);
            if (std::find(packaged.begin(), packaged.end(), args[i + 1]) == packaged.end())
                packaged.push_back(args[i + 1]);
            entry.package = fs.GetFile(packagePath).Name();
            if (!IsPackageName(entry.package)) throw Refusal{L"a package name the index cannot carry: " + entry.package};
            entry.length = static_cast<std::int64_t>(fs.GetFile(packagePath).Size());
            if (entry.length < 1) throw Refusal{L"an empty package: " + packagePath};
            entry.sha256 = HashFile(packagePath);
            entry.published = CurrentPublicationTime();
            entry.rollout = kFullRollout;
            entry.suspended = false;
            // Another package's manifest would not describe this release.
            entry.manifest.reset();
            WarnOfPackageShape(packagePath, entry.package);
        } else if (option == L"--rollout") {
            EntryFor(index, args[i + 1], false).rollout =
                static_cast<int>(Count(args[i + 2], kFullRollout, L"the rollout in basis points"));
        } else {
            EntryFor(index, args[i + 1], false).suspended = option == L"--suspend";
        }
        i += operands;
    }
    for (const auto& given : manifests) EntryFor(index, given.first, false).manifest = given.second;
    if (index.channels.empty()) throw Refusal{L"an index needs at least one --package (or --previous)"};
    SetTimes(index, args[4]);
    const int written = WriteIndex(index, key, root, args[3]);
    for (const std::wstring& channel : packaged) WarnOfNoManifest(EntryFor(index, channel, false));
    return written;
}

int IndexRenew(const std::vector<std::wstring>& args) {
    // index-renew <key> <root> <index file> <days>
    const PrivateKey key = ReadPrivateKey(args[1]);
    const Root root = ReadRoot(args[2]);
    Index index = ReadIndex(args[3]);
    ++index.version;
    SetTimes(index, args[4]);
    return WriteIndex(index, key, root, args[3]);
}

// ---- the manifest ------------------------------------------------------------------

int WriteManifest(const std::wstring& treeText, const std::wstring& manifestText) {
    FileSystem fs;
    const std::wstring tree = fs.GetAbsolutePathName(treeText);
    const std::wstring path = fs.GetAbsolutePathName(manifestText);
    if (!fs.FolderExists(tree)) throw Refusal{L"no release tree folder: " + treeText};
    // Written inside the tree, the next manifest of that tree would list it.
    const std::wstring below = tree.back() == L'\\' ? tree : tree + L'\\';
    if (path.size() > below.size() && NamesEqualIgnoringCase(path.substr(0, below.size()), below))
        throw Refusal{L"the manifest file must lie outside the release tree: " + manifestText};
    const Manifest manifest = MakeManifest(tree);
    const std::string bytes = FormatManifest(manifest);
    WriteSmallFile(path, bytes);
    Print(stdout, L"manifest of " + Widen(manifest.product) + L": " + std::to_wstring(manifest.files.size()) +
                      L" files, " + std::to_wstring(manifest.TotalBytes()) + L" bytes, SHA-256 " +
                      Widen(HexOf(ManifestDigest(bytes))) + L": " + manifestText);
    return kDone;
}

}  // namespace

int main() {
    try {
        // Test equipment (signing/PublicationTime.h), said aloud: a machine
        // that has it set by mistake signs with a false clock.
        if (const PublicationTime shift = TakeTestClockSetting())
            Print(stderr, L"test clock: " + std::wstring(kTestClockVariable) + L"=" + std::to_wstring(shift) +
                              L", now is " + FormatIsoTime(CurrentPublicationTime()));
        const std::vector<std::wstring> args = Arguments();
        if (args.empty()) return Usage(L"no command given");
        if (args[0] == L"root-keys") {
            if (args.size() != 3) return Usage(L"root-keys takes a folder and the number of keys");
            return RootKeys(args[1], args[2]);
        }
        if (args[0] == L"index-keygen") {
            if (args.size() != 3) return Usage(L"index-keygen takes two files: the private key and the public key");
            return Keygen(args[1], args[2]);
        }
        if (args[0] == L"root-new") {
            if (args.size() < 7) return Usage(L"root-new takes the root file, version, k, root keys, --index and index keys");
            return RootNew(args);
        }
        if (args[0] == L"root-sign") {
            if (args.size() != 3 && args.size() != 4)
                return Usage(L"root-sign takes a root private key, the root file and, past the first, the previous root");
            return RootSign(args[1], args[2], args.size() == 4 ? args[3] : L"");
        }
        if (args[0] == L"index-sign") {
            if (args.size() < 5) return Usage(L"index-sign takes the index key, root, index file and days");
            return IndexSign(args);
        }
        if (args[0] == L"index-renew") {
            if (args.size() != 5) return Usage(L"index-renew takes the index key, root, index file and days");
            return IndexRenew(args);
        }
        if (args[0] == L"manifest") {
            if (args.size() != 3) return Usage(L"manifest takes the release tree folder and the manifest file");
            return WriteManifest(args[1], args[2]);
        }
        if (args[0] == L"publish") return PublishCommand({args.begin() + 1, args.end()});
        return Usage(L"unknown command: " + args[0]);
    } catch (const Refusal& refusal) {
        Print(stderr, L"refused: " + refusal.text);
    } catch (const RuntimeError& e) {
        Print(stderr, e.Text());
    } catch (const std::exception& e) {
        Print(stderr, Widen(e.what()));
    }
    return kFailed;
}
