// sorvane-sign: the vendor's side of signed packages.
//   sorvane-sign keygen <private key file> <public key file>
//   sorvane-sign sign <private key file> <package file>
//   sorvane-sign publish ... (PublishCommand.h)
// Exit codes: 0 done, 1 failed (unreadable key, file error), 2 wrong arguments.
// A package without "Morva2000" at its top is signed with a warning.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "PackageSignature.h"
#include "PublishCommand.h"
#include "RunPlan.h"
#include "ZipTop.h"

using namespace sorvane;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void Print(std::FILE* stream, const std::wstring& text) {
    std::fputs(Narrow(text + L"\n").c_str(), stream);
    std::fflush(stream);
}

int Usage(const std::wstring& problem) {
    Print(stderr, problem + L"\n"
                  L"usage:\n"
                  L"  sorvane-sign keygen <private key file> <public key file>\n"
                  L"  sorvane-sign sign <private key file> <package file>\n" +
                  std::wstring(kPublishUsage) + L"\n"
                  L"sign writes <package file>.sig beside the package.");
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
    // A private key overwritten by mistake cannot be had back, and every
    // program built with its public key would refuse all later packages.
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
// customer. Told, not refused: the signature is the vendor's to publish.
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

int Sign(const std::wstring& privatePath, const std::wstring& packagePath) {
    PrivateKey key;
    try {
        key = ReadPrivateKeyFile(privatePath);
    } catch (const RuntimeError& e) {
        Print(stderr, L"cannot use the private key file: " + e.Text());
        return kFailed;
    }
    FileSystem fs;
    if (!fs.FileExists(packagePath)) {
        Print(stderr, L"no package file: " + packagePath);
        return kFailed;
    }
    const std::wstring name = fs.GetFile(packagePath).Name();
    const PublicationTime published = CurrentPublicationTime();
    SignPackage(key, packagePath, name, published);

    // Checked as the program will check it: a private key file whose public
    // half does not match its secret would otherwise publish a signature
    // that every customer refuses.
    const std::wstring sigPath = SignaturePathFor(packagePath);
    const SignatureCheck check = CheckPackageSignature(packagePath, sigPath, name, key.Public());
    if (!check.Ok()) {
        FileSystem().TryDeleteFile(sigPath);
        Print(stderr, L"the signature made does not verify: the private key file is damaged");
        return kFailed;
    }
    const std::optional<std::int64_t> length = SignedPackageLength(sigPath, key.Public());
    Print(stdout, L"signed " + name + L" (" + std::to_wstring(length.value_or(0)) + L" bytes), published " +
                      FormatIsoTime(published) + L", format " + std::to_wstring(kStatementVersion) + L": " +
                      sigPath);
    WarnOfPackageShape(packagePath, name);
    return kDone;
}

}  // namespace

int main() {
    try {
        const std::vector<std::wstring> args = Arguments();
        if (args.empty()) return Usage(L"no command given");
        if (args[0] == L"keygen") {
            if (args.size() != 3) return Usage(L"keygen takes two files: the private key and the public key");
            return Keygen(args[1], args[2]);
        }
        if (args[0] == L"sign") {
            if (args.size() != 3) return Usage(L"sign takes two files: the private key and the package");
            return Sign(args[1], args[2]);
        }
        if (args[0] == L"publish") return PublishCommand({args.begin() + 1, args.end()});
        return Usage(L"unknown command: " + args[0]);
    } catch (const RuntimeError& e) {
        Print(stderr, e.Text());
    } catch (const std::exception& e) {
        Print(stderr, Widen(e.what()));
    }
    return kFailed;
}
