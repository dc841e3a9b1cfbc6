// The product and the package the end-to-end tests update (and undo).
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "Process.h"
#include "support/TestSupport.h"

namespace sorvane::test {

using Tree = std::map<std::wstring, std::string>;

inline const wchar_t kWaitCaption[] = L"Attesa disponibilit\u00e0 Cartella di Morva";

inline const Tree kProduct = {
    {L"Morva2000\\", ""},
    {L"Morva2000\\prog.exe", "old prog"},
    {L"Morva2000\\lib\\", ""},
    {L"Morva2000\\lib\\util.dll", "old util"},
    {L"Morva2000\\leggimi.txt", "untouched"},
    {L"Morva2000\\Stampe\\", ""},
    {L"Morva2000\\Stampe\\fattura.rpt", "old report"},
    {L"Archivi\\", ""},
    {L"Archivi\\dati.dbf", "customer data"},
};

// Replaced, added, an added folder with a file, an added empty folder.
inline const Tree kPackage = {
    {L"Morva2000\\", ""},
    {L"Morva2000\\prog.exe", "new prog, longer than before"},
    {L"Morva2000\\lib\\", ""},
    {L"Morva2000\\lib\\util.dll", ""},  // an empty new version
    {L"Morva2000\\nuovo\\", ""},
    {L"Morva2000\\nuovo\\extra.dll", "brand new"},
    {L"Morva2000\\vuota\\", ""},
    {L"Morva2000\\Stampe\\", ""},
    {L"Morva2000\\Stampe\\nuovo.rpt", "new report"},
};

// The loopback FTP port this build's program was compiled to use.
inline int CompiledFtpPort() {
    const std::wstring host = SORVANE_FTP_HOST_TEXT;
    return std::stoi(host.substr(host.rfind(L':') + 1));
}

// A tree as ReadTree reads it back: folders as "<dir>".
inline Tree AsRead(Tree tree) {
    for (auto& [path, content] : tree)
        if (path.back() == L'\\') content = "<dir>";
    return tree;
}

// The product as the tests make it, and as a complete update leaves it.
inline Tree ProductBefore() { return AsRead(kProduct); }
inline Tree ProductAfter() {
    Tree tree = kProduct;
    for (const auto& entry : kPackage) tree[entry.first] = entry.second;
    return AsRead(tree);
}

// The archiver zips everything in `folder` (each entry by its path below
// it) into `zip`, as the vendor makes a package: its exit code.
inline DWORD ZipFolder(const std::wstring& folder, const std::wstring& zip) {
    return RunProcessAndWait(L"\"" + TestBinFolder() + L"\\WinRAR.exe\" a -r \"" + zip + L"\" \"" +
                                 folder.substr(0, 2) + L"\"",
                             SW_HIDE, folder);
}

// `program` in `programFolder` (its current folder too) with `arguments`,
// waited for up to three minutes: its exit code, 99 when it did not end.
inline DWORD RunProgram(const std::wstring& programFolder, const std::wstring& arguments,
                        const wchar_t* program = L"sorvane.exe") {
    StartOptions options;
    options.currentDirectory = programFolder;
    UniqueHandleNull process =
        StartProcess(L"\"" + programFolder + L"\\" + program + L"\" " + arguments, options);
    WaitForSingleObject(process.get(), 180000);
    DWORD code = 99;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// The newest run log at the top of `folder`, by its name (a run stamp's):
// the product's, or the program folder's for a run that changed nothing.
struct RunLogFile {
    std::wstring name;
    std::string text;
};
inline RunLogFile NewestLogIn(const std::wstring& folder) {
    RunLogFile newest;
    for (const auto& entry : ReadTree(folder))
        if (entry.first.find(L'\\') == std::wstring::npos && entry.first.size() > 4 &&
            entry.first.substr(entry.first.size() - 4) == L".log" && entry.first > newest.name)
            newest = {entry.first, entry.second};
    return newest;
}

}  // namespace sorvane::test
