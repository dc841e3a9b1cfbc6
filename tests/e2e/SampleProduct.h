// The product and the package the end-to-end tests update (and undo).
#pragma once

#include <map>
#include <string>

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

}  // namespace sorvane::test
